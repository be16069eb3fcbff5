// A clock for tests that moves only when told to, with the timers of the channel engine.
// Single-threaded: every call and every callback runs on the test's thread.
#pragma once

#include "ports/timer_service.h"

#include <functional>
#include <map>

namespace lathmere {

// Deterministic time for tests. Time moves only in advance(); due callbacks run in time
// order (equal times in the order they were scheduled), and callbacks may schedule or
// cancel more, which run in the same advance() when they fall due within it.
class VirtualClock final : public Clock, public TimerService {
 public:
  explicit VirtualClock(std::int64_t start_ms = 0) : now_(start_ms) {}
  std::int64_t now_ms() const override { return now_; }
  TimerId single_shot(std::int64_t delay_ms, std::function<void()> fn) override;
  TimerId repeating(std::int64_t interval_ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Moves time forward by `ms` (0: only runs what is due now). Returns callbacks run.
  int advance(std::int64_t ms);
  // Moves time to each next due timer until none is left or `limit_ms` have passed.
  int run_until_idle(std::int64_t limit_ms);
  // Keeps advancing 1 ms at a time until `done()` or `limit_ms` passed; true when done.
  bool run_until(const std::function<bool()>& done, std::int64_t limit_ms);
  int pending() const { return static_cast<int>(queue_.size()); }
  // Due time of the earliest timer, or -1 when none.
  std::int64_t next_due() const;

 private:
  struct Entry {
    TimerId id;
    std::int64_t interval;  // 0: single shot
    std::function<void()> fn;
  };
  TimerId schedule(std::int64_t at, std::int64_t interval, std::function<void()> fn);
  std::int64_t now_;
  std::uint64_t seq_ = 0;
  TimerId next_id_ = 1;
  // key: (due time, sequence) → entry
  std::map<std::pair<std::int64_t, std::uint64_t>, Entry> queue_;
  std::map<TimerId, std::pair<std::int64_t, std::uint64_t>> index_;
};

}  // namespace lathmere
