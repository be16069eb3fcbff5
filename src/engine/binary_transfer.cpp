/*
 * Sends and receives files as raw bytes over the channel's port. send_file and receive_file set a
 * pending path only for the duration of the engine's send or receive button, and prepare_send and
 * begin_receive take it from there. Sending is paced by timers: send_step writes as much as the
 * port's queue bound allows, then drain_step waits until the port is empty before end_send.
 * Receiving writes each arrival to capture_ and ends after idle_ms_ without a byte, or on Stop;
 * end_send and end_receive put back the port settings and handshake saved earlier.
 */
#include "engine/binary_transfer.h"

#include "engine/channel_engine.h"
#include "engine/engine_context.h"
#include "settings/language.h"
#include "settings/machine_settings.h"
#include "text/char_format.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace lathmere {

namespace {
constexpr int kReportStep = 500;
// A reception waits for at least two seconds of silence, even when AutoReceiveSeconds is 0 or 1.
constexpr std::int64_t kMinIdleMs = 2000;
// The next write is scheduled this much before the port would run empty, but never sooner than
// half the remaining time.
constexpr double kSlackMs = 20.0;

QString bytes_text(LangKey key, std::int64_t n) {
  return lang(key) + QLatin1Char(' ') + QString::number(n) + QStringLiteral(" Bytes");
}
}  // namespace

BinaryTransfer::~BinaryTransfer() { cancel_timers(); }

bool BinaryTransfer::carries(const MachineSettingsRecord& r) const { return r.file_type == kFileBinary; }

void BinaryTransfer::send_file(ChannelEngine& e, const QString& path) {
  // pending_send_ is set only around send_button and cleared after it, so prepare_send sees a path
  // only when reached during that call; otherwise it reports no file selected.
  if (busy()) return;
  pending_send_ = path;
  e.send_button();
  pending_send_.clear();
}

void BinaryTransfer::receive_file(ChannelEngine& e, const QString& path) {
  if (busy()) return;
  pending_receive_ = path;
  e.receive_button();
  pending_receive_.clear();
}

void BinaryTransfer::reset_counts() {
  ProgramState& p = cx_->program();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.transfer_char_count = 0;
  p.reported_char_count = 0;
  count_ = 0;
}

void BinaryTransfer::cancel_timers() {
  if (!cx_) return;
  for (TimerId* id : {&step_timer_, &idle_timer_})
    if (*id != 0) cx_->timers().cancel(std::exchange(*id, 0));
}

void BinaryTransfer::schedule(TimerId& id, std::int64_t ms, void (BinaryTransfer::*fn)()) {
  if (id != 0) cx_->timers().cancel(id);
  // The callback zeroes the id before calling fn, so fn can schedule the same timer again without
  // cancelling itself.
  id = cx_->timers().single_shot(ms, [this, &id, fn] {
    id = 0;
    (this->*fn)();
  });
}

double BinaryTransfer::char_ms() const {
  const Port* port = cx_ ? cx_->port() : nullptr;
  // Without a port or a baud rate, one millisecond per character is assumed; at 9600 baud with 10
  // bits per character the result is 10000 / 9600, about 1.04 ms.
  if (!port || port->Settings().BaudRate <= 0) return 1.0;
  return bits_per_character(port->Settings()) * 1000.0 / port->Settings().BaudRate;
}

// What a line at the port's rate would still hold of what was written: the pace for ports
// that cannot say what they hold (pseudo-terminals, device servers).
int BinaryTransfer::model_waiting() {
  const std::int64_t now = cx_->clock().now_ms();
  // The modelled queue drains by elapsed time over char_ms: 50 bytes written 26 ms ago at 1.04 ms
  // each leaves 25.
  model_queue_ = std::max(0.0, model_queue_ - static_cast<double>(now - model_time_) / char_ms());
  model_time_ = now;
  return static_cast<int>(std::ceil(model_queue_));
}

bool BinaryTransfer::set_up_port(EngineContext& cx) {
  MachineSettingsRecord& r = cx.rec();
  ChannelEngine& e = cx.engine();
  Port* port = cx.port();
  // The settings are saved before the engine reconfigures the port so restore_port can put them
  // back; only the device name is taken afterwards.
  if (port) saved_port_ = port->Settings();
  // The previous handshake was saved by prepare_send or prepare_receive and comes back in
  // restore_port.
  r.comm_handshake = kHandshakeNone;
  e.prepare_transfer_port();
  if (!e.port_open()) return false;
  saved_port_.DeviceName = port->Settings().DeviceName;
  return true;
}

