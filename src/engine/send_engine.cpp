// The send engine (send_engine.h): Send, the wait for the machine's start signal, the walk
// over the lines and the paced transmission of their characters under flow control.
#include "engine/send_engine.h"

#include "engine/channel_engine.h"
#include "engine/engine_internal.h"
#include "ports/port.h"
#include "ports/port_handshake.h"
#include "ports/timer_service.h"
#include "settings/language.h"
#include "text/char_format.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace lathmere {

SendEngine::SendEngine(ChannelEngine& engine)
    : e_(engine), rec_(engine.context().rec()), clock_(engine.context().clock()), timers_(engine.context().timers()) {
  winsoft_timer_ = std::make_unique<FrameTimer>(timers_, 250, [this] { winsoft_tick(); });
  repeat_timer_ = std::make_unique<FrameTimer>(timers_, 10, [this] { repeat_tick(); });
}

SendEngine::~SendEngine() {
  if (pump_timer_ != 0) timers_.cancel(pump_timer_);
  if (drain_timer_ != 0) timers_.cancel(drain_timer_);
}

bool SendEngine::is_sending_kind_drip() const { return rec_.comm_handshake == kHandshakeDripXon; }

void SendEngine::count_written(qsizetype n) {
  e_.send_bytes_ += n;
  if (!rec_.xon && !is_sending_kind_drip() && rec_.punch_thread_run) written_while_held_ += n;
}

void SendEngine::wake_pump() {
  if (rec_.punch_thread_run) schedule_pump(0);
}

void SendEngine::stop_repeat() { repeat_timer_->stop(); }

void SendEngine::stop_timers() {
  repeat_timer_->stop();
  winsoft_timer_->stop();
}

// ---------------------------------------------------------------- Send button

void SendEngine::send_button() {
  // No mode carries this machine's transfers (binary or Mazatrol without one), or the mode
  // has nothing to send: nothing starts.
  TransferMode* mode = e_.mode_for(rec_);
  if (!mode || !mode->prepare_send(e_.context_)) return;
  // A send still draining its tail is over: this send purges the port.
  cancel_drain();
  e_.send_ended(TransferOutcome::Cancelled, lang(T_SEND_CANCELED));
  send_mode_ = mode;
  e_.send_bytes_ = 0;
  e_.purge_port(true, true);
  rec_.RepeatSend = false;
  repeat_timer_->stop();
  rec_.ok_to_save_settings_flag = false;

  e_.buffer_.set_memo_modified(false);
  rec_.memo_modified = false;
  rec_.end_on_char_flag = false;
  rec_.current_sub_level = 0;
  rec_.trigger_autosave_flag = false;
  e_.set_editor_writable(false);
  e_.buffer_.show_active_line(true);
  e_.receive_.stop_end_of_file_timer();
  rec_.is_doing_binary = false;
  rec_.skip_finish_recieving_flag = true;
  rec_.is_first_line = true;
  rec_.is_last_line = false;
  if (e_.scripts_) e_.scripts_->reset_globals();
  rec_.abort2 = false;
  rec_.end_program_flag = false;
  rec_.global_input_line_number = 1;
  rec_.send_button_flag = true;
  rec_.waiting_for_xon_to_punch = false;
  rec_.SelectStart = e_.select_start_menu_;

  if (!rec_.SendButtonScript.isEmpty() && e_.scripts_) {
    rec_.compiled[3] = e_.scripts_->load(ScriptSlot::SendButton, rec_.SendButtonScript);
    if (rec_.compiled[3]) e_.scripts_->run(ScriptSlot::SendButton);
  }
  if (!rec_.SendLineScript.isEmpty() && !rec_.global_skip_script_load && e_.scripts_)
    rec_.compiled[2] = e_.scripts_->load(ScriptSlot::SendLine, rec_.SendLineScript);

  e_.disable_buttons();

  if (rec_.auto_dnc_flag) {
    if (rec_.WaitForSignalChecked) waiting_for_remote_start();
  } else if (rec_.always_init_comm) {
    e_.close_port();
    // The port rests 250 ms before it is opened again.
    timers_.single_shot(250, [this] {
      const bool tried = !rec_.global_script_file_flag;
      if (tried) e_.prepare_transfer_port();
      if (rec_.WaitForSignalChecked && e_.port_open()) waiting_for_remote_start();
      send_button_finish(tried);
    });
    return;
  } else {
    e_.prepare_transfer_port();
    send_button_finish(true);
    return;
  }
  send_button_finish(false);
}

