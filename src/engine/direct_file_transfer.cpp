#include "engine/direct_file_transfer.h"

#include "engine/channel_engine.h"
#include "engine/engine_context.h"
#include "settings/language.h"
#include "settings/machine_settings.h"
#include "text/char_format.h"

#include <mutex>

namespace lathmere {

namespace {
constexpr int kSentStep = 2000;
constexpr int kReceivedStep = 500;
// The direct file's lines are not numbered: the walk never ends by a line count.
constexpr int kLineCount = 2000000;

void reset_counts(ProgramState& p) {
  std::lock_guard<std::mutex> lock(p.mutex);
  p.transfer_char_count = 0;
  p.reported_char_count = 0;
}

QString chars_text(LangKey key, std::int64_t n) {
  return lang(key) + QLatin1Char(' ') + QString::number(n) + QLatin1Char(' ') + lang(T_CHARS);
}
}  // namespace

bool DirectFileTransfer::carries(const MachineSettingsRecord& r) const { return r.direct_file; }

bool DirectFileTransfer::auto_serve_off(ChannelEngine& e) {
  if (!e.rec().auto_dnc_flag) return true;
  const int answer = e.show_program_message(lang(T_MUST_TURN_OFF_AUTOSERVE_TO_LOAD_FILE),
                                            QLatin1Char('\n') + lang(T_DO_YOU_WANT_TO_TURN_IT_OFF), 1);
  if (answer != 6) return false;
  e.context().rec().auto_dnc_flag = false;
  e.stop_button();
  return true;
}

// ---------------------------------------------------------------- send

void DirectFileTransfer::send_text(ChannelEngine& e, const QString& path) {
  EngineContext& cx = e.context();
  MachineSettingsRecord& r = cx.rec();
  if (r.file_type != kFileNormal) {
    e.show_program_message(QStringLiteral("Direct File must use Normal Mode"), QString(), 0);
    return;
  }
  if (r.direct_file) close_send_file(cx);
  if (!auto_serve_off(e)) return;
  if (path.isEmpty()) {
    e.note(lang(T_NO_FILE_SELECTED));
    return;
  }
  reset_counts(cx.program());
  source_.close();
  source_.setFileName(path);
  if (!source_.open(QIODevice::ReadOnly)) {
    e.show_program_message(lang(T_CANNOT_OPEN_FILE), path, 0);
    return;
  }
  // The editor is emptied for the file: unsaved text is kept first (or the command ends).
  if (e.check_if_file_saved() == 2) {
    source_.close();
    return;
  }
  e.buffer().clear_editor();
  r.memo_modified = false;
  e.set_and_display_filename(path);
  r.direct_file = true;
  r.skip_finish_recieving_flag = true;
  sending_ = true;
  percent_ = -1;
  if (!r.WaitForSignalChecked) e.note(lang(T_SENDING_DATA) + note_suffix());
  accepted_ = false;
  e.send_button();
  // Send did not take the file (a transfer that must not be disturbed runs); once taken,
  // the send's end closes it.
  if (sending_ && !accepted_) close_send_file(cx);
}

bool DirectFileTransfer::prepare_send(EngineContext&) {
  accepted_ = sending_ && source_.isOpen();
  return accepted_;
}

int DirectFileTransfer::open_send(EngineContext&, int& first) {
  first = 1;
  return sending_ ? kLineCount : 0;
}

// The next line of the file, without its line end; *whole is false for a piece of a line
// longer than kMaxPiece (the rest follows). False at the end of the file or on an error
// (noted).
bool DirectFileTransfer::read_line(EngineContext& cx, QString& line, bool* whole) {
  piece_.resize(kMaxPiece + 1);
  const qint64 n = source_.readLine(piece_.data(), piece_.size());
  if (n <= 0) {
    if (!source_.atEnd() && source_.error() != QFileDevice::NoError)
      cx.note(source_.fileName() + QStringLiteral(": ") + source_.errorString());
    return false;
  }
  qint64 len = n;
  *whole = piece_[len - 1] == '\n' || source_.atEnd();
  if (len > 0 && piece_[len - 1] == '\n') --len;
  if (len > 0 && piece_[len - 1] == '\r') --len;
  line = QString::fromLatin1(piece_.constData(), len);
  return true;
}

LineStep DirectFileTransfer::next_line(EngineContext& cx, QString& line) {
  MachineSettingsRecord& r = cx.rec();
  r.global_line_index = 1;
  bool whole = true;
  if (!sending_ || !read_line(cx, line, &whole)) return LineStep::End;
  if (whole) line += eob_text(r.EOB_type, r.punch_format);
  std::int64_t count = 0;
  if (cx.program().count_transfer(line.size(), kSentStep, &count)) cx.note(chars_text(T_SENT, count));
  if (const qint64 size = source_.size(); size > 0) {
    const int percent = static_cast<int>(source_.pos() * 100 / size);
    if (percent != percent_) {
      percent_ = percent;
      cx.set_progress(percent, cx.program().multi_machine);
    }
  }
  return LineStep::Line;
}

void DirectFileTransfer::send_ended(EngineContext& cx) {
  if (sending_) close_send_file(cx);
}

void DirectFileTransfer::close_send_file(EngineContext& cx) {
  source_.close();
  sending_ = false;
  cx.rec().direct_file = false;
}

// ---------------------------------------------------------------- receive

void DirectFileTransfer::receive_text(ChannelEngine& e, const QString& path) {
  EngineContext& cx = e.context();
  MachineSettingsRecord& r = cx.rec();
  close_receive_file(cx);
  if (!auto_serve_off(e)) return;
  if (path.isEmpty()) {
    e.note(lang(T_NO_FILE_SELECTED));
    return;
  }
  reset_counts(cx.program());
  // The editor is emptied for the file: unsaved text is kept first (or the command ends).
  if (e.check_if_file_saved() == 2) return;
  QString error;
  if (!capture_.open(path, &error)) {
    e.show_program_message(lang(T_CANNOT_CREATE_FILE), path, 0);
    return;
  }
  write_error_.clear();
  e.buffer().clear_editor();
  r.memo_modified = false;
  e.set_and_display_filename(path);
  r.direct_file = true;
  if (!e.receive_button()) close_receive_file(cx);
}

bool DirectFileTransfer::prepare_receive(EngineContext&) { return capture_.is_open(); }

bool DirectFileTransfer::begin_receive(EngineContext& cx) {
  // Receive cleared the name shown: the file being written is the one to show.
  cx.engine().set_and_display_filename(capture_.target());
  return false;
}

void DirectFileTransfer::take_line(EngineContext& cx, const QString& line) {
  if (!capture_.is_open() || !write_error_.isEmpty()) return;
  out_.resize(line.size() + 2);
  char* o = out_.data();
  const ushort* in = line.utf16();
  for (qsizetype i = 0; i < line.size(); ++i) o[i] = static_cast<char>(in[i] & 0xFF);
  o[line.size()] = '\r';
  o[line.size() + 1] = '\n';
  if (!capture_.write(out_.constData(), out_.size(), &write_error_)) {
    // The disk refused: the rest of the program is not written; the end says so.
    cx.note(write_error_);
    return;
  }
  std::int64_t count = 0;
  if (cx.program().count_transfer(line.size(), kReceivedStep, &count)) cx.note(chars_text(T_RECEIVED, count));
}

bool DirectFileTransfer::finish_receive(EngineContext& cx) {
  MachineSettingsRecord& r = cx.rec();
  ChannelEngine& e = cx.engine();
  if (!r.global_string1.isEmpty()) {
    const QString rest = r.global_string1;
    r.global_string1.clear();
    e.add_received_line(rest);
  }
  // The file takes its name before the reception is reported finished.
  QString error = write_error_;
  if (error.isEmpty()) {
    const QString target = capture_.target();
    const QString sha256 = capture_.sha256();
    const std::int64_t lines = capture_.lines();
    if (capture_.commit(&error)) {
      cx.received_into_file(target, sha256, lines);
    } else {
      const QString kept = capture_.abandon();
      if (!kept.isEmpty()) error += QStringLiteral("; kept as ") + kept;
    }
  } else {
    const QString kept = capture_.abandon();
    if (!kept.isEmpty()) error += QStringLiteral("; kept as ") + kept;
  }
  e.note(lang(T_FINISHED_RECEIVING) + note_suffix());
  if (!error.isEmpty()) {
    e.note(error);
    cx.transfer_ended(TransferKind::Receive, TransferOutcome::Failed, error);
  }
  write_error_.clear();
  r.direct_file = false;
  if (r.auto_dnc_flag) {
    e.buffer().clear_editor();
    e.enter_serve_wait();
  }
  e.enable_buttons();
  return true;
}

void DirectFileTransfer::close_receive_file(EngineContext& cx) {
  if (!capture_.is_open()) return;
  const QString kept = capture_.abandon();
  if (!kept.isEmpty()) cx.note(QStringLiteral("Reception stopped: what arrived is kept as ") + kept);
  write_error_.clear();
  cx.rec().direct_file = false;
}

void DirectFileTransfer::stop(EngineContext& cx) {
  if (sending_) close_send_file(cx);
  close_receive_file(cx);
}

}  // namespace lathmere
