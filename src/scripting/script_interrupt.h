// The halt switch of one channel's scripts: another thread (the window's Reset or Stop,
// the program's close) asks a running script to stop; the script's hook and its waits see
// the request at the next statement.
//
// Threading: request_halt() from any thread; begin()/end() and the queries on the
// channel's thread. Ownership: shared by the channel (which asks) and its script host
// (which obeys), so either may go first.
#pragma once

#include <atomic>

namespace lathmere {

class ScriptInterrupt {
 public:
  // Asks the running script to stop; nothing when no script runs (a request never
  // reaches a script that starts later).
  void request_halt();
  // True once a halt was asked for the script that runs now.
  bool halt_requested() const { return halt_.load(std::memory_order_relaxed); }
  // A script run begins (clears an old request) and ends.
  void begin();
  void end();
  // True while a script runs.
  bool running() const { return running_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> halt_{false};
};

}  // namespace lathmere