void SendEngine::send_button_finish(bool open_tried) {
  if (!e_.port_open() && !rec_.punch_thread_run) {
    // The next Send tries again. An open attempt has said why the port is closed.
    rec_.send_button_flag = false;
    rec_.punching = false;
    rec_.waiting_for_xon_to_punch = false;
    rec_.waiting_for_cts_to_punch = false;
    e_.enable_buttons();
    if (!open_tried) e_.comm_ready();
    e_.report_end(TransferKind::Send, TransferOutcome::Failed, rec_.nc_filename, 0, e_.status_text_);
    return;
  }
  e_.transfer_began(TransferKind::Send);
  if (!send_mode_ || !send_mode_->pumped_send()) {
    if (send_mode_) send_mode_->begin_send(e_.context_);
    return;
  }
  if (e_.program_.multi_machine) e_.set_progress(0, true);
  e_.show_pending_note();
  if (rec_.comm_handshake == kHandshakeDripXon && usb_chip_class() == 0) send_button_click();
}

QString SendEngine::send_suffix() const { return send_mode_ ? send_mode_->note_suffix() : QString(); }

void SendEngine::send_button_click() {
  if (rec_.WaitForSignalChecked) e_.set_driver_xon(false);
  start_punch();
}

void SendEngine::waiting_for_remote_start() {
  rec_.punching = true;
  if (rec_.comm_handshake == kHandshakeRtsCts) {
    rec_.xon = false;
    e_.observer_->xon_indicator(e_.machine_, false);
    rec_.waiting_for_xon_to_punch = false;
    rec_.first_punch = true;
    rec_.waiting_for_cts_to_punch = true;
  } else {
    rec_.waiting_for_cts_to_punch = false;
    rec_.waiting_for_xon_to_punch = true;
    if (rec_.comm_handshake == kHandshakeDripXon) e_.drip_xon_wait();
  }
  e_.note(lang(T_WAITING_FOR_REMOTE_START) + send_suffix());
}

void SendEngine::start_sending() { e_.note(lang(T_SENDING_DATA) + send_suffix()); }

void SendEngine::start_punch() {
  // Only a pumped send of the mode chosen at Send starts here.
  if (!send_mode_ || !send_mode_->pumped_send()) return;
  // A send that already runs is not started a second time.
  if (rec_.punch_thread_run) return;
  rec_.exit_loops_flag = false;
  rec_.punching = true;
  if (!rec_.auto_dnc_flag) {
    if (rec_.receiving_flag) e_.receive_ended(TransferOutcome::Cancelled, lang(T_SENDING_DATA));
    rec_.receiving_flag = false;
  }
  int first = 1;
  rec_.global_end_line = send_mode_->open_send(e_.context_, first);
  if (rec_.global_end_line == 0) {
    // Nothing to send (the editor was emptied while the send waited): not sending.
    rec_.punching = false;
    return;
  }
  if (!rec_.BeforeString.isEmpty()) {
    QString error;
    bool ok = true;
    const QString s = translate_control_string(rec_.BeforeString, false, &error, &ok);
    if (ok)
      e_.write_port_string(s);
    else
      e_.note_error(error);
  }
  rec_.global_loop_count = -1;
  rec_.global_number_of_loops = 0;
  rec_.global_line_index = first;
  rec_.global_last_line_counter = 0;
  rec_.abort2 = false;
  stop_reason_.clear();
  rec_.punch_thread_run = true;
  // `serial_send_nc`
  if (rec_.comm_handshake == kHandshakeDripXon && rec_.WaitForSignalChecked && usb_chip_class() != 0 &&
      e_.port_open()) {
    PortSettings s = e_.port_->Settings();
    s.Flow.XOnXOff = XOnXOffMode::InputOutput;
    e_.port_->ApplySettings(s);
  }
  in_line_ = false;
  line_pos_ = 0;
  wire_table_ = wire_table(rec_.punch_format, rec_.trans_chars_out);
  last_waiting_ = -1;
  stall_polls_ = 0;
  queue_wait_ = false;
  model_queue_ = 0;
  model_time_ = clock_.now_ms();
  schedule_pump(0);
}

