// One machine's channel engine: its settings and run-time state, its editor model, its
// port, and the frame's buttons (Send, Receive, Clear, Reset, Save) and status notes. It
// owns a send engine (send_engine.h) and a receive engine (receive_engine.h), each with
// the state only it uses, and coordinates them: buttons, Clear/Reset/close, the port's
// events, notes and the observer. Its send and receive operations delegate to them. A state machine over interfaces: the port, the timer
// service, the observer (everything a view shows) and the prompter (questions); later
// features plug in through typed extension points (script_host.h, send_line_filter.h,
// serve_handler.h, transfer_mode.h), each attached through a handle (attachment.h).
//
// Threading (the rule every function below follows unless it says otherwise): the engine
// lives on its channel's thread. Every function is called on that thread only, and may be
// called at any time there: a button while a transfer runs does what the operator's
// button does. Observer, prompter and extension calls are made on that thread, from
// inside the engine's functions, and may call the engine back. Nothing here takes locks
// except the program-wide state (ProgramState).
//
// Errors: nothing throws. A port that fails is reported in the status line and by
// transfer_ended(Failed); functions that can fail say so in what they return.
#pragma once

#include "editor/program_buffer.h"
#include "engine/attachment.h"
#include "engine/channel_observer.h"
#include "engine/engine_context.h"
#include "engine/file_saver.h"
#include "engine/receive_engine.h"
#include "engine/script_host.h"
#include "engine/send_engine.h"
#include "engine/send_line_filter.h"
#include "engine/serve_handler.h"
#include "engine/text_transfer.h"
#include "engine/transfer_mode.h"
#include "settings/machine_settings.h"

#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lathmere {

class Port;
class Clock;
class TimerService;
enum class PortErrorKind;

// State shared by every channel of the program (locked; read and written from any channel).
struct ProgramState {
  std::mutex mutex;
  QString pending_note;          // left by a failed save for the next Receive
  bool remote_request_flag = false;
  std::int64_t transfer_char_count = 0;
  std::int64_t reported_char_count = 0;
  bool remote_app = false;       // "Use Remote Mobile App" (`Remote`)
  bool editor_read_only = false; // `EditorReadOnly`
  bool multi_machine = false;
  QString data_folder;           // ends with a separator
  bool mazatrol_camware = false; // Mazatrol files in the CAMWARE layout (`MazatrolCamware`)

  // Adds n characters to the direct-file count; true (and *count) when the count has
  // passed the last reported one by more than `step`.
  bool count_transfer(qsizetype n, int step, std::int64_t* count);
  QString take_pending_note();
  void set_pending_note(const QString& s);
  bool remote_request() ;
  void set_remote_request(bool on);
};

enum class SaveOutcome { Saved, Failed, Pending };

class ChannelEngine {
 public:
  // A channel for machine number `machine` (from 0) with its settings. `program`, `clock`
  // and `timers` must outlive the engine. No port yet: set_port or attach_port.
  ChannelEngine(int machine, MachineSettingsRecord settings, ProgramState& program, Clock& clock,
                TimerService& timers);
  // The attachments of extensions must be reset before the engine is destroyed.
  ~ChannelEngine();
  ChannelEngine(const ChannelEngine&) = delete;
  ChannelEngine& operator=(const ChannelEngine&) = delete;

  // The machine number (from 0). Any time.
  int machine() const { return machine_; }
  // The machine's settings and run-time state, read-only; valid as long as the engine.
  // Any time. Extensions and transfer modes write it through context(); a configuration
  // dialog applies edits with apply_settings.
  const MachineSettingsRecord& rec() const { return rec_; }
  // The editor model; valid as long as the engine. Any time.
  ProgramBuffer& buffer() { return buffer_; }
  // The program-wide state given at construction. Any time.
  ProgramState& program() { return program_; }
  // The context handed to extensions and transfer modes (owned by the engine). Any time.
  EngineContext& context() { return context_; }

