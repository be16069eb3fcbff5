// One machine's channel engine: its settings and run-time state, its editor model, its
// port, and the send and receive engines with the frame's buttons (Send, Receive, Clear,
// Reset, Save) and status notes. A state machine over interfaces: the port, the timer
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
#include "engine/script_host.h"
#include "engine/send_line_filter.h"
#include "engine/serve_handler.h"
#include "engine/text_transfer.h"
#include "engine/transfer_mode.h"
#include "settings/machine_settings.h"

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

  // Adds n characters to the direct-file count; true (and *count) when the count has
  // passed the last reported one by more than `step`.
  bool count_transfer(qsizetype n, int step, std::int64_t* count);
  QString take_pending_note();
  void set_pending_note(const QString& s);
  bool remote_request() ;
  void set_remote_request(bool on);
};

class ChannelEngine {
 public:
  ChannelEngine(int machine, MachineSettingsRecord settings, ProgramState& program, Clock& clock,
                TimerService& timers);
  ~ChannelEngine();
  ChannelEngine(const ChannelEngine&) = delete;
  ChannelEngine& operator=(const ChannelEngine&) = delete;

  // The attachments of extensions must be reset before the engine is destroyed.
  int machine() const { return machine_; }
  // The machine's settings and run-time state, read-only. Extensions and transfer modes
  // write it through context(); a configuration dialog applies edits with apply_settings.
  const MachineSettingsRecord& rec() const { return rec_; }
  // Transitional: the writable record for callers that still write run-time fields
  // directly. New code uses context().rec().
  MachineSettingsRecord& rec() { return rec_; }
  ProgramBuffer& buffer() { return buffer_; }
  ProgramState& program() { return program_; }
  // The context handed to extensions and transfer modes (owned by the engine).
  EngineContext& context() { return context_; }

  // Takes the configuration fields of `edited` (the persistent keys of DNC.ini and what is
  // derived from them at load: the strip set and translation tables) and keeps the
  // run-time state. Refuses while a send or a receive runs or waits (returns false and
  // *reason); re-applies the port settings and handshake when the port is open.
  bool apply_settings(const MachineSettingsRecord& edited, QString* reason = nullptr);

  // ---- extension points (each returns a handle; destroying it detaches) ----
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
  void set_event_pump(std::function<void()> pump) { event_pump_ = std::move(pump); }

  // The port (owned). Events of the port reach this engine from now on; the port's events
  // must come on the channel's thread.
  void set_port(std::unique_ptr<Port> port);
  // A port owned elsewhere (tests, simulated lines); it must outlive the engine.
  void attach_port(Port& port);
  Port* port() const { return port_; }
  void set_observer(ChannelObserver* o) { observer_ = o ? o : &null_observer_; }
  void set_prompter(Prompter* p) { prompter_ = p; }
  // "Select Start" menu check of this machine (copied into `SelectStart` on Send and Reset).
  void set_select_start_menu(bool on) { select_start_menu_ = on; }

  // ---- the frame's buttons and commands (no result unless stated) ----
  // Send (`SendButtonClick`): prepares the port and starts or arms the send of the mode
  // that carries this machine's transfers; nothing when none does or it has nothing to send.
  void send_button();
  // Receive (`ReceiveButtonClick`): ends what runs, asks to keep unsaved text, listens.
  void receive_button();
  void clear_button_click();     // Clear (`ClearButtonClick`): ends what runs, empties the editor
  void reset_button_click();     // Reset (`ResetButtonClick`): as Clear, also halts scripts and a series
  bool save_button_click();      // Save: true when a save was made
  void stop_script_abort();      // a cancel that sets `abort2` alone (`Stop`, `Abort`)
  void stop_button();            // Cancel (`TPunch_d.stop_button`): a held line finishes first
  void clear_button();           // empties the editor unless unsaved text must stay
  void enable_buttons();         // buttons back, editor writable
  void disable_buttons();
  void reset_machine_state();    // run-time flags to idle (a reception in progress ends)
  // Closing the program: every flag set, transfers ended (reported cancelled), port closed.
  void close_for_exit();
  // Opens the port at the program's start and leaves nothing running (`abort2` set).
  void open_port_at_start();
  // Auto serve: stop whatever runs and wait for the operator's next command (nothing
  // when auto serve is off or no serve handler is attached).
  void enter_serve_wait();
  void form_close_query();       // the program is closing: received bytes are dropped