void SendEngine::stop_send_task() {
  halt_send_task();
  e_.send_ended(TransferOutcome::Cancelled, stop_reason_.isEmpty() ? lang(T_SEND_CANCELED) : stop_reason_);
}

void SendEngine::halt_send_task() {
  rec_.punch_thread_run = false;
  rec_.punching = false;
  if (pump_timer_ != 0) timers_.cancel(pump_timer_);
  pump_timer_ = 0;
  pump_scheduled_ = false;
  cancel_drain();
}

void SendEngine::stop_send_with_message(const QString& reason) {
  rec_.abort2 = true;
  stop_reason_ = reason;
  // Inside a send step the step ends the send when the hook returns; otherwise the pump
  // does at its next character.
  if (!in_pump_ && rec_.punch_thread_run) schedule_pump(0);
}

// A send stopped by a cancel (`abort2`) or by a message of the subprogram and loop hooks.
// What the port still holds goes out first; then, with auto serve, the channel waits for the
// next command, else the buttons come back. The status line keeps the reason.
void SendEngine::end_stopped_send() {
  const QString reason = stop_reason_.isEmpty() ? lang(T_SEND_CANCELED) : stop_reason_;
  in_line_ = false;
  // The lines before the stop were sent: what the pump collected of them goes out.
  flush_chunk();
  stop_send_task();
  stop_reason_.clear();
  e_.set_editor_writable(true);
  e_.note(lang(T_SEND_CANCELED));
  if (reason != lang(T_SEND_CANCELED)) e_.note(reason);
  if (!rec_.auto_dnc_flag || !e_.serve_) {
    e_.enable_buttons();
    return;
  }
  wait_for_drain([this, reason] {
    if (e_.program_.multi_machine) e_.set_progress(0, false);
    e_.serve_reset();
    e_.note(reason);
  });
}

// What the port still has to send of the program: its own count, or the line model's for
// ports that cannot tell.
int SendEngine::tail_waiting() {
  if (!e_.port_open()) return 0;
  return std::max(e_.port_->outputWaiting(), line_model_waiting());
}

void SendEngine::wait_for_drain(std::function<void()> then) {
  cancel_drain();
  drain_then_ = std::move(then);
  drain_last_ = -1;
  drain_stalls_ = 0;
  const auto poll = [this](const auto& self) -> void {
    const int waiting = tail_waiting();
    if (waiting <= 0) {
      drain_timer_ = 0;
      std::function<void()> done = std::move(drain_then_);
      drain_then_ = nullptr;
      if (done) done();
      return;
    }
    // Output held (driver flow control, CTS low): poll less often until it moves again.
    drain_stalls_ = (drain_last_ >= 0 && waiting >= drain_last_) ? std::min(drain_stalls_ + 1, 6) : 0;
    drain_last_ = waiting;
    std::int64_t wait = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(waiting * char_time_ms())));
    if (drain_stalls_ > 0) wait = std::max<std::int64_t>(wait, std::int64_t{4} << drain_stalls_);
    drain_timer_ = timers_.single_shot(wait, [this, self] {
      drain_timer_ = 0;
      self(self);
    });
  };
  poll(poll);
}

void SendEngine::cancel_drain() {
  if (drain_timer_ != 0) timers_.cancel(drain_timer_);
  drain_timer_ = 0;
  drain_then_ = nullptr;
}


