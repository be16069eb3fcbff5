// A channel in the running program: one machine's engine on a thread of its own with an
// event loop (port events, send pacing, receive handling, timers).
//
// The thread model (every front end keeps to it):
// - The channel's state belongs to its thread. Other threads (GUI, web, D-Bus, headless,
//   tests) call a channel only through the command API below and read it only through
//   snapshot(). Commands return at once; the channel carries them out later, in the order
//   they were given, and tells the outcome through its events.
// - Events (events()) reach every listener queued, on the listener's own thread, in the
//   order the channel emitted them (channel_events.h). The snapshot is updated before
//   the event that reports the change is emitted.
// - A channel may wait for the GUI: its Prompter blocks the channel's thread until the
//   operator answers a question. The GUI never waits for a channel; commands given while
//   a question is open are carried out after the answer.
// - Ending a channel (shutdown(), the destructor) is the one call that waits for the
//   channel's thread; it belongs to the program's close (Workspace::close). Do not call it
//   from a thread whose answers the channel's Prompter may be waiting for.
#pragma once

#include "app/channel_events.h"
#include "app/port_maker.h"
#include "engine/channel_engine.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace lathmere {

// What other threads may read of a channel at any time: the state of the last event of
// each kind; the flags (punching, receiving, auto serve, file type, XON) as they were
// when the channel's thread last ran out of work.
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
  // Starts the thread and queues the building of the engine (and its port, made by
  // `make_port` on the channel's thread) there; returns without waiting. `prompter`
  // (may be null) answers questions on the channel's thread and must outlive the channel.
  Channel(int machine, const QString& name, MachineSettingsRecord record, ProgramState& program,
          PortMaker make_port, Prompter* prompter);
  // shutdown().
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int machine() const { return machine_; }
  QString name() const;
  ChannelSnapshot snapshot() const;
  // The channel's events; connect from any thread (channel_events.h).
  ChannelEvents& events() { return *events_; }

  // ---- commands: any thread; each returns at once (false when the channel is shut down
  // and the command was dropped) and is carried out later on the channel's thread, as the
  // window's button would. A command the window's disabled buttons would not allow (a
  // transfer is running) is not carried out and a status note says why.
  bool load_file(const QString& path);   // Load: the file into the editor
  bool save();                           // Save: asks for a name; headless: a new name
  bool save_as(const QString& path);     // the editor's text into `path`, which it shows
  bool send();                           // Send: the editor's program
  bool send_file(const QString& path);   // Load, then Send when the file loaded
  bool receive();                        // Receive
  bool stop();                           // Stop (Cancel); allowed during a transfer
  bool reset();                          // Reset; allowed during a transfer
  bool clear();                          // Clear; allowed during a transfer
  // Auto serve: whatever runs stops and the channel waits for the machine's next command.
  bool start_auto_serve();

  // Runs fn on the channel's thread later (the caller never waits); false when the
  // channel is shut down (fn is dropped). The commands are built on it; so are the
  // workspace's port decisions and the tests' helpers. Front ends use the commands.
  bool post(std::function<void(ChannelEngine&)> fn);
  bool on_channel_thread() const;

  // Closing, without waiting: no command is taken any more; the engine closes for exit
  // (flags, transfers ended, port closed) after the commands already given, and the
  // thread ends. May be called from any thread, also the channel's own.
  void retire();
  // Waits until the thread has ended (after retire()). Never on the channel's thread.
  void wait_ended();
  // True once the thread has ended (never blocks).
  bool ended() const;
  // retire() and wait_ended(): the program's close.
  void shutdown();

 private:
  void status_note(int machine, const QString& text, NoteColour colour) override;
  void buffer_changed(int machine, const BufferChange& change) override;
  void progress(int machine, int percent, bool visible) override;
  void file_name(int machine, const QString& full_name) override;
  void xon_indicator(int machine, bool on) override;
  void buttons_enabled(int machine, bool enabled) override;
  void port_line(int machine, const QString& text, bool open) override;
  void transfer_started(int machine, TransferKind kind, const QString& file_name) override;
  void transfer_ended(int machine, const TransferEnd& end) override;
  void refresh_flags();
  // Queues fn as the command `what`; with `needs_idle` it is refused during a transfer.
  bool command(const QString& what, bool needs_idle, std::function<void(ChannelEngine&)> fn);
  bool idle() const;

  struct Worker;
  const int machine_;
  ProgramState& program_;
  Prompter* const prompter_;
  mutable std::mutex mutex_;
  ChannelSnapshot snap_;
  std::unique_ptr<QThread> thread_;
  std::unique_ptr<ChannelEvents> events_;  // lives on the channel's thread; commands' context
  std::unique_ptr<Worker> worker_;          // created and destroyed on the channel's thread
  std::atomic<bool> retired_{false};
};

}  // namespace lathmere