  // Takes the configuration fields of `edited` (the persistent keys of DNC.ini and what is
  // derived from them at load: the strip set and translation tables) and keeps the
  // run-time state. Returns true when applied; false (and *reason) while a send or a
  // receive runs or waits. Any time; re-applies the port settings and handshake when the
  // port is open.
  bool apply_settings(const MachineSettingsRecord& edited, QString* reason = nullptr);

  // ---- extension points (each returns a handle; destroying it detaches) ----
  // Any time; the extension must outlive its handle.
  // The script host; one at a time (a second replaces the first until its handle goes).
  [[nodiscard]] Attachment attach_script_host(ScriptHost& host);
  // A send-line filter at its stage (send_line_filter.h).
  [[nodiscard]] Attachment attach_send_filter(SendLineStage stage, SendLineFilter& filter);
  // The serve handler of auto serve; one at a time.
  [[nodiscard]] Attachment attach_serve_handler(ServeHandler& handler);
  // A transfer mode; asked before the modes attached earlier and the text transfer.
  [[nodiscard]] Attachment attach_transfer_mode(TransferMode& mode);
  // Lets the channel's events run for a moment while a line is sent outside the send pump
  // (punch_line_main waits for XON or a draining queue): the program processes its event
  // loop, tests advance their clock. Without it such a line is abandoned when held.
  // Returns nothing; any time.
  void set_event_pump(std::function<void()> pump) { event_pump_ = std::move(pump); }

  // The port (owned). Events of the port reach this engine from now on; the port's events
  // must come on the channel's thread. Returns nothing; any time no transfer runs.
  void set_port(std::unique_ptr<Port> port);
  // A port owned elsewhere (tests, simulated lines); it must outlive the engine. As set_port.
  void attach_port(Port& port);
  // The port; null before one was set or attached. Any time.
  Port* port() const { return port_; }
  // The view that shows the channel (null: none); it must outlive the engine or be
  // replaced first. Returns nothing; any time.
  void set_observer(ChannelObserver* o) { observer_ = o ? o : &null_observer_; }
  // Who answers questions (null: nobody, headless rules). Returns nothing; any time.
  void set_prompter(Prompter* p) { prompter_ = p; }
  // "Select Start" menu check of this machine (copied into `SelectStart` on Send and
  // Reset). Returns nothing; any time.
  void set_select_start_menu(bool on) { select_start_menu_ = on; }

  // ---- the frame's buttons and commands ----
  // Each returns nothing unless stated and may be called at any time (a button pressed
  // while a transfer runs does what the operator's button does).
  // Send (`SendButtonClick`): prepares the port and starts or arms the send of the mode
  // that carries this machine's transfers; nothing when none does or it has nothing to send.
  void send_button() { send_.send_button(); }
  // Receive (`ReceiveButtonClick`): ends what runs, asks to keep unsaved text, listens.
  // Returns true when the channel listens afterwards: false when no mode carries the
  // transfer, unsaved text was to be kept (the save failed or was cancelled) or the port
  // did not open (a reception that ran before, as auto serve listens between programs, is
  // reported ended all the same).
  bool receive_button() { return receive_.receive_button(); }
  // Clear (`ClearButtonClick`): ends what runs, empties the editor.
  void clear_button_click();
  // Reset (`ResetButtonClick`): as Clear, also halts scripts and a series, keeps the text.
  void reset_button_click();
  // Save: returns true when a save was made (false: empty program, cancelled or failed).
  bool save_button_click();
  // A cancel that sets `abort2` alone (`Stop`, `Abort`).
  void stop_script_abort();
  // Cancel (`TPunch_d.stop_button`): a held line finishes first.
  void stop_button();
  // Empties the editor unless unsaved text must stay.
  void clear_button();
  // Buttons back, editor writable.
  void enable_buttons();
  // Buttons off while a transfer runs.
  void disable_buttons();
  // Run-time flags to idle (a reception in progress ends).
  void reset_machine_state();
  // Closing the program: every flag set, transfers ended (reported cancelled), port closed.
  void close_for_exit();
  // Opens the port at the program's start and leaves nothing running (`abort2` set).
  void open_port_at_start();
  // Auto serve: stop whatever runs and wait for the operator's next command (nothing
  // when auto serve is off or no serve handler is attached).
  void enter_serve_wait();
  // The program is closing: received bytes are dropped from now on.
  void form_close_query();