// ---------------------------------------------------------------- the pump

double SendEngine::char_time_ms() const {
  if (!e_.port_) return 1.0;
  const PortSettings& s = e_.port_->Settings();
  return s.BaudRate > 0 ? bits_per_character(s) * 1000.0 / s.BaudRate : 1.0;
}

// What a line at the port's baud rate would still hold of what the pump wrote. Ports
// that cannot tell what is still queued (pseudo-terminals, network device servers with
// buffers of their own) are paced at the line's rate by it.
int SendEngine::line_model_waiting() {
  const std::int64_t now = clock_.now_ms();
  model_queue_ = std::max(0.0, model_queue_ - static_cast<double>(now - model_time_) / char_time_ms());
  model_time_ = now;
  return static_cast<int>(std::ceil(model_queue_));
}

int SendEngine::queue_bound() const {
  if (queue_bound_override_ > 0) return queue_bound_override_;
  // The machine's queue time (SendQueueMs, 2 ms unless set) in characters, at least 16
  // and at most the 2048 bytes of a classic port's output buffer. This is also the most a
  // machine's XOFF can still find queued: by default 16 characters at 9600 baud, 24 at
  // 115200 (with 50 ms: 48 and 576).
  const int by_time = static_cast<int>(std::ceil(rec_.send_queue_ms / char_time_ms()));
  return std::clamp(by_time, kQueueMin, kQueueMax);
}

std::int64_t SendEngine::refill_wait_ms(int queued) const {
  // Sleep until kSlackMs of line time is left, but at least until half of the queue has
  // gone: a wake-up may then come that late before the line runs dry, and a short queue
  // (slow lines, a small SendQueueMs) is not refilled after every few characters.
  const double left_ms = queued * char_time_ms();
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::floor(std::max(left_ms - kSlackMs, left_ms / 2))));
}

void SendEngine::schedule_pump(std::int64_t delay_ms) {
  if (!rec_.punch_thread_run) return;
  if (pump_scheduled_) {
    if (delay_ms > 0) return;
    // An earlier wake-up replaces a later one.
    timers_.cancel(pump_timer_);
  }
  pump_scheduled_ = true;
  pump_timer_ = timers_.single_shot(delay_ms, [this] {
    pump_scheduled_ = false;
    pump_timer_ = 0;
    pump();
  });
}

void SendEngine::flush_chunk() {
  if (chunk_.isEmpty()) return;
  count_written(chunk_.size());
  if (e_.port_ && e_.port_->Active()) e_.port_->WriteAnsiString(chunk_);
  add_to_line_model(chunk_.size());
  chunk_.resize(0);  // keeps its capacity for the next wake-up
}

void SendEngine::add_to_line_model(qsizetype n) {
  line_model_waiting();  // brought up to now first
  model_queue_ += static_cast<double>(n);
}

void SendEngine::port_written(qsizetype n) {
  add_to_line_model(n);
  if (room_ > 0) room_ = std::max<qsizetype>(0, room_ - n);
}

void SendEngine::prepare_wire_line(const QString& line) {
  wire_line_.resize(line.size());
  char* out = wire_line_.data();
  const ushort* in = line.utf16();
  for (qsizetype i = 0; i < line.size(); ++i) out[i] = static_cast<char>(wire_table_[in[i] & 0xFF]);
}