  // ---- status ----
  void note(const QString& text);  // a status note (`TPunch_d.note`), file-type prefix added
  const QString& status_text() const { return status_text_; }  // the last note
  bool buttons_are_enabled() const { return buttons_enabled_; }
  int progress_percent() const { return progress_; }
  void set_and_display_filename(const QString& name);
  void clear_filename();
  // A message box through the prompter; a note and 0 without an operator (or with the
  // remote app, except type 5). Returns the button pressed (OK 1, Yes 6, No 7, Cancel 2).
  int show_program_message(const QString& title, const QString& text, int type);
  void show_pending_note();  // shows and clears the note a failed save left

  // ---- editor operations that need the channel ----
  // Loads a file into the editor; false (and a note) when it is missing or unreadable.
  bool load_file_into_editor(const QString& path);
  // The not-saved guard before the editor is emptied: 0 nothing to keep, 6 saved,
  // 7 dropped by the operator, 2 keep the text (the save failed or was cancelled).
  int check_if_file_saved();
  // Saves the buffer under a new time-stamped name in the save folder (headless: there is
  // nobody to ask for a name). False when the save failed.
  bool save_unattended();
  void set_editor_writable(bool writable);

  // ---- port layer ----
  void configure_comm_port();   // the record's line settings onto the port (open or not)
  bool open_comm_port();        // true when the port is open afterwards
  void apply_handshake();       // the record's handshake onto an open port
  // Opens the port for the transfer the button flags ask for and arms it; true when it
  // is open and was prepared.
  bool prepare_transfer_port();
  void drip_xon_wait();
  void close_port();
  void purge_port(bool input, bool output);
  bool port_open() const;
  void set_dtr_line(bool on);
  void set_rts_line(bool on);
  void set_driver_xon(bool on);
  void set_xon_indicator(bool on);  // redrawn only on a change
  bool read_cts();                  // CTS now (false when closed); the indicator follows
  bool write_port_byte(int ch);     // through the character format; false when closed
  bool write_port_string(const QString& s);
  void send_xoff();
  void comm_ready();                // the "Ready" / "Cannot Initialize" note
  QString comm_settings_line() const;
  void display_comm_settings_line();
  QString port_name() const;  // "COM1" or the device text

  // ---- send engine ----
  void waiting_for_remote_start();  // arms the send for the machine's start signal
  void send_button_click();  // Drip XON on a Prolific adapter
  void start_punch();        // starts the pump of an armed send (nothing when one runs)
  void stop_send_task();     // stops the pump and the drain; a running send ends cancelled
  void end_punch();          // writes the after-string and character 20, then waits for the drain
  void finished_sending();   // "Finished Sending": buttons back, series, repeat, auto serve
  void start_sending();      // the "Sending Data" note
  // Sends one line outside the editor walk (scripts, an external editor), waiting through
  // the event pump while the machine holds; 1 when a cancel ended the send, else 0.
  int punch_line_main(const QString& s);
  // Ends the running send at its current step as a cancel does (buttons back; with auto
  // serve the channel waits for the next command) and leaves `reason` in the status line.
  // For send-line filters, which then return false.
  void stop_send_with_message(const QString& reason);
  // True while a send's last line, after-string and character 20 have been written and the
  // send waits for the port to put them out before it finishes ("Finished Sending").
  bool send_draining() const { return drain_timer_ != 0; }
  // A line as it goes on the wire: strip set, comments, `$..%` padding, end of block.
  QString prepare_send_line(const QString& line) const;
  // A line sent outside the editor walk (punch_line_main, a subprogram file): the
  // send-line script, the strip set, then prepare_send_line. Empty with *dropped set when
  // the script emptied it under Strip Blank Lines.
  QString prepare_outside_line(const QString& input, bool* dropped);
  bool send_task_running() const { return rec_.punch_thread_run; }
  // Field `index` (from 1) of a comma-separated list of numbers; 0 when it is missing or
  // not a number. Any thread (a pure function).
  static double Item(int index, const QString& line1);
  // The most bytes left waiting in the port while sending (0: derived from the baud rate).
  void set_queue_bound(int bytes) { queue_bound_override_ = bytes; }
  int queue_bound() const;
  // Characters handed to the port by a send while the machine held it (XOFF or CTS low,
  // outside Drip XON, where the driver holds). Stays 0 unless flow control is broken.
  std::int64_t chars_written_while_held() const { return written_while_held_; }
  // The series of files started by a script: names in order; the last is sent first.
  void set_file_series(const QStringList& files);

  // ---- receive engine ----
  void on_rx_bytes(const QByteArray& bytes);  // the received-characters handler after reading
  // One received line: the receive-line script, then the transfer mode's sink.
  void add_received_line(const QString& line);
  void finished_receiving_action();  // the end of a program: save, serve, buttons back
  void finished_receiving();         // the "Finished Receiving" note
  // Saves the editor (with a numbered backup copy); false (and a pending note) on failure.
  bool auto_save_file(const QString& file_name);
  // Asks the operator for a name and saves; false when cancelled, headless or failed.
  bool save_editor_file();
  bool receive_active() const { return rec_.receiving_flag; }
  static constexpr int kMaxLineLength = 65536;