  // ---- status ----
  // A status note (`TPunch_d.note`), file-type prefix added. Returns nothing; any time.
  void note(const QString& text);
  // A status note that reports a failure (see ChannelObserver::error_note).
  void note_error(const QString& text);
  // The last note. Any time.
  const QString& status_text() const { return status_text_; }
  // Whether the frame's buttons are enabled. Any time.
  bool buttons_are_enabled() const { return buttons_enabled_; }
  // The progress bar's value, 0 to 100. Any time.
  int progress_percent() const { return progress_; }
  // The file name of the editor's text, shown by the observer. Returns nothing; any time.
  void set_and_display_filename(const QString& name);
  // As set_and_display_filename with no name.
  void clear_filename();
  // A message box through the prompter; a note and 0 without an operator (or with the
  // remote app, except type 5). Returns the button pressed (OK 1, Yes 6, No 7, Cancel 2).
  // Any time.
  int show_program_message(const QString& title, const QString& text, int type);
  // Shows and clears the note a failed save left. Returns nothing; any time.
  void show_pending_note();

  // ---- editor operations that need the channel (editor_ops.cpp); any time ----
  // Loads a file into the editor; returns false (and a note) when it is missing or
  // unreadable (for a kind other than text: whether the remote app is on).
  bool load_file_into_editor(const QString& path);
  // The not-saved guard before the editor is emptied; returns 0 nothing to keep, 6 saved,
  // 7 dropped by the operator, 2 keep the text (the save failed or was cancelled).
  int check_if_file_saved();
  // Saves the buffer under a new time-stamped name in the save folder (headless: there is
  // nobody to ask for a name). Returns false when the save failed.
  bool save_unattended();
  // The editor writable or read-only (read-only always with `EditorReadOnly`). Returns
  // nothing.
  void set_editor_writable(bool writable);
  // Saves the editor (with a numbered backup copy) through the channel's saver, waiting
  // at most wait_ms (-1: until it ends). Saved: written, "File Saved" noted. Failed: the
  // text stays marked not saved, with a note and a pending note. Pending: the disk is
  // slow; the channel goes on, the text stays marked not saved until the save ends, then
  // the outcome is noted and `after_late_save` runs if it was written.
  SaveOutcome auto_save_file(const QString& file_name, std::function<void()> after_late_save = {},
                             int wait_ms = kSaveWaitMs);
  // The most a save holds up the channel's thread before it finishes in the background:
  // at 115200 baud the driver's 4 KB input buffer lasts about 350 ms.
  static constexpr int kSaveWaitMs = 200;
  // Writes files for this channel (default: at once, on the calling thread). Not owned;
  // must outlive the engine. Call before any save.
  void set_file_saver(FileSaver* saver) { saver_ = saver ? saver : &immediate_saver_; }
  // Asks the operator for a name and saves; returns false when cancelled, headless or failed.
  bool save_editor_file();
  // The save dialog through the prompter: the chosen full file name; empty when cancelled
  // or when nobody can be asked (no prompter, headless). Any time.
  QString ask_save_file_name(const QString& folder, const QString& extension, const QString& shown_name);