void BinaryTransfer::restore_port(EngineContext& cx) {
  cx.rec().comm_handshake = saved_handshake_;
  if (Port* port = cx.port(); port && port->Active()) port->ApplySettings(saved_port_);
}

namespace {
void eight_n_one(Port& port) {
  PortSettings s = port.Settings();
  s.Parity = PortParity::None;
  s.DataBits = 8;
  s.StopBits = 1;
  port.ApplySettings(s);
  port.SetDTR();
}
}  // namespace

// ---------------------------------------------------------------- send

bool BinaryTransfer::prepare_send(EngineContext& cx) {
  ChannelEngine& e = cx.engine();
  const QString name = std::exchange(pending_send_, QString());
  if (name.isEmpty()) {
    e.stop_button();
    e.show_program_message(lang(T_NO_FILE_SELECTED), QString(), 0);
    return false;
  }
  if (!QFileInfo(name).isFile()) {
    e.show_program_message(QStringLiteral("File Not Found"), name, 0);
    return false;
  }
  source_.close();
  source_.setFileName(name);
  // A failed open is tried once more before it is reported.
  if (!source_.open(QIODevice::ReadOnly) && !source_.open(QIODevice::ReadOnly)) {
    e.show_program_message(lang(T_CANNOT_OPEN_FILE), name, 0);
    e.stop_button();
    return false;
  }
  source_size_ = source_.size();
  saved_handshake_ = cx.rec().comm_handshake;
  e.set_and_display_filename(name);
  return true;
}

void BinaryTransfer::begin_send(EngineContext& cx) {
  cx_ = &cx;
  MachineSettingsRecord& r = cx.rec();
  ChannelEngine& e = cx.engine();
  state_ = State::Sending;
  r.is_doing_binary = true;
  reset_counts();
  r.direct_file = false;
  e.disable_buttons();
  if (!set_up_port(cx)) {
    end_send(false, TransferOutcome::Failed, e.status_text(), false);
    return;
  }
  e.note(QStringLiteral("Sending File"));
  eight_n_one(*cx.port());
  const bool multi = [&] {
    std::lock_guard<std::mutex> lock(cx.program().mutex);
    return cx.program().multi_machine;
  }();
  cx.set_progress(0, multi);
  r.binary_abort = false;
  r.punching = true;
  // The Other format's table is for a program's characters: binary data bypasses it.
  TransArray identity{};
  for (int i = 0; i < 256; ++i) identity[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // Every other format's wire table is applied to the bytes; the Other format gets the identity
  // table, so each byte goes out unchanged.
  table_ = r.punch_format == kFormatOther ? identity : wire_table(r.punch_format, r.trans_chars_out);
  model_queue_ = 0;
  model_time_ = cx.clock().now_ms();
  schedule(step_timer_, 0, &BinaryTransfer::send_step);
}

void BinaryTransfer::send_step() {
  EngineContext& cx = *cx_;
  MachineSettingsRecord& r = cx.rec();
  Port* port = cx.port();
  if (!port || !port->Active()) {
    end_send(false, TransferOutcome::Failed, lang(T_NOT_CONNECTED), false);
    return;
  }
  qsizetype want = 1;
  int waiting = 0;
  // With punch_wait set, one byte is written per step at that interval; otherwise a step fills the
  // port up to queue_bound.
  if (r.punch_wait <= 0) {
    // The larger of the port's own count and the modelled queue is used, so a port that reports
    // nothing waiting is still paced.
    waiting = std::max(port->outputWaiting(), model_waiting());
    want = cx.engine().queue_bound() - waiting;
    if (want <= 0) {
      // Sleeps until about kSlackMs before the queue runs empty, at least half the remaining time:
      // 100 bytes at 1.04 ms is 104 ms, so the step comes after 84 ms.
      const double left = waiting * char_ms();
      schedule(step_timer_, std::max<std::int64_t>(1, static_cast<std::int64_t>(std::max(left - kSlackMs, left / 2))),
               &BinaryTransfer::send_step);
      return;
    }
  }
  chunk_.resize(want);
  const qint64 n = source_.read(chunk_.data(), want);
  if (n < 0) {
    const QString error = source_.fileName() + QStringLiteral(": ") + source_.errorString();
    cx.note(error);
    end_send(false, TransferOutcome::Failed, error, false);
    return;
  }
  // End of file: every byte has been written, but the port may still hold some of them.
  if (n == 0) {
    state_ = State::Draining;
    drain_step();
    return;
  }
  // chunk_ is shrunk to n so only the bytes read are translated and written.
  chunk_.resize(n);
  for (char& c : chunk_) c = static_cast<char>(table_[static_cast<unsigned char>(c)]);
  port->WriteAnsiString(chunk_);
  // The model is brought up to now before n is added, so time that passed before these bytes were
  // written does not drain them.
  model_waiting();
  model_queue_ += static_cast<double>(n);
  count_ += n;
  cx.sent_to_port(chunk_.constData(), n);
  std::int64_t reported = 0;
  if (cx.program().count_transfer(n, kReportStep, &reported)) {
    cx.note(bytes_text(T_SENT, reported));
    // The percentage is set only for multi-machine runs, and only with a nonzero file size to
    // divide by.
    if (source_size_ > 0 && cx.program().multi_machine)
      cx.set_progress(static_cast<int>(count_ * 100 / source_size_), true);
  }
  if (r.punch_wait > 0) {
    schedule(step_timer_, r.punch_wait, &BinaryTransfer::send_step);
    return;
  }
  // The next step waits for what was already queued plus this chunk, less the slack.
  const double left = (waiting + n) * char_ms();
  schedule(step_timer_, std::max<std::int64_t>(1, static_cast<std::int64_t>(std::max(left - kSlackMs, left / 2))),
           &BinaryTransfer::send_step);
}

// The end of the file: finished once the port has put out what it holds, so a Receive
// pressed at "Finished Sending" does not cut the tail off.
void BinaryTransfer::drain_step() {
  Port* port = cx_->port();
  const int waiting = port && port->Active() ? std::max(port->outputWaiting(), model_waiting()) : 0;
  if (waiting > 0) {
    // Rounded up so the wait covers at least the time to put out what the port holds.
    schedule(step_timer_, std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(waiting * char_ms()))),
             &BinaryTransfer::drain_step);
    return;
  }
  end_send(true, TransferOutcome::Finished, QString(), false);
}

