// The Mazatrol link (mazatrol_link.h): preparing the files, collecting records from the
// port, the receive and send state machines and their timed answers.
#include "engine/mazatrol_link.h"

#include "engine/channel_engine.h"
#include "engine/engine_context.h"
#include "engine/file_saver.h"
#include "mazatrol/control_types.h"
#include "mazatrol/listing.h"
#include "ports/port.h"
#include "settings/atomic_file.h"
#include "settings/data_folder.h"
#include "settings/language.h"
#include "settings/machine_settings.h"
#include "text/char_format.h"

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <utility>

namespace lathmere {

namespace mz = mazatrol;

namespace {

// Each request and answer is its text followed by this one EOT byte. For example, with_eot("p08")
// is the acknowledgement that most records get.
const QByteArray kEot(1, mz::kEot);
QByteArray with_eot(const char* text) { return QByteArray(text) + kEot; }

QString latin1(const QByteArray& b) { return QString::fromLatin1(b); }

// A record for the status line: its first characters, control characters as <n>.
QString shown(const QByteArray& record) {
  // Only the first 24 bytes are shown; bytes below 32 appear as their decimal value in angle
  // brackets, and "..." marks a longer record.
  QString s;
  for (const char ch : record.left(24)) {
    const auto c = static_cast<unsigned char>(ch);
    s += c < 32 ? QStringLiteral("<%1>").arg(c) : QString(QChar(c));
  }
  return record.size() > 24 ? s + QStringLiteral("...") : s;
}

// The request a record makes once what stands before its first "p" (else "q") is cut
// off; empty when it is none of the control's requests.
QByteArray request_of(const QByteArray& record) {
  // The cut is at the first 'p', or at the first 'q' when there is no 'p'. For "8q" plus EOT the
  // cut is at 1, leaving "q" plus EOT, which is a known request. A cut at 0 keeps the record
  // whole.
  qsizetype cut = record.indexOf('p');
  if (cut < 0) cut = record.indexOf('q');
  const QByteArray r = cut > 0 ? record.mid(cut) : record;
  for (const char* known : {"q", "p2", "p4", "p6", "p8", "pA", "pD"})
    if (r == with_eot(known)) return r;
  return {};
}

// What is wrong with the framing of a received block (from its STX); empty when nothing.
QString framing_problem(const QByteArray& block) {
  // Offsets 129 and 130 are fixed here: byte 129 must be ETX and the two bytes after it must equal
  // the checksum of the data bytes after STX.
  if (block.size() != mz::kFramedBlockSize || block.front() != mz::kStx || block.at(129) != mz::kEtx)
    return QStringLiteral("%1 characters, not a framed block of %2").arg(block.size()).arg(mz::kFramedBlockSize);
  const QByteArray sum = mz::block_checksum(block.mid(1, mz::kBlockDataSize));
  if (block.mid(130, 2) != sum)
    return QStringLiteral("checksum %1, not %2").arg(latin1(block.mid(130, 2)), latin1(sum));
  return {};
}

}  // namespace

MazatrolLink::MazatrolLink(ChannelEngine& engine)
    : engine_(engine), timers_(engine.context().timers()), clock_(engine.context().clock()) {}

// Detaching halts the timed answers and discards an unfinished reception's file before the
// attachment is dropped.
MazatrolLink::~MazatrolLink() { detach(); }

EngineContext& MazatrolLink::cx() { return engine_.context(); }

void MazatrolLink::attach() {
  // Attaching only once keeps repeated calls from adding the mode a second time.
  if (!attachment_.attached()) attachment_ = engine_.attach_transfer_mode(*this);
}

void MazatrolLink::detach() {
  halt();
  close_mazatrol_files();
  attachment_.reset();
}

bool MazatrolLink::carries(const MachineSettingsRecord& r) const {
  return r.file_type == kFileMazatrol || r.file_type == kFileMazatrolT1;
}

mz::Layout MazatrolLink::layout() const {
  // The program-wide state is read under its mutex. Each preparation copies the result into
  // layout_, so a change mid-transfer does not apply to it.
  ProgramState& p = engine_.program();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.mazatrol_camware ? mz::Layout::Camware : mz::Layout::Tarnwell;
}

bool MazatrolLink::t1() const { return engine_.rec().file_type == kFileMazatrolT1; }

// ---------------------------------------------------------------- files

QString MazatrolLink::close_mazatrol_files() {
  send_file_.close();
  QString empty_name;
  if (receive_file_) {
    // The name is returned only for a reception that got no bytes. cancelWriting discards what was
    // written beside the file, so the existing file stays as it was.
    if (received_bytes_ == 0) empty_name = receive_name_;
    receive_file_->cancelWriting();
    receive_file_.reset();
  }
  receive_name_.clear();
  return empty_name;
}

bool MazatrolLink::show_mazatrol_listing(const QString& path) {
  MachineSettingsRecord& r = cx().rec();
  ProgramBuffer& buffer = cx().buffer();
  // The editor is cleared even when the check fails. The control row is stored before the result
  // is tested.
  buffer.clear_editor();
  const mz::MazatrolCheck check = mz::check_mazatrol_file(path, layout(), t1());
  r.mazak_control_type = check.control_row;
  if (!check.ok) {
    engine_.show_program_message(check.message, QString(), 0);
    return false;
  }
  buffer.set_lines(check.listing.split(QLatin1Char('\n')));
  buffer.set_memo_modified(false);
  r.memo_modified = false;
  cx().note(check.status);
  engine_.set_and_display_filename(path);
  return true;
}

// ---------------------------------------------------------------- receive

bool MazatrolLink::prepare_receive(EngineContext& c) {
  MachineSettingsRecord& r = c.rec();
  // receive_or_send 101 marks a Mazatrol reception. If preparation fails, the settings may be
  // saved again through ok_to_save_settings_flag.
  r.waiting_for_xon_to_punch = false;
  r.mazak_pA_count = 0;
  r.receive_or_send = 101;
  r.mazak_receive_block_count = 0;
  if (mazatrol_prepare_receive()) return true;
  r.ok_to_save_settings_flag = true;
  return false;
}

bool MazatrolLink::mazatrol_prepare_receive() {
  // Halting and closing first keeps a previous transfer's queued answers, timer or open files out
  // of this one.
  halt();
  close_mazatrol_files();
  MachineSettingsRecord& r = cx().rec();
  ProgramState& program = cx().program();
  QString name;
  if (program.remote_request()) {
    name = r.global_filename;
  } else {
    name = engine_.ask_save_file_name(with_slashes(r.DefaultSaveDirectory), r.DefaultExtension,
                                      file_part(r.nc_filename));
  }
  if (name.isEmpty()) {
    cx().note(lang(T_NO_FILE_SELECTED));
    return false;
  }
  name = with_slashes(name);
  // A name without a suffix gets the default extension unless the default holds '*'. For example,
  // "PART" with ".nc" becomes "PART.nc".
  if (QFileInfo(file_part(name)).suffix().isEmpty() && !r.DefaultExtension.contains(QLatin1Char('*')))
    name += r.DefaultExtension;
  if (!has_folder_part(name)) {
    QString folder = with_slashes(r.DefaultSaveDirectory.isEmpty() ? program.data_folder : r.DefaultSaveDirectory);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    name = folder + name;
  }

  // The file to be replaced is copied to the backup folder first.
  if (!r.backup_directory.isEmpty() && QFileInfo::exists(name)) {
    QByteArray old;
    QString error;
    const QString copy = numbered_backup_path(with_slashes(r.backup_directory), name);
    if (!read_whole_file(name, &old, &error) || !write_file_atomically(copy, old, &error)) {
      cx().note(QStringLiteral("I/O error: ") + (error.isEmpty() ? copy : error));
      return false;
    }
  }

  // Written beside the file and put in its place when the control has sent the program.
  QString error;
  // Opening is tried twice, and the error of the last try is the one reported.
  for (int attempt = 0; attempt < 2 && !receive_file_; ++attempt) {
    auto f = std::make_unique<QSaveFile>(name);
    if (f->open(QIODevice::WriteOnly))
      receive_file_ = std::move(f);
    else
      error = f->errorString();
  }
  if (!receive_file_) {
    cx().note(QStringLiteral("Cannot create %1: %2").arg(name, error));
    return false;
  }
  receive_name_ = name;
  received_bytes_ = 0;
  data_blocks_ = 0;
  write_failed_ = false;
  last_written_.clear();
  r.mazak_RXChar_receive_string.clear();
  layout_ = layout();
  engine_.set_and_display_filename(name);
  receive_hash_.reset();
  // The Camware header goes through the hash as well as the file, so the fingerprint covers
  // exactly the bytes committed.
  if (layout_ == mz::Layout::Camware) {
    receive_file_->write(mz::camware_header());
    receive_hash_.addData(mz::camware_header());
  }
  state_ = State::Receiving;
  first_record_ = true;
  record_.clear();
  record_too_long_ = false;
  return true;
}

// Bytes are counted and hashed even when the write fails. Only the first failure is noted, and the
// reception goes on.
void MazatrolLink::write_received(const QByteArray& bytes) {
  if (!receive_file_) return;
  received_bytes_ += bytes.size();
  receive_hash_.addData(bytes);
  if (receive_file_->write(bytes) != bytes.size() && !write_failed_) {
    write_failed_ = true;
    cx().note(QStringLiteral("Cannot write %1: %2").arg(receive_name_, receive_file_->errorString()));
  }
}

void MazatrolLink::mazatrol_receive_record(const QByteArray& rec_text) {
  MachineSettingsRecord& r = cx().rec();
  // Records no longer than kMaxRequestLength are taken as requests, and longer ones as data
  // blocks.
  if (rec_text.size() <= kMaxRequestLength) {
    if (rec_text == with_eot("8q") || rec_text == with_eot("q")) {
      answer(with_eot("q08"));
    } else if (rec_text == kEot) {
      // nothing
    } else if (rec_text == with_eot("p2")) {
      answer(with_eot("p0A"));
      // T1: a program mark made from the block last written.
      if (t1() && !last_written_.isEmpty()) {
        const qsizetype stx = last_written_.indexOf(mz::kStx);
        const QByteArray rest = stx < 0 ? QByteArray() : last_written_.mid(stx + 2);
        write_received(QByteArray("p8A10") + mz::kStx + '\0' + rest);
      }
    } else if (rec_text.contains(with_eot("pA"))) {
      // The first pA is answered p08 with a note. A second pA is answered, then p08 again after
      // kSecondEndDelayMs, and the reception then finishes. The later(0) step runs straight after
      // that delayed write because steps run in order.
      if (r.mazak_pA_count == 0) {
        r.mazak_pA_count = 1;
        answer_then([this] {
          write(with_eot("p08"));
          cx().note(lang(T_RECEIVING_DATA));
        });
      } else {
        answer(with_eot("p08"));
        later(kSecondEndDelayMs, [this] { write(with_eot("p08")); });
        later(0, [this] { finish_receive_now(); });
      }
    } else {
      // An unknown request is noted but still gets p08, so the control is not left waiting.
      if (request_of(rec_text).isEmpty())
        cx().note(QStringLiteral("Unknown record %1: answered p08").arg(shown(rec_text)));
      answer(with_eot("p08"));
    }
    return;
  }

  // A data block: from its last STX (a block without one is kept whole). Stored as it
  // came, whatever its framing: what is wrong with it is said.
  QByteArray block = rec_text;
  const qsizetype stx = block.lastIndexOf(mz::kStx);
  // Cutting at the last STX drops anything before it; an STX at 0 or none keeps the record whole.
  if (stx > 0) block = block.mid(stx);
  ++data_blocks_;
  if (const QString problem = framing_problem(block); !problem.isEmpty())
    cx().note(QStringLiteral("Block %1: %2, stored as it came").arg(data_blocks_).arg(problem));
  // Only blocks whose bytes 1 to 3 are "100" are counted, except on T1, where every block counts.
  if (block.mid(1, 3) == "100" || t1()) {
    ++r.mazak_receive_block_count;
    cx().note(QStringLiteral("Received %1 Blocks").arg(r.mazak_receive_block_count));
  }
  if (t1()) block.prepend("p08");
  const QByteArray bytes = layout_ == mz::Layout::Camware ? mz::camware_record(block) : block;
  write_received(bytes);
  answer(with_eot("p08"));
  if (t1()) {
    // last_written_ keeps the stored T1 block for the mark a later p2 writes.
    last_written_ = bytes;
    r.mazak_RXChar_receive_string = latin1(bytes);
  }
}

void MazatrolLink::finish_receive_now() {
  MachineSettingsRecord& r = cx().rec();
  // Halting first means no queued answer goes out after the end.
  halt();
  std::unique_ptr<QSaveFile> file = std::move(receive_file_);
  const QString name = std::exchange(receive_name_, QString());
  const bool written = file && file->commit();
  if (written) {
    cx().received_into_file(name, QString::fromLatin1(receive_hash_.result().toHex()), 0);
    // finishing_receive_ is true only while finished_receiving_action runs, so finish_receive does
    // its work only when called from there. On a failed commit the transfer is reported failed
    // instead.
    finishing_receive_ = true;
    engine_.finished_receiving_action();
    finishing_receive_ = false;
  } else {
    cx().note(QStringLiteral("Cannot write %1: %2").arg(name, file ? file->errorString() : QString()));
    engine_.report_transfer_end(TransferKind::Receive, TransferOutcome::Failed, engine_.status_text());
    engine_.enable_buttons();
  }
  // abort2 is set and the remote request is cleared whether the commit worked or not.
  r.abort2 = true;
  cx().program().set_remote_request(false);
}

bool MazatrolLink::finish_receive(EngineContext& c) {
  if (!finishing_receive_) return false;
  c.note(lang(T_FINISHED_RECEIVING));
  c.rec().ok_to_save_settings_flag = true;
  engine_.enable_buttons();
  return true;
}

// ---------------------------------------------------------------- send

bool MazatrolLink::prepare_send(EngineContext& c) {
  MachineSettingsRecord& r = c.rec();
  c.buffer().clear_editor();
  // Preparation leaves abort2 set. While it stays set, read_next_block, send_block and write do
  // nothing. receive_or_send 102 marks a Mazatrol send.
  r.abort2 = true;
  r.mazak_RXChar_receive_string.clear();
  r.waiting_for_xon_to_punch = false;
  r.mazak_send_block_count = 0;
  r.mazak_pA_count = 0;
  r.mazak_current_block_flag = false;
  r.WaitForSignalChecked = false;
  r.receive_or_send = 102;
  r.first_time_flag = true;
  if (mazatrol_prepare_send()) return true;
  r.ok_to_save_settings_flag = true;
  return false;
}

bool MazatrolLink::mazatrol_prepare_send() {
  MachineSettingsRecord& r = cx().rec();
  halt();
  close_mazatrol_files();
  const QString name = cx().program().remote_request() ? r.global_filename : selected_file_;
  if (name.isEmpty() || QFileInfo(name).isDir()) {
    engine_.show_program_message(lang(T_NO_FILE_SELECTED), QString(), 0);
    return false;
  }
  // The file must pass the listing check, which also fills the editor, before it is opened for
  // sending.
  if (!show_mazatrol_listing(name)) return false;
  send_file_.setFileName(name);
  if (!send_file_.open(QIODevice::ReadOnly) && !send_file_.open(QIODevice::ReadOnly)) {
    cx().note(QStringLiteral("Cannot open %1: %2").arg(name, send_file_.errorString()));
    return false;
  }
  layout_ = layout();
  // In the Camware layout, reading starts past the header, which is never sent.
  if (layout_ == mz::Layout::Camware) send_file_.seek(mz::kCamwareHeaderSize);
  send_out_.clear();
  r.mazak_send_out_string.clear();
  return true;
}

void MazatrolLink::begin_send(EngineContext& c) {
  MachineSettingsRecord& r = c.rec();
  // From here the port's records are answered as a send. The state machine waits for the control
  // to ask for blocks.
  state_ = State::Sending;
  first_record_ = true;
  record_.clear();
  record_too_long_ = false;
  engine_.disable_buttons();
  c.note(lang(T_WAITING_FOR_REMOTE_START));
  r.punching = true;
}

void MazatrolLink::send_ended(EngineContext&) { send_file_.close(); }

bool MazatrolLink::read_next_block() {
  MachineSettingsRecord& r = cx().rec();
  QByteArray block;
  // A failed read leaves send_out_ empty, so a p4 that follows finds nothing to send.
  const bool ok = !r.abort2 && send_file_.isOpen() && mz::read_next_block(send_file_, layout_, &block);
  // A last block without its EOT is not sent.
  send_out_ = ok ? block : QByteArray();
  r.mazak_send_out_string = latin1(send_out_);
  return ok;
}

void MazatrolLink::send_block(const QByteArray& block) {
  MachineSettingsRecord& r = cx().rec();
  if (r.abort2) return;
  // Outside T1, each block goes out with "p08" in front, so its first bytes differ from the block
  // read from the file.
  write(t1() ? block : QByteArray("p08") + block);
  // M2 controls count blocks that start with STX "10". Other controls count "100" at bytes 1 to 3,
  // and T1 counts every block.
  const bool counted = r.mazak_control_type == mz::kRowM2 ? block.startsWith(QByteArray(1, mz::kStx) + "10")
                                                           : (block.mid(1, 3) == "100" || t1());
  if (counted) {
    ++r.mazak_send_block_count;
    cx().note(QStringLiteral("Sent %1 Blocks").arg(r.mazak_send_block_count));
  }
}

void MazatrolLink::mazatrol_send_record(const QByteArray& whole) {
  MachineSettingsRecord& r = cx().rec();
  qsizetype cut = whole.indexOf('p');
  if (cut < 0) cut = whole.indexOf('q');
  // Requests are matched on R, the text from the first 'p' or 'q'. p4, however, is looked for in
  // the whole record.
  const QByteArray R = cut > 0 ? whole.mid(cut) : whole;

  if (R == with_eot("q")) {
    answer(with_eot("q08"));
  } else if (whole.contains(with_eot("p4"))) {
    // A block marked current by pD or p6 is sent as it stands instead of reading on. If it is
    // empty, that p4 gets no answer.
    if (r.mazak_current_block_flag) {
      r.mazak_current_block_flag = false;
      const QByteArray block = send_out_;
      if (!block.isEmpty()) answer_then([this, block] { send_block(block); });
    } else if (read_next_block()) {
      const QByteArray block = send_out_;
      answer_then([this, block] { send_block(block); });
    } else {
      // When the file has no more whole blocks, the send ends without answering this p4.
      finish_send_now();
    }
  } else if (R.contains(with_eot("pA"))) {
    if (r.mazak_pA_count == 0) {
      r.mazak_pA_count = 1;
      answer_then([this] {
        write(with_eot("p08"));
        cx().note(lang(T_SENDING_DATA));
      });
    } else {
      answer(with_eot("p08"));
      later(kSecondEndDelayMs, [this] { write(with_eot("p08")); });
      later(0, [this] { finish_send_now(); });
    }
  } else if (R.contains(with_eot("pD"))) {
    if (t1()) {
      // On T1 the next block becomes the current one. The empty step takes the answer slot, so p0A
      // goes out kAnswerDelayMs after it.
      read_next_block();
      r.mazak_current_block_flag = true;
      answer_then([] {});
      later(kAnswerDelayMs, [this] { write(with_eot("p0A")); });
    } else {
      // Skip ahead to the next program's first block.
      while (read_next_block())
        if (send_out_.size() > 2 && send_out_.at(2) == '1') {
          r.mazak_current_block_flag = true;
          break;
        }
      answer(with_eot("p08"));
    }
  } else if (R.contains(with_eot("p8"))) {
    answer(with_eot("p08"));
  } else if (R.contains(with_eot("p6")) && t1()) {
    // Skip ahead to the next program mark; nothing found leaves nothing to send.
    bool found = false;
    while (read_next_block())
      if (send_out_.startsWith("p8A10")) {
        found = true;
        break;
      }
    // Even when no mark is found the flag is set. With send_out_ empty, the next p4 then sends
    // nothing.
    if (!found) {
      send_out_.clear();
      r.mazak_send_out_string.clear();
    }
    r.mazak_current_block_flag = true;
    answer(with_eot("p08"));
  } else if (R.size() > 1) {
    if (whole.size() > kMaxRequestLength)
      cx().note(QStringLiteral("Data block while sending: answered p08"));
    else if (request_of(whole).isEmpty())
      cx().note(QStringLiteral("Unknown record %1: answered p08").arg(shown(whole)));
    answer(with_eot("p08"));
  }
}

void MazatrolLink::finish_send_now() {
  MachineSettingsRecord& r = cx().rec();
  // The answers are halted and the file closed before the engine's end-of-send handling runs.
  halt();
  close_mazatrol_files();
  engine_.finished_sending();
  r.abort2 = true;
  r.punching = false;
}

// ---------------------------------------------------------------- records from the port

bool MazatrolLink::take_port_input(EngineContext& c) {
  // The port is read on every call, so bytes that come while nothing listens are discarded along
  // with any partial record.
  Port* port = c.port();
  if (!port) return true;
  const QByteArray bytes = port->ReadBytes();
  const MachineSettingsRecord& r = c.rec();
  const bool listening = (state_ == State::Receiving && r.receiving_flag) || state_ == State::Sending;
  if (r.end_program_flag || r.abort2 || !listening) {
    record_.clear();
    return true;
  }
  // Only a reception counts its bytes. The loop stops once a byte's handling halts the link or
  // sets abort2, and the rest of the read is dropped.
  if (state_ == State::Receiving) engine_.count_received(bytes.size());
  for (const char raw : bytes) {
    take_byte(static_cast<unsigned char>(raw));
    if (state_ == State::Idle || c.rec().abort2) break;
  }
  return true;
}

void MazatrolLink::take_byte(int c) {
  MachineSettingsRecord& r = cx().rec();
  // CR bytes are always dropped. Other formats go through the inbound table. In ISO, 0x8D is
  // dropped and bytes above 0x80 lose their top bit.
  if (c == 13) return;
  if (r.punch_format == kFormatOther) {
    c = translate_in_char(r.trans_chars_in, c);
  } else if (r.punch_format == kFormatIso) {
    if (c == 0x8D) return;
    if (c > 0x80) c &= 0x7F;
  }
  switch (c) {
    case 0:
    case 20:
    case 27:
      return;
    // EOT ends the record. DC1 and DC3 show XON and XOFF unless the handshake excludes them, and
    // they are never stored.
    case 4:
      end_record();
      return;
    case 17:
      if (r.comm_handshake != kHandshakeRtsCts) engine_.set_xon_indicator(true);
      return;
    case 18:
      cx().note(lang(T_RECEIVING_DATA));
      return;
    case 19:
      if (r.comm_handshake != kHandshakeRtsCts && r.comm_handshake != kHandshakeNone)
        engine_.set_xon_indicator(false);
      return;
    default:
      // An overlong record is noted once and its later bytes are ignored. end_record then throws
      // the whole record away.
      if (record_.size() >= kMaxRecordLength) {
        if (!record_too_long_) {
          record_too_long_ = true;
          cx().note(QStringLiteral("Record longer than %1 characters without EOT: dropped").arg(kMaxRecordLength));
        }
        return;
      }
      record_.append(static_cast<char>(c));
      return;
  }
}

void MazatrolLink::end_record() {
  QByteArray r = std::exchange(record_, QByteArray());
  const bool dropped = std::exchange(record_too_long_, false);
  if (dropped) return;
  while (!r.isEmpty() && static_cast<unsigned char>(r.back()) <= 32) r.chop(1);
  if (std::exchange(first_record_, false)) {
    cx().rec().first_time_flag = false;
    cx().note(lang(state_ == State::Receiving ? T_RECEIVING_DATA : T_SENDING_DATA));
  }
  // A lone EOT asks for nothing.
  if (r.isEmpty()) return;
  r += kEot;
  if (state_ == State::Sending) cx().rec().mazak_RXChar_receive_string = latin1(r);
  queue_record(std::move(r));
}

// ---------------------------------------------------------------- timed answers

void MazatrolLink::queue_record(QByteArray r) {
  // The arrival time is kept, so the answer's delay counts from when the record came, not from
  // when it is handled.
  records_.push_back({std::move(r), clock_.now_ms()});
  // busy_ stays true while a timer is pending, so a new record only joins the queue and the
  // timer's advance takes it in turn.
  if (!busy_) advance();
}

void MazatrolLink::advance() {
  busy_ = true;
  for (;;) {
    if (state_ == State::Idle) {
      busy_ = false;
      return;
    }
    // A record is handled only when every step of the previous one has run, so answers never
    // overlap.
    if (steps_.empty()) {
      if (records_.empty()) {
        busy_ = false;
        return;
      }
      const Record next = std::move(records_.front());
      records_.pop_front();
      arrived_ = next.arrived;
      last_step_ = clock_.now_ms();
      if (state_ == State::Receiving)
        mazatrol_receive_record(next.text);
      else
        mazatrol_send_record(next.text);
      continue;
    }
    const std::int64_t now = clock_.now_ms();
    // answer steps are due at arrival plus kAnswerDelayMs, and later steps are due that long after
    // the previous step. A record that came at 1000 ms is answered at 1000 + kAnswerDelayMs, or at
    // once if it waited longer in the queue.
    const std::int64_t due = std::max(steps_.front().not_before, last_step_ + steps_.front().after);
    if (due > now) {
      timer_ = timers_.single_shot(due - now, [this] {
        timer_ = 0;
        advance();
      });
      return;
    }
    // The step is taken off before it runs, because it may halt and clear the queue.
    std::function<void()> act = std::move(steps_.front().act);
    steps_.pop_front();
    last_step_ = now;
    act();
  }
}

void MazatrolLink::answer(const QByteArray& text) {
  answer_then([this, text] { write(text); });
}

void MazatrolLink::answer_then(std::function<void()> act) {
  steps_.push_back({arrived_ + kAnswerDelayMs, 0, std::move(act)});
}

void MazatrolLink::later(std::int64_t ms, std::function<void()> act) { steps_.push_back({0, ms, std::move(act)}); }

void MazatrolLink::write(const QByteArray& bytes) {
  // Writes stop once the link is idle or abort2 is set, so steps queued before a halt send
  // nothing.
  if (state_ == State::Idle || cx().rec().abort2) return;
  engine_.write_port_string(latin1(bytes));
}

void MazatrolLink::halt() {
  state_ = State::Idle;
  if (timer_ != 0) timers_.cancel(timer_);
  timer_ = 0;
  records_.clear();
  steps_.clear();
  record_.clear();
  record_too_long_ = false;
}

void MazatrolLink::stop(EngineContext&) {
  // stop does nothing when no transfer is under way. Otherwise it halts and discards the
  // reception's file, leaving the old file in place.
  if (state_ == State::Idle && !receive_file_ && !send_file_.isOpen()) return;
  halt();
  close_mazatrol_files();
}

}  // namespace lathmere