  // ---- port layer (comm_ops.cpp); any time, nothing returned unless stated ----
  // The record's line settings onto the port (open or not).
  void configure_comm_port();
  // Opens the port when closed; returns true when the port is open afterwards. Notes the
  // outcome once (a failure with the port's reason).
  bool open_comm_port();
  // The record's settings onto the port and an open when closed, without a note; true when
  // the port is open afterwards.
  bool attempt_port_open();
  // What follows an open attempt: arming and the port line when `ok`, the not-connected
  // line otherwise, and the one note saying which. Returns ok.
  bool finish_opening_port(bool ok);
  // The record's handshake onto an open port.
  void apply_handshake();
  // Opens the port for the transfer the button flags ask for and arms it; returns true
  // when it is open and was prepared.
  bool prepare_transfer_port();
  // Drip XON: the send waits for the machine's XON with the driver's flow control set.
  void drip_xon_wait();
  // Closes the port (nothing when closed) and shows it not connected.
  void close_port();
  // Drops the port's input and/or output (and what the send collected); nothing when closed.
  void purge_port(bool input, bool output);
  // Returns true when a port is set and open.
  bool port_open() const;
  // The DTR / RTS lines and the driver's XON state; nothing when closed.
  void set_dtr_line(bool on);
  void set_rts_line(bool on);
  void set_driver_xon(bool on);
  // The XON indicator (record and observer), redrawn only on a change.
  void set_xon_indicator(bool on);
  // Returns CTS now (false when closed); the indicator follows.
  bool read_cts();
  // Writes one character through the character format; returns false when closed or the
  // port refused it.
  bool write_port_byte(int ch);
  // Writes a string through the character format; returns false as write_port_byte.
  bool write_port_string(const QString& s);
  // Writes the XOFF of the character format (24 for "Other", else 19).
  void send_xoff();
  // The "Ready" / "Cannot Initialize" note.
  void comm_ready();
  // Returns the port summary line ("9600 Baud, 7 db, ..."; "Not Connected" when closed).
  QString comm_settings_line() const;
  // Shows the summary line through the observer.
  void display_comm_settings_line();
  // Returns "COM1" or the device text.
  QString port_name() const;

  // ---- send engine (send_engine.h) ----
  // Each returns nothing unless stated and may be called at any time.
  // Arms the send for the machine's start signal (XON or CTS).
  void waiting_for_remote_start() { send_.waiting_for_remote_start(); }
  // Drip XON on a Prolific adapter: starts the pump.
  void send_button_click() { send_.send_button_click(); }
  // Starts the pump of an armed send (nothing when one runs or there is nothing to send).
  void start_punch() { send_.start_punch(); }
  // Stops the pump and the drain; a running send ends cancelled.
  void stop_send_task() { send_.stop_send_task(); }
  // Writes the after-string and character 20, then waits for the drain.
  void end_punch() { send_.end_punch(); }
  // "Finished Sending": buttons back, series, repeat, auto serve.
  void finished_sending() { send_.finished_sending(); }
  // The "Sending Data" note.
  void start_sending() { send_.start_sending(); }
  // Sends one line outside the editor walk (scripts, an external editor), waiting through
  // the event pump while the machine holds; returns 1 when a cancel ended the send, else 0.
  int punch_line_main(const QString& s) { return send_.punch_line_main(s); }
  // One line sent on its own while no transfer runs (an automation client's SendLine):
  // the cancel that ended the last transfer is forgotten, then punch_line_main. Returns
  // its result; 2 (nothing sent) while a send or reception runs.
  int send_single_line(const QString& s);
  // Ends the running send at its current step as a cancel does (buttons back; with auto
  // serve the channel waits for the next command) and leaves `reason` in the status line.
  // For send-line filters, which then return false.
  void stop_send_with_message(const QString& reason) { send_.stop_send_with_message(reason); }
  // Returns true while a send's last line, after-string and character 20 have been written
  // and the send waits for the port to put them out before it finishes ("Finished Sending").
  bool send_draining() const { return send_.draining(); }
  // Returns a line as it goes on the wire: strip set, comments, `$..%` padding, end of block.
  QString prepare_send_line(const QString& line) const { return send_.prepare_send_line(line); }
  // A line sent outside the editor walk (punch_line_main, a subprogram file): the
  // send-line script, the strip set, then prepare_send_line. Returns it; empty when nothing
  // is to be sent (the script emptied it under Strip Blank Lines, or nothing was left).
  QString prepare_outside_line(const QString& input) { return send_.prepare_outside_line(input); }
  // Returns true while the send task runs (its pump is live).
  bool send_task_running() const { return rec_.punch_thread_run; }
  // Returns field `index` (from 1) of a comma-separated list of numbers; 0 when it is
  // missing or not a number. Any thread (a pure function).
  static double Item(int index, const QString& line1) { return SendEngine::Item(index, line1); }
  // The most bytes left waiting in the port while sending (0: derived from the baud rate).
  void set_queue_bound(int bytes) { send_.set_queue_bound(bytes); }
  // Returns the bound in force, in bytes.
  int queue_bound() const { return send_.queue_bound(); }
  // Returns the characters handed to the port by a send while the machine held it (XOFF
  // or CTS low, outside Drip XON, where the driver holds). Stays 0 unless flow control is
  // broken.
  std::int64_t chars_written_while_held() const { return send_.chars_written_while_held(); }
  // The series of files started by a script: names in order; the last is sent first.
  void set_file_series(const QStringList& files) { send_.set_file_series(files); }

