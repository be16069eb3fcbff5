#include "ports/timer_service.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QPointer>
#include <algorithm>
#include <unordered_map>

namespace lathmere {

// ---- QtTimerService ----

struct QtTimerService::Impl {
  QElapsedTimer elapsed;
  QObject context;  // timers are children of this object: they die with the service
  std::unordered_map<TimerId, QPointer<QTimer>> timers;
  TimerId next_id = 1;

  TimerId start(std::int64_t ms, bool single, std::function<void()> fn) {
    const TimerId id = next_id++;
    auto* t = new QTimer(&context);
    t->setTimerType(Qt::PreciseTimer);
    t->setSingleShot(single);
    t->setInterval(static_cast<int>(std::clamp<std::int64_t>(ms, single ? 0 : 1, INT32_MAX)));
    QObject::connect(t, &QTimer::timeout, &context, [this, id, single, fn = std::move(fn)]() {
      if (single) {
        auto it = timers.find(id);
        if (it != timers.end()) {
          if (it->second) it->second->deleteLater();
          timers.erase(it);
        }
      }
      fn();
    });
    timers.emplace(id, t);
    t->start();
    return id;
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

void QtTimerService::cancel(TimerId id) {
  auto it = d_->timers.find(id);
  if (it == d_->timers.end()) return;
  if (it->second) {
    it->second->stop();
    it->second->deleteLater();
  }
  d_->timers.erase(it);
}

}  // namespace lathmere
