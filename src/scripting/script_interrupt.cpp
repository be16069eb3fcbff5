/*
 * halt_ is set only while running_ is true, and begin and end both clear it, so a request never
 * outlives the run it was meant for.
 */
#include "scripting/script_interrupt.h"

namespace lathmere {

void ScriptInterrupt::request_halt() {
  if (running_.load(std::memory_order_acquire)) halt_.store(true, std::memory_order_relaxed);
}

void ScriptInterrupt::begin() {
  halt_.store(false, std::memory_order_relaxed);
  running_.store(true, std::memory_order_release);
}

void ScriptInterrupt::end() {
  running_.store(false, std::memory_order_release);
  halt_.store(false, std::memory_order_relaxed);
}

}  // namespace lathmere