  // Port events (the engine is the port's listener).
  void on_port_rx();
  void on_port_cts(bool cts);
  void on_port_break();
  void on_port_error(PortErrorKind kind, const QString& message);

 private:
  class Listener;
  class Timer;
  friend class Listener;

  // send internals
  void send_button_finish();
  // Stops the pump and the drain without reporting the send's end.
  void halt_send_task();
  QString send_suffix() const;
  void end_stopped_send();
  void wait_for_drain(std::function<void()> then);
  void cancel_drain();
  void serve_reset();
  int tail_waiting();
  void pump();
  void schedule_pump(std::int64_t delay_ms);
  bool loop_step();  // one `LoopTimerTimer` step; false when the task ended
  void after_line_sent();
  bool transmit_checks(bool& stop);
  void flush_chunk();
  void winsoft_tick();
  void repeat_tick();
  double char_time_ms() const;
  int line_model_waiting();

  void clear_common(bool from_reset);
  void show_waiting_for_data();

  // receive internals
  void end_sequence();
  void append_received_char(int c);
  void end_of_line();
  void finished_receiving_timer();
  void end_of_file_timer();
  void abandon_read();

  void set_progress(int percent, bool visible);
  friend class EngineContext;
  // The mode that carries a transfer for these settings (attached modes newest first,
  // then the text transfer); null when none does.
  TransferMode* mode_for(const MachineSettingsRecord& r);
  bool filter_send_line(SendLineStage stage, QString& line);
  void stop_modes();
  // transfer_started / transfer_ended: each end is reported once per start.
  void transfer_began(TransferKind kind);
  void send_ended(TransferOutcome outcome, const QString& detail);
  void receive_ended(TransferOutcome outcome, const QString& detail);
  // transfer_ended with these fields (also for a transfer that could not start).
  void report_end(TransferKind kind, TransferOutcome outcome, const QString& file, std::int64_t bytes,
                  const QString& detail);
  bool send_reported_ = false;
  bool receive_reported_ = false;
  QString send_file_;
  std::int64_t send_bytes_ = 0;
  std::int64_t receive_bytes_ = 0;
  bool is_sending_kind_drip() const { return rec_.comm_handshake == 2; }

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
  EngineContext context_{*this};
  ScriptHost* scripts_ = nullptr;
  ServeHandler* serve_ = nullptr;
  std::vector<std::pair<SendLineStage, SendLineFilter*>> filters_;  // in stage order
  std::vector<TransferMode*> modes_;  // attached modes, oldest first
  TextTransfer text_transfer_;
  TransferMode* send_mode_ = nullptr;     // the mode of the send that runs or waits
  std::function<void()> event_pump_;
  class ScriptFilter;
  std::unique_ptr<ScriptFilter> script_filter_;
  Attachment script_filter_attachment_;
  bool select_start_menu_ = false;

  QString status_text_;
  bool buttons_enabled_ = true;
  int progress_ = 0;

  // send state
  QString line_;          // the prepared line being transmitted
  int line_pos_ = 0;
  bool in_line_ = false;
  bool line_from_main_ = false;
  std::uint64_t pump_timer_ = 0;
  bool pump_scheduled_ = false;
  bool in_pump_ = false;
  QByteArray chunk_;
  int queue_bound_override_ = 0;
  int last_waiting_ = -1;
  int stall_polls_ = 0;
  bool queue_wait_ = false;
  double model_queue_ = 0;
  std::int64_t model_time_ = 0;
  QStringList series_;
  std::unique_ptr<Timer> winsoft_timer_;
  std::unique_ptr<Timer> repeat_timer_;
  std::unique_ptr<Timer> finished_receiving_timer_;
  std::unique_ptr<Timer> end_of_file_timer_;
  bool line_cut_reported_ = false;
  bool read_ended_ = false;  // the handling of the current read ends
  bool finishing_ = false;   // the end was seen; the finishing step is pending
  // A program ended by a character: the line end that follows it closes the last line.
  bool end_line_pending_ = false;
  // The end of a send waits for the port's output to drain.
  std::uint64_t drain_timer_ = 0;
  int drain_last_ = -1;
  int drain_stalls_ = 0;
  std::function<void()> drain_then_;
  QString stop_reason_;
  std::int64_t written_while_held_ = 0;
  void count_held_writes(qsizetype n) {
    send_bytes_ += n;
    if (!rec_.xon && !is_sending_kind_drip() && rec_.punch_thread_run) written_while_held_ += n;
  }
};

}  // namespace lathmere
