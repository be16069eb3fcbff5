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
//   the event that reports the change is emitted. Active-line and caret moves and new
//   values of a shown progress bar, which a send makes at every line, are emitted at
//   most every 40 ms (the last one), and always before the channel's next event of
//   another kind.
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
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;

namespace lathmere {

class LineWalk;
class ScriptInterrupt;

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
  bool text_modified = false;  // the editor's program has changes not saved to a file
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
  // `origin` says who started the transfer (kOrigin... names), for the transfer's
  // events and the journal.
  bool send(const QString& origin = kOriginButton);  // Send: the editor's program
  // Load, then Send (a binary machine: send_binary; a Mazatrol machine sends the file
  // itself).
  bool send_file(const QString& path, const QString& origin = kOriginButton);
  // Direct file ("Send Text", "Receive Text"): the file goes to or comes from the machine
  // line by line beside the editor, which is left empty; any size in constant memory. A
  // received file takes its name when the reception ends ("NAME.partial" when stopped).
  bool send_direct(const QString& path, const QString& origin = kOriginButton);
  bool receive_direct(const QString& path, const QString& origin = kOriginButton);
  // Binary ("Send Binary", "Receive Binary"; a binary machine's Send and Receive): the
  // file byte for byte; a reception ends after the machine's idle time (at least 2 s).
  bool send_binary(const QString& path, const QString& origin = kOriginButton);
  bool receive_binary(const QString& path, const QString& origin = kOriginButton);
  // A walk's lines (an external editor's DNC, line_walk_transfer.h) sent as a Send sends
  // the editor's: the start signal, flow control, the after-string, Stop. `walk` is used
  // on the channel's thread only from then on. `waiting_note`: the status note while the
  // send waits for the machine's start signal (empty: the send's own).
  bool send_walk(std::shared_ptr<LineWalk> walk, const QString& waiting_note = {},
                 const QString& origin = kOriginButton);
  bool receive(const QString& origin = kOriginButton);  // Receive
  bool stop();                           // Stop (Cancel); allowed during a transfer
  bool reset();                          // Reset; allowed during a transfer
  bool clear();                          // Clear; allowed during a transfer
  // Auto serve: whatever runs stops and the channel waits for the machine's next command.
  bool start_auto_serve();
  // A utility script (.lua): run once in the machine's script host, globals reset first.
  bool run_script(const QString& path);

  // ---- the mobile app's actions (any thread, returning at once as above) ----
  // While one runs the program's remote-request flag is set: the engines take the file
  // name from the app and ask nobody (a not-saved text counts as saved).
  // Clear, and no file name shown; the flag only for the Clear.
  bool remote_reset();
  // Clear, then Receive; what arrives is saved under `file` without asking (the receive
  // clears the flag when it ends).
  bool remote_receive(const QString& file);
  // `file` into the editor, then Send (the send clears the flag when it ends; a file that
  // does not load clears it at once).
  bool remote_send(const QString& file);

  // ---- the editor view's commands (any thread, returning at once as above) ----
  // The operator's text (typing, paste, undo) into the program buffer, marked modified.
  // Taken only while the buffer still holds revision `base_revision`, the text the edits
  // started from (BufferDrawing::revision); otherwise the buffer changed meanwhile (a
  // load, a reception, auto serve), the edits are dropped and a status note says so. Not
  // taken during a transfer (the editor is read-only then). The resulting buffer change
  // is marked BufferDrawing::from_view.
  bool commit_edits(const QStringList& lines, std::uint64_t base_revision);
  // A click on a 1-based line of the editor: the caret line (where a Select Start send
  // begins); with Select Start on, the line is also marked as the active line. Nothing
  // while the editor is read-only.
  bool editor_click(int line);
  // The "Select Start" menu check of this machine.
  bool set_select_start(bool on);
  // A file dropped onto the editor: a text machine loads it (with auto serve the channel
  // is cleared first and then serves the loaded program); a binary machine ignores it.
  // No not-saved question on this path.
  bool drop_file(const QString& path);
  // ---- the file browser's and the File menu's commands (any thread, returning at once) ----
  // "Load" on the Files tab with `path` selected: a Mazatrol machine checks the file and
  // shows its header listing (the file a Send then takes); a binary machine does nothing;
  // a text machine loads it (with auto serve the channel is cleared first and then serves
  // the loaded program). No not-saved question on this path. Refused during a transfer,
  // with auto serve only while a program goes out.
  bool browser_load(const QString& path);
  // File > Load... with the chosen file: refused with auto serve on ("Must Turn Off Auto
  // Serve to Load File"; the window says so first); a Mazatrol machine shows the file's
  // listing; otherwise the not-saved question, then the file into the editor.
  bool menu_load(const QString& path);
  // A file of the file browser dropped onto the editor: refused with auto serve on (as
  // menu_load); otherwise the not-saved question, then the file into the editor.
  bool list_drop(const QString& path);
  // File > Renumber: the editor's sequence numbers by the machine's renumbering settings
  // (renumber.h); line 1 marked; the text marked modified when a line changed.
  bool renumber();
  // File > Check File: the editor's text against the file `path`. When the text differs,
  // "Files are different" is noted. `reply` runs later on the thread of `context` with
  // the outcome (and the system's text for an unreadable file).
  enum class CheckOutcome { Same, Different, NoText, Unreadable };
  bool check_file(const QString& path, QObject* context,
                  std::function<void(CheckOutcome, const QString& error)> reply);
  // The editor's lines as they stand, for printing: `reply` runs later on the thread of
  // `context`. Allowed during a transfer.
  bool read_lines(QObject* context, std::function<void(const QStringList& lines)> reply);