  // ---- receive engine (receive_engine.h) ----
  // Each returns nothing unless stated and may be called at any time.
  // The received-characters handler after reading.
  void on_rx_bytes(const QByteArray& bytes) { receive_.on_rx_bytes(bytes); }
  // One received line: the receive-line script, then the transfer mode's sink.
  void add_received_line(const QString& line) { receive_.add_received_line(line); }
  // The end of a program: save, serve, buttons back.
  void finished_receiving_action() { receive_.finished_receiving_action(); }
  // The "Finished Receiving" note.
  void finished_receiving() { receive_.finished_receiving(); }
  // Returns true while a reception runs.
  bool receive_active() const { return rec_.receiving_flag; }

  // ---- who starts transfers ----
  // The next transfer to start was asked for by `origin` (kOriginScript, ...), not by the
  // frame or auto serve: its events carry that. Channel's thread.
  void mark_next_transfer(const QString& origin) { next_origin_ = origin; }
  // While transfer_started is being reported: the origin marked for it, or empty.
  const QString& starting_origin() const { return starting_origin_; }

  // ---- the end of a transfer a mode moves itself (begin_send, take_port_input) ----
  // Reports the end of the running send or receive (transfer_ended with `outcome` and
  // `detail`) once per start; nothing when none was reported started. The mode's own
  // steps (notes, buttons, flags) are its own. Any time.
  void report_transfer_end(TransferKind kind, TransferOutcome outcome, const QString& detail) {
    kind == TransferKind::Send ? send_ended(outcome, detail) : receive_ended(outcome, detail);
  }
  // Counts `n` bytes read from the port by a mode that takes the port's input itself into
  // the running reception (the bytes its end reports). Any time.
  void count_received(qsizetype n) {
    if (rec_.receiving_flag) receive_bytes_ += n;
  }
  // The longest received line kept.
  static constexpr int kMaxLineLength = ReceiveEngine::kMaxLineLength;

  // ---- port events (the engine is the port's listener); on the port's events ----
  // The port has input.
  void on_port_rx() { receive_.on_port_rx(); }
  // CTS changed (RTS/CTS handshake: the send starts or goes on).
  void on_port_cts(bool cts) { send_.on_cts(cts); }
  // A break was detected: a note.
  void on_port_break();
  // A port error: a lost device ends what runs (kept text stays); others are noted.
  void on_port_error(PortErrorKind kind, const QString& message);

 private:
  class Listener;
  class ScriptFilter;
  friend class Listener;
  friend class EngineContext;
  // The engines are parts of the channel: they use its shared state directly.
  friend class SendEngine;
  friend class ReceiveEngine;

