// Small helpers shared by the engine's source files (not for use outside src/engine).
//
// Threading: the channel's thread, as the engine (channel_engine.h).
#pragma once

#include "engine/channel_engine.h"
#include "text/char_format.h"
#include "ports/timer_service.h"
#include "settings/data_folder.h"
#include "settings/machine_settings.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <functional>

namespace lathmere {

inline std::uint8_t engine_out_byte(const MachineSettingsRecord& r, int ch) {
  return translate_out_char(r.punch_format, r.trans_chars_out, ch);
}

// A frame timer: an interval and an enabled state. Enabling a running timer leaves it
// running; disabling and enabling again starts the interval anew; an interval of 0 never fires.
class FrameTimer {
 public:
  FrameTimer(TimerService& ts, std::int64_t interval, std::function<void()> fn)
      : ts_(ts), interval_(interval), fn_(std::move(fn)) {}
  ~FrameTimer() { stop(); }
  FrameTimer(const FrameTimer&) = delete;
  FrameTimer& operator=(const FrameTimer&) = delete;
  void start() {
    if (id_ != 0 || interval_ <= 0) return;
    id_ = ts_.repeating(interval_, fn_);
  }
  void stop() {
    if (id_ != 0) ts_.cancel(id_);
    id_ = 0;
  }
  void restart() {
    stop();
    start();
  }
  bool enabled() const { return id_ != 0; }
  void set_interval(std::int64_t ms) {
    const bool was = enabled();
    stop();
    interval_ = ms;
    if (was) start();
  }

 private:
  TimerService& ts_;
  std::int64_t interval_;
  std::function<void()> fn_;
  TimerId id_ = 0;
};

}  // namespace lathmere