void BinaryTransfer::end_send(bool complete, TransferOutcome outcome, const QString& detail, bool from_stop) {
  EngineContext& cx = *cx_;
  MachineSettingsRecord& r = cx.rec();
  // The timers are cancelled first, so no step or idle end runs after the state is reset.
  cancel_timers();
  state_ = State::Idle;
  source_.close();
  restore_port(cx);
  // The Clear button's stop: buttons back (Stop itself is doing it when it called here).
  if (!from_stop) cx.engine().stop_button();
  if (complete) cx.note(bytes_text(T_FINISHED_SENDING, count_));
  r.punching = false;
  r.is_doing_binary = false;
  cx.transfer_ended(TransferKind::Send, outcome, detail.isEmpty() ? cx.engine().status_text() : detail);
}

// The line-based send path is not used by this mode: zero lines, and next_line ends at once.
int BinaryTransfer::open_send(EngineContext&, int& first) {
  first = 1;
  return 0;
}

LineStep BinaryTransfer::next_line(EngineContext&, QString&) { return LineStep::End; }

// ---------------------------------------------------------------- receive

bool BinaryTransfer::prepare_receive(EngineContext& cx) {
  saved_handshake_ = cx.rec().comm_handshake;
  saved_after_receive_timer_ = cx.rec().AfterReceiveTimer;
  return true;
}

bool BinaryTransfer::begin_receive(EngineContext& cx) {
  cx_ = &cx;
  MachineSettingsRecord& r = cx.rec();
  ChannelEngine& e = cx.engine();
  r.direct_file = false;
  QString name = std::exchange(pending_receive_, QString());
  // With no path from receive_file, a pending remote request supplies global_filename and is
  // cleared.
  if (name.isEmpty() && cx.program().remote_request()) {
    cx.program().set_remote_request(false);
    name = r.global_filename;
  }
  if (name.isEmpty()) {
    e.show_program_message(lang(T_NO_FILE_SELECTED), QString(), 0);
    e.enable_buttons();
    // Returns true even when nothing starts; the problem is shown as a program message and the
    // buttons are enabled again.
    return true;
  }
  r.is_doing_binary = false;
  reset_counts();
  e.set_and_display_filename(name);
  QString error;
  if (!capture_.open(name, &error) && !capture_.open(name, &error)) {
    e.show_program_message(lang(T_CANNOT_CREATE_FILE), name, 0);
    r.direct_file = false;
    e.enable_buttons();
    return true;
  }
  // AutoReceiveSeconds 5 gives 5000 ms of silence; 1 gives the 2000 ms minimum.
  idle_ms_ = std::max<std::int64_t>(static_cast<std::int64_t>(r.AutoReceiveSeconds) * 1000, kMinIdleMs);
  e.disable_buttons();
  if (!set_up_port(cx)) {
    // A port that cannot be set up abandons the capture file already opened and puts back the
    // handshake and AfterReceiveTimer.
    capture_.abandon();
    restore_port(cx);
    r.AfterReceiveTimer = saved_after_receive_timer_;
    e.enable_buttons();
    return true;
  }
  e.note(QStringLiteral("Receiving Binary File"));
  eight_n_one(*cx.port());
  e.note(lang(T_WAITING_FOR_DATA));
  r.is_doing_binary = true;
  r.binary_abort = false;
  // Forced on for the reception and set back from saved_after_receive_timer_ in end_receive.
  r.AfterReceiveTimer = true;
  cx.set_progress(0, false);
  got_data_ = false;
  state_ = State::Receiving;
  cx.transfer_started(TransferKind::Receive);
  // Whatever the port already holds is read at once rather than at its next input.
  take_port_input(cx);
  return true;
}

