// A channel in the running program: its engine lives on a thread of its own with an
// event loop (port events, send pacing, receive handling, timers). Other threads reach
// it only through queued commands and read it through a snapshot.
#pragma once

#include "app/port_maker.h"
#include "engine/channel_engine.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;

namespace lathmere {

class Port;
class Clock;
class TimerService;

// What other threads may read of a channel at any time.
struct ChannelSnapshot {
  QString machine_name;
  QString status;
  NoteColour colour = NoteColour::Red;
  QString file_name;
  QString port_line;
  bool port_open = false;
  bool xon = false;
  bool buttons_enabled = true;
  int progress = 0;
  bool progress_visible = false;
  bool punching = false;
  bool receiving = false;
  bool auto_serve = false;
  int file_type = 0;
};

class Channel final : private ChannelObserver {
 public:

  // Starts the thread and builds the engine on it. `sink` (may be null) receives every
  // view change on the channel's thread; `prompter` answers questions there.
  Channel(int machine, const QString& name, MachineSettingsRecord record, ProgramState& program,
          PortMaker make_port, ChannelObserver* sink, Prompter* prompter);
  // Closes the port and ends the thread.
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int machine() const { return machine_; }
  QString name() const;

  // Runs fn on the channel's thread later (the caller does not wait).
  void post(std::function<void(ChannelEngine&)> fn);
  // Runs fn on the channel's thread and waits for it. Never call it from the channel's
  // own thread (it runs fn at once there).
  void call(const std::function<void(ChannelEngine&)>& fn);
  template <typename R>
  R get(const std::function<R(ChannelEngine&)>& fn) {
    R r{};
    call([&](ChannelEngine& e) { r = fn(e); });
    return r;
  }

  // Auto serve: stop whatever runs and wait for the operator's next command.
  void start_auto_serve();

  ChannelSnapshot snapshot() const;
  bool on_channel_thread() const;

  // Closing the program: flags set, transfers ended, port closed, thread ended.
  void shutdown();

 private:
  void status_note(int machine, const QString& text, NoteColour colour) override;
  void buffer_changed(int machine, const BufferChange& change) override;
  void progress(int machine, int percent, bool visible) override;
  void file_name(int machine, const QString& full_name) override;
  void xon_indicator(int machine, bool on) override;
  void buttons_enabled(int machine, bool enabled) override;
  void port_line(int machine, const QString& text, bool open) override;
  void refresh_flags();

  struct Worker;
  const int machine_;
  ProgramState& program_;
  ChannelObserver* sink_;
  mutable std::mutex mutex_;
  ChannelSnapshot snap_;
  std::unique_ptr<QThread> thread_;
  QObject* context_ = nullptr;  // lives on the channel's thread
  std::unique_ptr<Worker> worker_;  // created and destroyed on the channel's thread
  bool stopped_ = false;
};

}  // namespace lathmere