// The pump: what may go out now goes out in one write. Its cost is per wake-up, not per
// character: each line was translated once when it was read, the port is asked for its
// queue once per wake-up, and the next wake-up comes when most of the queue has gone
// (refill_wait_ms).
void SendEngine::pump() {
  if (in_pump_) return;
  in_pump_ = true;
  const bool drip = is_sending_kind_drip();
  const int bound = queue_bound();
  room_ = -1;  // unknown until the port is asked
  int quiet_lines = 0;  // lines read since a character was last taken
  while (rec_.punch_thread_run) {
    if (!in_line_) {
      if (quiet_lines > std::max(0, rec_.global_end_line) + kQuietLines) {
        schedule_pump(kQuietPauseMs);
        break;
      }
      ++quiet_lines;
      if (!loop_step()) break;
      continue;
    }
    if (line_pos_ >= wire_line_.size()) {
      in_line_ = false;
      after_line_sent();
      continue;
    }
    // Character transmission.
    if (rec_.exit_loops_flag) {
      stop_send_task();
      break;
    }
    if (rec_.abort2) {
      if (!stop_reason_.isEmpty()) {
        end_stopped_send();
        break;
      }
      // What was collected before the cancel counts as sent (lines a filter let through).
      flush_chunk();
      e_.note(lang(T_SEND_CANCELED));
      stop_send_task();
      e_.enable_buttons();
      break;
    }
    if (!drip && !rec_.xon) break;  // held: an XON, CTS or a cancel wakes the pump
    if (!e_.port_open()) {
      // The port went away: the error handler has ended the send.
      e_.send_ended(TransferOutcome::Failed, lang(T_NOT_CONNECTED));
      stop_send_task();
      break;
    }
    if (room_ <= 0) {
      flush_chunk();
      if (!rec_.punch_thread_run) break;
      if (room_ < 0) {
        // The one look at the port in this wake-up. Nothing else writes to the port while
        // the pump runs (a line's filters write through the engine, which counts it), and
        // the queue only shrinks, so what is left of the room stays on the safe side.
        const int in_port = e_.port_->outputWaiting();
        if (queue_wait_) {
          // Woken after waiting for the queue and it is still as full as we left it: the
          // output is held (driver flow control), so look less often.
          queue_wait_ = false;
          stall_polls_ = (in_port > 0 && in_port >= last_waiting_) ? std::min(stall_polls_ + 1, 6) : 0;
        }
        last_waiting_ = in_port;
        room_ = bound - std::max(in_port, line_model_waiting());
      }
      if (room_ <= 0) {
        // Full: sleep while the line puts most of it out.
        std::int64_t wait = refill_wait_ms(bound - static_cast<int>(room_));
        if (stall_polls_ > 0) wait = std::max<std::int64_t>(wait, std::int64_t{1} << stall_polls_);
        queue_wait_ = true;
        schedule_pump(wait);
        break;
      }
    }
    qsizetype take = std::min<qsizetype>(room_, wire_line_.size() - line_pos_);
    if (rec_.punch_wait > 0) take = 1;
    chunk_.append(wire_line_.constData() + line_pos_, take);
    quiet_lines = 0;
    room_ -= take;
    last_waiting_ += static_cast<int>(take);
    line_pos_ += static_cast<int>(take);
    if (drip) {
      winsoft_timer_->start();
      if (!rec_.winsoft_xon_flag) {
        e_.set_xon_indicator(true);
        rec_.winsoft_xon_flag = true;
      }
      // "Sending Data" from the third character of the first line.
      if (line_pos_ > 2 && rec_.waiting_for_xon_to_punch) {
        rec_.waiting_for_xon_to_punch = false;
        start_sending();
      }
    }
    if (rec_.punch_wait > 0) {
      flush_chunk();
      schedule_pump(rec_.punch_wait);
      break;
    }
  }
  flush_chunk();
  room_ = -1;
  in_pump_ = false;
}

// One step of the send task (`LoopTimerTimer`): reads and prepares the next line.
// False when the task ended.
bool SendEngine::loop_step() {
  if ((!rec_.punching && !rec_.auto_dnc_flag) || rec_.abort2) {
    stop_send_task();
    return false;
  }
  QString line;
  switch (send_mode_ ? send_mode_->next_line(e_.context_, line) : LineStep::End) {
    case LineStep::Line:
      break;
    case LineStep::Skip:
      after_line_sent();
      return rec_.punch_thread_run;
    case LineStep::Stop:
      end_stopped_send();
      return false;
    case LineStep::End:
      halt_send_task();
      end_punch();
      return false;
  }
  prepare_wire_line(line);
  line_pos_ = 0;
  in_line_ = true;
  return true;
}