bool BinaryTransfer::take_port_input(EngineContext& cx) {
  Port* port = cx.port();
  if (!port) return true;
  if (state_ != State::Receiving) {
    // No binary reception runs: what arrives is not kept for a later one.
    port->PurgeInput();
    return true;
  }
  const QByteArray bytes = port->ReadBytes();
  if (bytes.isEmpty()) return true;
  if (!got_data_) {
    got_data_ = true;
    cx.note(lang(T_START_RECEIVING));
  }
  if (idle_timer_ != 0) cx.timers().cancel(std::exchange(idle_timer_, 0));
  QString error;
  // A write error ends the reception as failed; end_receive then abandons the capture and names
  // where it was kept, if anywhere.
  if (!capture_.write(bytes.constData(), bytes.size(), &error)) {
    end_receive(TransferOutcome::Failed, error);
    return true;
  }
  count_ += bytes.size();
  cx.count_transfer_bytes(TransferKind::Receive, bytes.size());
  std::int64_t reported = 0;
  if (cx.program().count_transfer(bytes.size(), kReportStep, &reported)) cx.note(bytes_text(T_RECEIVED, reported));
  // The idle time counts from the last byte.
  schedule(idle_timer_, idle_ms_, &BinaryTransfer::idle_end);
  return true;
}

void BinaryTransfer::take_line(EngineContext&, const QString&) {}

void BinaryTransfer::idle_end() { end_receive(TransferOutcome::Finished, QString()); }

void BinaryTransfer::end_receive(TransferOutcome outcome, const QString& error) {
  EngineContext& cx = *cx_;
  MachineSettingsRecord& r = cx.rec();
  cancel_timers();
  state_ = State::Idle;
  r.is_doing_binary = false;
  // A non-empty error abandons the capture; otherwise it is committed.
  QString failure = error;
  if (!failure.isEmpty()) {
    const QString kept = capture_.abandon();
    if (!kept.isEmpty()) failure += QStringLiteral("; kept as ") + kept;
  } else {
    // Target, hash and line count are taken before commit and passed on only when it succeeds.
    const QString target = capture_.target();
    const QString sha256 = capture_.sha256();
    const std::int64_t lines = capture_.lines();
    // A failed commit leaves its message in failure, which both the note and the final outcome
    // use.
    if (capture_.commit(&failure))
      cx.received_into_file(target, sha256, lines);
    else
      outcome = TransferOutcome::Failed;
  }
  restore_port(cx);
  r.AfterReceiveTimer = saved_after_receive_timer_;
  if (failure.isEmpty())
    cx.note(bytes_text(T_FINISHED_RECEIVING, count_));
  else
    cx.note(failure);
  r.direct_file = false;
  cx.engine().enable_buttons();
  cx.transfer_ended(TransferKind::Receive, failure.isEmpty() ? outcome : TransferOutcome::Failed,
                    cx.engine().status_text());
}

void BinaryTransfer::stop(EngineContext& cx) {
  cx.rec().binary_abort = true;
  switch (state_) {
    case State::Idle:
      return;
    case State::Sending:
    case State::Draining:
      // from_stop keeps end_send from pressing Stop a second time.
      end_send(false, TransferOutcome::Cancelled, lang(T_SEND_CANCELED), true);
      return;
    case State::Receiving:
      // Stop ends a binary reception: what arrived is the file.
      end_receive(TransferOutcome::Cancelled, QString());
      return;
  }
}

}  // namespace lathmere
