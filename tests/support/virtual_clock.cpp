/*
 * Simulated time for tests: timers sit in a map ordered by due time, then by a rising sequence
 * number, with a second map from id to that key for cancel. Only advance, run_until_idle and
 * run_until move time, running due callbacks on the calling thread.
 */
#include "virtual_clock.h"

#include <algorithm>

namespace lathmere {

// ---- VirtualClock ----

TimerId VirtualClock::schedule(std::int64_t at, std::int64_t interval, std::function<void()> fn) {
  const TimerId id = next_id_++;
  // The sequence number breaks ties, so timers due in the same millisecond run in the order they
  // were scheduled.
  const auto key = std::make_pair(at, seq_++);
  queue_.emplace(key, Entry{id, interval, std::move(fn)});
  index_.emplace(id, key);
  return id;
}

TimerId VirtualClock::single_shot(std::int64_t delay_ms, std::function<void()> fn) {
  return schedule(now_ + std::max<std::int64_t>(0, delay_ms), 0, std::move(fn));
}

TimerId VirtualClock::repeating(std::int64_t interval_ms, std::function<void()> fn) {
  // An interval below 1 becomes 1, so a repeating timer never falls due again at the same moment.
  const std::int64_t iv = std::max<std::int64_t>(1, interval_ms);
  return schedule(now_ + iv, iv, std::move(fn));
}

void VirtualClock::cancel(TimerId id) {
  auto it = index_.find(id);
  if (it == index_.end()) return;
  queue_.erase(it->second);
  index_.erase(it);
}

std::int64_t VirtualClock::next_due() const {
  return queue_.empty() ? -1 : queue_.begin()->first.first;
}

int VirtualClock::advance(std::int64_t ms) {
  const std::int64_t end = now_ + std::max<std::int64_t>(0, ms);
  int ran = 0;
  // Re-armed timers due within end run again: a 10 ms repeating timer advanced by 35 ms runs at
  // 10, 20 and 30.
  while (!queue_.empty() && queue_.begin()->first.first <= end) {
    auto node = queue_.extract(queue_.begin());
    Entry e = std::move(node.mapped());
    now_ = std::max(now_, node.key().first);
    if (e.interval > 0) {
      // Re-arm before running so the callback can cancel its own timer.
      const auto key = std::make_pair(now_ + e.interval, seq_++);
      index_[e.id] = key;
      // Copied, as the entry moves into the queue and the callback may cancel it.
      auto fn = e.fn;
      queue_.emplace(key, std::move(e));
      fn();
    } else {
      index_.erase(e.id);
      e.fn();
    }
    ++ran;
  }
  // A callback may have advanced the clock itself, past `end`: time never goes back.
  now_ = std::max(now_, end);
  return ran;
}

int VirtualClock::run_until_idle(std::int64_t limit_ms) {
  const std::int64_t end = now_ + limit_ms;
  int ran = 0;
  while (!queue_.empty() && queue_.begin()->first.first <= end) {
    // Each step lands on the next due time, so now_ stops at the last timer run, not at end.
    ran += advance(queue_.begin()->first.first - now_);
  }
  return ran;
}

bool VirtualClock::run_until(const std::function<bool()>& done, std::int64_t limit_ms) {
  const std::int64_t end = now_ + limit_ms;
  advance(0);
  while (!done()) {
    if (now_ >= end) return false;
    // Jump straight to the next timer when nothing happens before it.
    std::int64_t step = 1;
    const std::int64_t due = next_due();
    if (due < 0) step = end - now_;
    else if (due > now_ + 1) step = std::min(due, end) - now_;
    advance(step);
  }
  return true;
}

}  // namespace lathmere
