// Time for the engines: a clock in milliseconds and timers whose callbacks run on the
// thread that owns the service. The program binds them to QTimer/QElapsedTimer
// (QtTimerService); tests bind them to a virtual clock that only moves when told to
// (tests/support/virtual_clock.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace lathmere {

using TimerId = std::uint64_t;  // 0 is never a valid id

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() const = 0;
};

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Runs `fn` once after `delay_ms` (0: as soon as the owning thread's loop gets to it,
  // never from inside this call).
  virtual TimerId single_shot(std::int64_t delay_ms, std::function<void()> fn) = 0;
  // Runs `fn` every `interval_ms` (at least 1) until cancelled.
  virtual TimerId repeating(std::int64_t interval_ms, std::function<void()> fn) = 0;
  // Stops a timer; unknown or finished ids are ignored. Safe from inside any callback,
  // including the timer's own.
  virtual void cancel(TimerId id) = 0;
};

// Real time on the owning thread's event loop: create it on a thread that runs a Qt event
// loop (the main thread or a QThread) and use it there only. Arming, firing and cancelling a
// timer allocate no QObject and post no event, so a send may re-arm its wake-up hundreds of
// times a second.
class QtTimerService final : public Clock, public TimerService {
 public:
  QtTimerService();
  ~QtTimerService() override;
  std::int64_t now_ms() const override;
  TimerId single_shot(std::int64_t delay_ms, std::function<void()> fn) override;
  TimerId repeating(std::int64_t interval_ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace lathmere