  // The not-saved question (ChannelEngine::check_if_file_saved: 0 nothing to keep,
  // 6 saved, 7 dropped, 2 keep the text). `reply` runs later on the thread of `context`
  // with the result, unless `context` is gone by then. Allowed during a transfer.
  bool check_if_file_saved(QObject* context, std::function<void(int)> reply);

  // An edited configuration (the Configuration dialog's Save): the engine takes its
  // configuration fields (ChannelEngine::apply_settings) and the port is set up again: a
  // changed port address gets a new port from the channel's port maker, a port with
  // AlwaysInitComm is closed and rests kPortRestMs before it opens again, and a closed port
  // is opened. A machine waiting for its auto-serve command stops waiting first and waits
  // again afterwards (when auto serve stays on). Auto serve switched on starts the wait for
  // the machine's command; switched off, the channel is reset (buttons enabled). Refused
  // while any other transfer runs. `reply` runs later on the thread of `context` (unless it
  // is gone) with "" when applied, else why not.
  static constexpr int kPortRestMs = 500;
  bool apply_settings(MachineSettingsRecord edited, QObject* context, std::function<void(QString)> reply);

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
  void error_note(int machine, const QString& text, NoteColour colour) override;
  void publish_note(int machine, const QString& text, NoteColour colour, NoteLevel level);
  void buffer_changed(int machine, const BufferChange& change) override;
  void progress(int machine, int percent, bool visible) override;
  void file_name(int machine, const QString& full_name) override;
  void xon_indicator(int machine, bool on) override;
  void buttons_enabled(int machine, bool enabled) override;
  void port_line(int machine, const QString& text, bool open) override;
  void transfer_started(int machine, TransferKind kind, const QString& file_name) override;
  void transfer_ended(int machine, const TransferEnd& end) override;
  void refresh_flags();
  // Emits the active-line and caret moves and the progress held back (channel's thread).
  void flush_marks();
  static constexpr int kMarksIntervalMs = 40;
  // Queues fn as the command `what`; with `needs_idle` it is refused during a transfer.
  // Posts `fn`; with `needs_idle`, refused (a note saying `what`) while a transfer runs.
  // Transfers `fn` starts name `origin` (empty: the machine's own, see transfer_started).
  bool command(const QString& what, bool needs_idle, std::function<void(ChannelEngine&)> fn,
               const QString& origin = QString());
  // The file sent as the machine's kind sends files: binary and Mazatrol machines send it
  // themselves, a text machine loads it into the editor and presses Send.
  enum class SendPath { Binary, Mazatrol, Text, NotLoaded };
  SendPath send_path(ChannelEngine& e, const QString& path);
  bool idle() const;
  // Runs the commands held back while a script ran (channel's thread).
  void release_held_commands();
  // The engine closed for exit and the thread ended, once no script runs (channel's thread).
  void close_on_thread();
  // Who starts what starts now: the running command's origin, else auto serve or a button.
  QString running_origin() const;
  // Loads `path` into the editor; a machine serving automatically sends it at once.
  void load_and_serve(ChannelEngine& e, const QString& path);
  // A Mazatrol machine's file: selected for its next send, its listing in the editor.
  void show_mazatrol_file(ChannelEngine& e, const QString& path);

  struct Worker;
  const int machine_;
  PortMaker make_port_;  // for a port whose address the configuration changed
  ProgramState& program_;
  Prompter* const prompter_;
  mutable std::mutex mutex_;
  ChannelSnapshot snap_;
  std::unique_ptr<QThread> thread_;
  std::unique_ptr<ChannelEvents> events_;  // lives on the channel's thread; commands' context
  // Who started what the running command starts (channel thread only).
  QString origin_;
  // Who started the running send and receive, for their ends (channel thread only).
  QString send_origin_;
  QString receive_origin_;
  std::unique_ptr<Worker> worker_;          // created and destroyed on the channel's thread
  std::atomic<bool> retired_{false};
  // Reset, Stop and closing halt a running script from the caller's thread.
  std::shared_ptr<ScriptInterrupt> script_interrupt_;
  // Channel's thread only: commands given while a script ran, in order.
  std::deque<std::function<void(ChannelEngine&)>> held_;
  bool release_posted_ = false;
  // Channel's thread only: a view's commit under way, and the revision the last one
  // started from and the one it made.
  bool committing_view_edits_ = false;
  int pending_active_ = -1;  // an active-line move not yet emitted; -1: none
  int pending_caret_ = -1;
  int pending_progress_ = -1;    // a progress value not yet emitted; -1: none
  bool progress_shown_ = false;  // the bar as last emitted
  std::uint64_t view_base_ = ~std::uint64_t{0};
  std::uint64_t view_revision_ = ~std::uint64_t{0};
};

}  // namespace lathmere
