#include "ports/timer_service.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>

namespace lathmere {

// ---- QtTimerService ----

// Timers are plain timer ids of one object on the owning thread's event loop: starting,
// firing and cancelling one allocates nothing beyond the map entry and posts no events, so
// a send that re-arms its wake-up hundreds of times a second stays cheap.
struct QtTimerService::Impl final : QObject {
  struct Entry {
    TimerId id;
    bool single;
    // Shared so that a repeating timer's callback may cancel its own timer while it runs.
    std::shared_ptr<std::function<void()>> fn;
  };
  QElapsedTimer elapsed;
  std::unordered_map<int, Entry> by_qt;     // Qt's timer id -> timer
  std::unordered_map<TimerId, int> by_id;   // our id -> Qt's timer id
  TimerId next_id = 1;

  TimerId start(std::int64_t ms, bool single, std::function<void()> fn) {
    const auto interval = std::chrono::milliseconds(std::clamp<std::int64_t>(ms, single ? 0 : 1, INT32_MAX));
    const int qt = startTimer(interval, Qt::PreciseTimer);
    if (qt == 0) return 0;  // no event loop can run it (wrong thread); nothing will fire
    const TimerId id = next_id++;
    by_qt.emplace(qt, Entry{id, single, std::make_shared<std::function<void()>>(std::move(fn))});
    by_id.emplace(id, qt);
    return id;
  }

  void stop(TimerId id) {
    auto it = by_id.find(id);
    if (it == by_id.end()) return;
    killTimer(it->second);
    by_qt.erase(it->second);
    by_id.erase(it);
  }

 protected:
  void timerEvent(QTimerEvent* ev) override {
    auto it = by_qt.find(ev->timerId());
    if (it == by_qt.end()) return;
    const std::shared_ptr<std::function<void()>> fn = it->second.fn;
    if (it->second.single) {
      killTimer(it->first);
      by_id.erase(it->second.id);
      by_qt.erase(it);
    }
    (*fn)();
  }
};

QtTimerService::QtTimerService() : d_(std::make_unique<Impl>()) { d_->elapsed.start(); }
QtTimerService::~QtTimerService() = default;

std::int64_t QtTimerService::now_ms() const { return d_->elapsed.elapsed(); }

TimerId QtTimerService::single_shot(std::int64_t delay_ms, std::function<void()> fn) {
  return d_->start(delay_ms, true, std::move(fn));
}

TimerId QtTimerService::repeating(std::int64_t interval_ms, std::function<void()> fn) {
  return d_->start(interval_ms, false, std::move(fn));
}

void QtTimerService::cancel(TimerId id) { d_->stop(id); }

}  // namespace lathmere