void SendEngine::after_line_sent() {
  rec_.is_first_line = false;
  if (rec_.exit_loops_flag) return;
  ++rec_.global_line_index;
  if (rec_.global_line_index > rec_.global_end_line) {
    // The task ends here; end_punch may start the next send (series, auto serve).
    rec_.punch_thread_run = false;
    if (pump_timer_ != 0) timers_.cancel(pump_timer_);
    pump_timer_ = 0;
    pump_scheduled_ = false;
    end_punch();
  }
}

void SendEngine::end_punch() {
  flush_chunk();
  line_model_waiting();
  if (rec_.punching && !rec_.AfterString.isEmpty()) {
    QString error;
    bool ok = true;
    const QString s = translate_control_string(rec_.AfterString, false, &error, &ok);
    if (ok) {
      e_.write_port_string(s);
    } else {
      e_.note_error(error);
    }
  }
  if (rec_.SendChar20) e_.write_port_byte(20);
  e_.set_progress(0, e_.program_.multi_machine);
  // The send is finished when the port has sent its tail: the program's last characters,
  // the after-string and character 20. A Receive pressed at "Finished Sending" (as auto serve
  // does) purges the port and would cut them off.
  wait_for_drain([this] { finished_sending(); });
}

void SendEngine::finished_sending() {
  cancel_drain();
  rec_.punching = false;
  e_.set_editor_writable(true);
  const QString suffix = send_suffix();
  if (!suffix.isEmpty())
    e_.note(lang(T_FINISHED_SENDING) + suffix);
  else if (rec_.abort2)
    e_.note(lang(T_SEND_CANCELED));
  else
    e_.note(lang(T_FINISHED_SENDING));
  e_.send_ended(suffix.isEmpty() && rec_.abort2 ? TransferOutcome::Cancelled : TransferOutcome::Finished, e_.status_text_);
  if (send_mode_) send_mode_->send_ended(e_.context_);
  if (!(rec_.comm_handshake == kHandshakeRtsCts && rec_.auto_dnc_flag)) e_.enable_buttons();
  if (rec_.auto_dnc_flag) e_.serve_reset();
  rec_.ok_to_save_settings_flag = true;
  if (rec_.global_script_file_flag) {
    --rec_.global_script_file_counter;
    if (rec_.global_script_file_counter > 0 && rec_.global_script_file_counter - 1 < series_.size()) {
      e_.load_file_into_editor(series_.at(rec_.global_script_file_counter - 1));
      send_button();
      return;
    }
    if (rec_.global_script_file_counter < 1) {
      rec_.global_script_file_flag = false;
      series_.clear();
    }
  }
  if (e_.program_.multi_machine) e_.set_progress(0, false);
  e_.program_.set_remote_request(false);
  if (rec_.RepeatSend) repeat_timer_->start();
}

void SendEngine::set_file_series(const QStringList& files) {
  series_ = files;
  rec_.global_script_file_counter = static_cast<int>(files.size());
  rec_.global_script_file_flag = !files.isEmpty();
}

void SendEngine::repeat_tick() {
  // Reset purges the port: let the end of the program leave the port first.
  if (e_.port_open() && e_.port_->outputWaiting() > 0) return;
  repeat_timer_->stop();
  e_.reset_button_click();
  send_button();
}

void SendEngine::winsoft_tick() {
  winsoft_timer_->stop();
  if (rec_.winsoft_xon_flag) {
    e_.set_xon_indicator(false);
    rec_.winsoft_xon_flag = false;
  }
}

// CTS changes (`VaComm1Cts`).
void SendEngine::on_cts(bool cts) {
  if (rec_.comm_handshake != kHandshakeRtsCts) return;
  e_.set_xon_indicator(cts);
  if (rec_.waiting_for_cts_to_punch && cts) {
    rec_.waiting_for_cts_to_punch = false;
    start_sending();
    rec_.punching = true;
    start_punch();
  }
  if (cts && rec_.punch_thread_run) schedule_pump(0);
}