  // Bytes a send wrote to the port: into the send's hash and line count.
  void sent_over_line(const char* data, qsizetype n);
  // The note as shown: "Binary-" or "Mazatrol-" before it on such machines.
  QString prefixed_note(const QString& text) const;
  void clear_common(bool from_reset);
  // A save's result onto the channel: notes, and the text marked saved when it is what was
  // saved (revision). True when the file was written.
  bool finish_save(const QString& name, std::uint64_t revision, const SaveResult& r);
  // Auto serve: the channel waits for the next command.
  void serve_reset();
  void set_progress(int percent, bool visible);
  // The mode that carries a transfer for these settings (attached modes newest first,
  // then the text transfer); null when none does.
  TransferMode* mode_for(const MachineSettingsRecord& r);
  bool filter_send_line(SendLineStage stage, QString& line);
  void stop_modes();
  // True while an attached mode runs a transfer a Send or Receive must not disturb.
  bool mode_busy() const;
  // transfer_started / transfer_ended: each end is reported once per start.
  void transfer_began(TransferKind kind);
  void send_ended(TransferOutcome outcome, const QString& detail);
  void receive_ended(TransferOutcome outcome, const QString& detail);
  void receive_ended(TransferOutcome outcome, const QString& detail, ServeRole role);
  // A reception ended with auto serve on: the serve handler's dispatch runs, and the
  // reception's end is reported after it (so a save it made is in the end), or as soon as
  // the dispatch starts the next transfer.
  void dispatch_served_reception();
  void end_served_reception();
  // The running reception's data went into a file a mode wrote (EngineContext).
  void received_into_file(const QString& path, const QString& sha256, std::int64_t lines);
  // transfer_ended with these fields (also for a transfer that could not start).
  void report_end(TransferKind kind, TransferOutcome outcome, const QString& file, std::int64_t bytes,
                  const QString& detail);

  int machine_;
  MachineSettingsRecord rec_;
  ProgramState& program_;
  Clock& clock_;
  TimerService& timers_;
  ProgramBuffer buffer_;
  std::unique_ptr<Port> owned_port_;
  Port* port_ = nullptr;
  std::unique_ptr<Listener> listener_;
  ChannelObserver null_observer_;
  ChannelObserver* observer_ = &null_observer_;
  Prompter* prompter_ = nullptr;
  ImmediateFileSaver immediate_saver_;
  FileSaver* saver_ = &immediate_saver_;
  EngineContext context_{*this};
  ScriptHost* scripts_ = nullptr;
  ServeHandler* serve_ = nullptr;
  std::vector<std::pair<SendLineStage, SendLineFilter*>> filters_;  // in stage order
  std::vector<TransferMode*> modes_;  // attached modes, oldest first
  TextTransfer text_transfer_;
  std::function<void()> event_pump_;
  std::unique_ptr<ScriptFilter> script_filter_;
  Attachment script_filter_attachment_;
  bool select_start_menu_ = false;

  QString status_text_;
  bool buttons_enabled_ = true;
  int progress_ = 0;

  // Transfer events: what the last transfer_started of each kind reported.
  bool send_reported_ = false;
  bool receive_reported_ = false;
  QString send_file_;
  QCryptographicHash send_hash_{QCryptographicHash::Sha256};
  // The last save that succeeded during the running receive (for its end's fingerprint).
  QString receive_saved_name_;
  SaveResult receive_saved_;
  // A save of the running reception that a slow disk finishes later.
  QString receive_pending_name_;
  TransferForm send_form_ = TransferForm::Text;
  TransferForm receive_form_ = TransferForm::Text;
  ServeRole send_role_ = ServeRole::None;
  QDateTime send_started_;
  QDateTime receive_started_;
  bool serve_dispatching_ = false;  // see dispatch_served_reception
  QString next_origin_;             // mark_next_transfer
  QString starting_origin_;
  bool ending_port_lost_ = false;   // the transfers now ending failed with the port
  std::int64_t send_lines_ = 0;
  std::int64_t send_bytes_ = 0;
  std::int64_t receive_bytes_ = 0;

  // The engines (last: they use the members above from their construction on).
  SendEngine send_{*this};
  ReceiveEngine receive_{*this};
};

}  // namespace lathmere
