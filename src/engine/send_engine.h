// The send engine of one channel: Send, the wait for the machine's start signal, the walk
// over the lines of the transfer mode and the paced transmission of their characters under
// flow control, the drain of the tail, series of files and repeated sends.
//
// The send "task" is a pump on the channel's thread: it writes characters while the
// machine allows it and the port's output queue is below its bound, and otherwise returns
// to the event loop until an XON, a CTS change, the queue draining, the character delay or
// a cancel wakes it. It therefore never writes after an XOFF (or CTS low) that the channel
// has seen, and at most the queue bound is ever waiting in the port.
//
// Ownership: owned by its ChannelEngine, which callers use; the engine's public send
// operations delegate here. It reaches the record, port, timers, buffer, notes and
// observer through the engine and holds only the send's own state.
// Threading: the channel's thread only, as the engine (see the top of channel_engine.h).
// Errors: nothing throws; a port that fails ends the send reported as failed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace lathmere {

class ChannelEngine;
class Clock;
class FrameTimer;
class TimerService;
class TransferMode;
struct MachineSettingsRecord;

class SendEngine {
 public:
  // `engine` must outlive this object (it owns it).
  explicit SendEngine(ChannelEngine& engine);
  ~SendEngine();
  SendEngine(const SendEngine&) = delete;
  SendEngine& operator=(const SendEngine&) = delete;

  // ---- the operations of ChannelEngine with the same names (see there) ----
  // Send: starts or arms the send of the mode that carries the machine's transfers.
  // Returns nothing; any time (a send that runs or drains is ended first).
  void send_button();
  // Arms the send for the machine's start signal (XON or CTS). Returns nothing; any time.
  void waiting_for_remote_start();
  // Drip XON on a Prolific adapter: starts the pump. Returns nothing; any time.
  void send_button_click();
  // Starts the pump of an armed send; nothing when one runs or the mode has nothing to
  // send. Returns nothing; any time.
  void start_punch();
  // Stops the pump and the drain; a running send is reported cancelled. Returns nothing;
  // any time, also from inside the pump.
  void stop_send_task();
  // Writes the after-string and character 20, then finishes once the port has drained.
  // Returns nothing; called when the last line has been written.
  void end_punch();
  // "Finished Sending": buttons back, the next file of a series, repeat, auto serve.
  // Returns nothing; any time (a drain still waiting is cancelled).
  void finished_sending();
  // The "Sending Data" note. Returns nothing; any time.
  void start_sending();
  // Sends one line outside the editor walk; returns 1 when a cancel ended the send, else
  // 0. Any time; runs the engine's event pump while the machine holds.
  int punch_line_main(const QString& s);
  // Ends the running send as a cancel does and leaves `reason` in the status line.
  // Returns nothing; any time (inside a send step the step ends the send).
  void stop_send_with_message(const QString& reason);
  // True while the send waits for the port to put out its tail. Any time.
  bool draining() const { return drain_timer_ != 0; }
  // The line as it goes on the wire (ChannelEngine::prepare_send_line). Any time.
  QString prepare_send_line(const QString& line) const;
  // A line sent outside the editor walk (ChannelEngine::prepare_outside_line); empty when
  // nothing is to be sent. Any time.
  QString prepare_outside_line(const QString& input);
  // Field `index` (from 1) of a comma-separated list of numbers; 0 when missing or not a
  // number. Any thread (a pure function).
  static double Item(int index, const QString& line1);
  // The most bytes left waiting in the port while sending (0: from the baud rate).
  // Returns nothing; any time (the pump reads it when it next runs).
  void set_queue_bound(int bytes) { queue_bound_override_ = bytes; }
  // The bound in force, in bytes: the machine's SendQueueMs of line time (2 ms unless
  // set), at least 16 and at most 2048, unless set here. Any time.
  int queue_bound() const;
  // Characters handed to the port while the machine held it; 0 unless flow control is
  // broken. Any time.
  std::int64_t chars_written_while_held() const { return written_while_held_; }
  // The series of files started by a script (the last is sent first). Returns nothing;
  // any time.
  void set_file_series(const QStringList& files);