// ---------------------------------------------------------------- lines

QString SendEngine::prepare_send_line(const QString& input) const {
  QString line = remove_strip_chars(input, rec_.translated_strip_chars_string);
  if (rec_.StripComments && !rec_.StartCommentChar.isEmpty()) {
    const qsizetype start = line.indexOf(rec_.StartCommentChar);
    if (start >= 0) {
      if (rec_.EndCommentChar.isEmpty()) {
        line.truncate(start);
        if (line.isEmpty()) return QString();
      } else {
        const qsizetype end = line.indexOf(rec_.EndCommentChar);
        if (end >= 0 && end >= start) {
          line.remove(start, end - start + rec_.EndCommentChar.size());
          if (line.isEmpty()) return QString();
        }
      }
    }
  }
  const qsizetype dollar = line.indexOf(QLatin1Char('$'));
  const qsizetype percent = line.indexOf(QLatin1Char('%'));
  if (dollar >= 0 && percent >= 0 && dollar < percent) line.insert(percent, QString(8, QChar(0)));
  while (!line.isEmpty() && (line.back() == QLatin1Char('\r') || line.back() == QLatin1Char('\n'))) line.chop(1);
  return line + eob_text(rec_.EOB_type, rec_.punch_format);
}

double SendEngine::Item(int index, const QString& line1) {
  QString text = line1 + QLatin1Char(',');
  text.remove(QLatin1Char(' '));
  if (text.count(QLatin1Char(',')) >= 23) return 0;
  const QStringList fields = text.split(QLatin1Char(','));
  // The last element follows the appended comma and is not a field.
  if (index < 1 || index > fields.size() - 1) return 0;
  const QString f = fields.at(index - 1);
  if (f.isEmpty()) return 0;
  static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
  if (!number.match(f).hasMatch()) return 0;
  return f.toDouble();
}

// A line sent outside the editor walk (scripts, subprogram files, an external editor).
QString SendEngine::prepare_outside_line(const QString& input) {
  QString s = input;
  if (!rec_.global_skip_basic_flag && !rec_.SendLineScript.isEmpty()) {
    rec_.global_basic_line = s;
    if (rec_.compiled[2] && e_.scripts_) e_.scripts_->run(ScriptSlot::SendLine);
    s = rec_.global_basic_line;
    if (s.isEmpty() && rec_.StripBlankLines) return {};
  }
  return prepare_send_line(remove_strip_chars(s, rec_.translated_strip_chars_string));
}

int SendEngine::punch_line_main(const QString& input) {
  // `punch_line_chars`
  const QString prepared = prepare_outside_line(input);
  rec_.is_first_line = false;
  if (prepared.isEmpty()) return 0;
  ++rec_.xon_counter;
  if (rec_.xon_counter == 2) start_sending();
  const auto cancelled = [this](int& result) {
    if (rec_.exit_loops_flag) {
      result = 0;
      return true;
    }
    if (rec_.abort2) {
      e_.note(lang(T_SEND_CANCELED));
      e_.enable_buttons();
      stop_send_task();
      result = 1;
      return true;
    }
    return false;
  };
  for (QChar c : prepared) {
    int result = 0;
    if (cancelled(result)) return result;
    if (rec_.comm_handshake == kHandshakeRtsCts) e_.read_cts();
    while (!rec_.xon || (e_.port_open() && e_.port_->outputWaiting() >= queue_bound())) {
      if (!e_.event_pump_ || !e_.port_open()) return 0;
      e_.event_pump_();
      if (rec_.comm_handshake == kHandshakeRtsCts) e_.read_cts();
      if (cancelled(result)) return result == 1 ? 0 : result;
    }
    e_.write_port_byte(c.unicode());
    if (rec_.punch_wait > 0 && e_.event_pump_) {
      const std::int64_t until = clock_.now_ms() + rec_.punch_wait;
      while (clock_.now_ms() < until) e_.event_pump_();
    }
  }
  return 0;
}

}  // namespace lathmere