  // ---- for the channel engine's coordination (buttons, port events, port writes) ----
  // A CTS change of the port (RTS/CTS handshake): starts an armed send or wakes the pump.
  // Returns nothing; on the port's event.
  void on_cts(bool cts);
  // The pump runs as soon as the channel's events allow when a send task runs (it then
  // sees changed flags); nothing otherwise. Returns nothing; any time.
  void wake_pump();
  // Forgets the line being transmitted: the next pump step reads the next line. Returns
  // nothing; any time outside the pump.
  void abandon_line() { in_line_ = false; }
  // Drops characters collected for the port but not yet written (a purge, a cancel).
  // Returns nothing; any time.
  void drop_chunk() { chunk_.clear(); }
  // Writes the characters collected by the pump before anything else goes to the port.
  // Returns nothing; any time.
  void flush_chunk();
  // Counts `n` bytes the engine just wrote to the port outside the pump (a line's
  // filter, the before- and after-strings) in the line model and in what the pump may
  // still add. Returns nothing; called after each such write.
  void port_written(qsizetype n);
  // Counts `n` characters of the send handed to the port (bytes of the transfer, and held
  // writes). Returns nothing; called for each write of the send.
  void count_written(qsizetype n);
  // Cancels the wait for the port's tail (nothing then finishes the send). Returns nothing;
  // any time.
  void cancel_drain();
  // Forgets the message a filter left for the end of the send. Returns nothing; any time.
  void clear_stop_reason() { stop_reason_.clear(); }
  // Stops the repeat of a finished send. Returns nothing; any time.
  void stop_repeat();
  // Forgets the series of files (the record's counters are the caller's). Any time.
  void clear_series() { series_.clear(); }
  // Stops the Drip XON indicator and repeat timers (closing). Returns nothing; any time.
  void stop_timers();
  // Forgets `mode` when it is the send's mode (it is being detached). Any time.
  void forget_mode(const TransferMode* mode) {
    if (send_mode_ == mode) send_mode_ = nullptr;
  }
  // Tells the send's mode that its send ended (TransferMode::send_ended), once per Send
  // it accepted. Returns nothing; any time.
  void close_mode();

 private:
  // The end of the Send button; `open_tried` when a port open was attempted (and noted) for it.
  void send_button_finish(bool open_tried);
  // Stops the pump and the drain without reporting the send's end.
  void halt_send_task();
  QString send_suffix() const;
  void end_stopped_send();
  void wait_for_drain(std::function<void()> then);
  int tail_waiting();
  void pump();
  void schedule_pump(std::int64_t delay_ms);
  bool loop_step();  // one `LoopTimerTimer` step; false when the task ended
  void after_line_sent();
  void winsoft_tick();
  void repeat_tick();
  double char_time_ms() const;
  int line_model_waiting();
  bool is_sending_kind_drip() const;

  ChannelEngine& e_;
  MachineSettingsRecord& rec_;  // the engine's record
  Clock& clock_;
  TimerService& timers_;

  static constexpr int kQueueMin = 16;
  static constexpr int kQueueMax = 2048;
  static constexpr double kSlackMs = 20.0;  // line time left when the pump wakes to refill
  // A wake-up that has read more lines than the program holds (plus this many) without
  // putting a character on the line is going round a loop whose lines all drop (a LOOP
  // over a subprogram call and its M99): it sleeps kQuietPauseMs, so the channel's events
  // (Stop, Reset, closing) still run while such a send goes on.
  static constexpr int kQuietLines = 64;
  static constexpr std::int64_t kQuietPauseMs = 20;

  // How long the pump sleeps after leaving `queued` characters in the port.
  std::int64_t refill_wait_ms(int queued) const;

  void prepare_wire_line(const QString& line);
  void add_to_line_model(qsizetype n);

  TransferMode* send_mode_ = nullptr;  // the mode of the send that runs or waits
  bool mode_open_ = false;             // send_mode_ accepted a Send not yet ended for it
  std::array<std::uint8_t, 256> wire_table_{};  // the byte on the wire for each character code
  QByteArray wire_line_;               // the line being transmitted, as it goes on the wire
  int line_pos_ = 0;
  qsizetype room_ = -1;                // what the pump may still add in this wake-up (-1: unknown)
  bool in_line_ = false;
  std::uint64_t pump_timer_ = 0;
  bool pump_scheduled_ = false;
  bool in_pump_ = false;
  QByteArray chunk_;  // characters collected for one write
  int queue_bound_override_ = 0;
  int last_waiting_ = -1;
  int stall_polls_ = 0;
  bool queue_wait_ = false;
  double model_queue_ = 0;  // what a line at the baud rate would still hold
  std::int64_t model_time_ = 0;
  QStringList series_;
  std::unique_ptr<FrameTimer> winsoft_timer_;  // Drip XON indicator
  std::unique_ptr<FrameTimer> repeat_timer_;
  // The end of a send waits for the port's output to drain.
  std::uint64_t drain_timer_ = 0;
  int drain_last_ = -1;
  int drain_stalls_ = 0;
  std::function<void()> drain_then_;
  QString stop_reason_;
  std::int64_t written_while_held_ = 0;
};

}  // namespace lathmere
