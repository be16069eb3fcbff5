/*
 * Plays a Mazak control on a simulated port. start reads and splits the program, and then each
 * part (sending first, then receiving) waits for the trigger named by start_on. Sending is a
 * chain: send_step writes a record, and expect stores the answer needed together with a
 * continuation, which take_answers runs once enough bytes arrive. Receiving repeats request_block
 * until the idle timer fires end_receiving. Only one timer runs at a time, held in timer_, and in_
 * collects the PC's bytes between calls.
 */
#include "sim/mazatrol_control.h"

#include <QFile>
#include <utility>

namespace lathmere::sim {

namespace {
constexpr char kStx = 2;
constexpr char kEot = 4;
constexpr int kAfterStx = 132;  // 128 data characters, ETX, checksum, EOT
}  // namespace

MazatrolControl::MazatrolControl(Port& port, Clock& clock, TimerService& timers, MazatrolControlProfile profile,
                                 Sink sink)
    : port_(port), clock_(clock), timers_(timers), p_(std::move(profile)), sink_(std::move(sink)) {}

MazatrolControl::~MazatrolControl() { disarm(); }

bool MazatrolControl::start() {
  if (!p_.send_file.isEmpty()) {
    QFile f(p_.send_file);
    if (!f.open(QIODevice::ReadOnly)) {
      report({{"event", "error"}, {"message", QStringLiteral("cannot read %1").arg(p_.send_file)}});
      part_ = Part::Done;
      return false;
    }
    const QByteArray all = f.readAll();
    for (qsizetype from = 0; from < all.size();) {
      qsizetype end = all.indexOf(kEot, from);
      // A tail with no EOT still becomes a last block: "AB", EOT, "C" splits into "AB" plus EOT,
      // and "C".
      if (end < 0) end = all.size() - 1;
      blocks_ << all.mid(from, end - from + 1);
      from = end + 1;
    }
  }
  // With both files set, the send part comes first and the receive part waits until it ends.
  part_ = !p_.send_file.isEmpty() ? Part::WaitSend : !p_.receive_file.isEmpty() ? Part::WaitReceive : Part::Done;
  if (p_.start_on == QLatin1String("start")) begin_part();
  return true;
}

bool MazatrolControl::command(const QString& word) {
  if (word != QLatin1String("go")) return false;
  // The word is reported even when start_on is not "go", but in that case no part begins.
  report({{"event", "command"}, {"word", word}});
  if (p_.start_on == QLatin1String("go")) begin_part();
  return true;
}

void MazatrolControl::peer_purged_input() {
  report({{"event", "pc_purged_input"}});
  if (p_.start_on == QLatin1String("purge")) begin_part();
}

void MazatrolControl::begin_part() {
  // Bytes left over from before the trigger are dropped so that they are not taken as the first
  // answer.
  in_.clear();
  if (part_ == Part::WaitSend) {
    part_ = Part::Sending;
    next_block_ = 0;
    sent_step_ = 0;
    send_step();
  } else if (part_ == Part::WaitReceive) {
    part_ = Part::Receiving;
    got_.clear();
    request_block();
  }
}

void MazatrolControl::write_record(const QByteArray& text) {
  QByteArray r = text;
  // Only records that begin with "p" get the LF, so "q" is never preceded by one.
  if (p_.noise && r.startsWith('p')) r.prepend('\n');
  port_.WriteAnsiString(r + kEot);
}

// ---------------------------------------------------------------- the control sends

void MazatrolControl::send_step() {
  // "q", the blocks, "pA", "pA" (answered twice).
  if (sent_step_ == 0) {
    // sent_step_ counts the records outside the blocks: it is 0 before "q", 1 before the first
    // "pA" and 2 before the second.
    ++sent_step_;
    write_record("q");
    expect(QByteArray("q08") + kEot, [this] { send_step(); });
  } else if (next_block_ < blocks_.size()) {
    // Blocks are written as read, already ending in EOT, so the EOT and noise that write_record
    // adds do not apply to them.
    port_.WriteAnsiString(blocks_.at(next_block_++));
    expect(QByteArray("p08") + kEot, [this] { send_step(); });
  } else if (sent_step_ == 1) {
    ++sent_step_;
    write_record("pA");
    expect(QByteArray("p08") + kEot, [this] { send_step(); });
  } else {
    // The second "pA" is answered by two "p08" records, which are awaited as one eight-byte
    // answer.
    write_record("pA");
    expect(QByteArray("p08") + kEot + "p08" + kEot, [this] {
      report({{"event", "mazatrol_sent"}, {"blocks", static_cast<int>(blocks_.size())}});
      next_after_sending();
    });
  }
}

void MazatrolControl::next_after_sending() {
  // The receive part is only made ready here; it begins on its own trigger, just as it would after
  // start.
  part_ = p_.receive_file.isEmpty() ? Part::Done : Part::WaitReceive;
  wanted_.clear();
  then_ = nullptr;
  disarm();
}

void MazatrolControl::expect(const QByteArray& answer, std::function<void()> then) {
  wanted_ = answer;
  then_ = std::move(then);
  // A missing answer ends the whole send part, not just this step, so the remaining blocks are not
  // sent.
  arm(p_.answer_timeout_ms, [this] {
    report({{"event", "error"},
            {"message", QStringLiteral("no answer \"%1\" from the PC").arg(QString::fromLatin1(wanted_.toHex()))}});
    next_after_sending();
  });
  // Bytes that arrived while no answer was awaited are still in in_, so they are checked at once.
  take_answers();
}

// ---------------------------------------------------------------- the control receives

void MazatrolControl::request_block() {
  write_record("p4");
  // Each request restarts the idle timer, so receiving ends idle_ms after the last request that
  // brought no block.
  arm(p_.idle_ms, [this] { end_receiving(); });
}

void MazatrolControl::end_receiving() {
  disarm();
  QByteArray all;
  for (const QByteArray& b : got_) all += b;
  QFile f(p_.receive_file);
  // A failed write is reported, but the received report still follows and the part still ends.
  if (!f.open(QIODevice::WriteOnly) || f.write(all) != all.size())
    report({{"event", "error"}, {"message", QStringLiteral("cannot write %1").arg(p_.receive_file)}});
  f.close();
  report({{"event", "mazatrol_received"}, {"blocks", static_cast<int>(got_.size())}, {"bytes", static_cast<int>(all.size())}});
  part_ = Part::Done;
}

// ---------------------------------------------------------------- what the PC sends

void MazatrolControl::OnRxChar(int) {
  in_ += port_.ReadBytes();
  take_answers();
}

void MazatrolControl::take_answers() {
  if (part_ == Part::Sending) {
    // Nothing is taken until the whole answer length has arrived; a four-byte "p08" plus EOT waits
    // for its fourth byte.
    if (wanted_.isEmpty() || in_.size() < wanted_.size()) return;
    const QByteArray got = in_.left(wanted_.size());
    in_.remove(0, wanted_.size());
    // A wrong answer is reported, but the chain goes on as though it were the right one.
    if (got != wanted_)
      report({{"event", "mazatrol_unexpected"},
              {"wanted", QString::fromLatin1(wanted_.toHex())},
              {"got", QString::fromLatin1(got.toHex())}});
    disarm();
    wanted_.clear();
    // then_ is cleared before it runs, because the continuation usually calls expect, which sets a
    // new then_.
    if (auto then = std::exchange(then_, nullptr)) then();
    return;
  }
  if (part_ != Part::Receiving) {
    // Outside a running part, the PC's bytes are discarded.
    in_.clear();
    return;
  }
  // An answer is a short record up to its EOT, or a block: up to 132 characters after
  // its STX ("p08" in front of a Mazatrol block is the acknowledgement, not the block's).
  for (;;) {
    const qsizetype stx = in_.indexOf(kStx);
    const qsizetype eot = in_.indexOf(kEot);
    if (stx >= 0 && (eot < 0 || stx < eot)) {
      // A block needs all 132 characters after its STX; until then it waits for the next OnRxChar.
      if (in_.size() < stx + 1 + kAfterStx) return;
      qsizetype from = stx;
      if (p_.t1) from = 0;  // the T1 block keeps what stands before its STX ("p08", "p8A10")
      // With "p08" in front and the STX at index 3, a T1 block is 3 + 1 + 132 = 136 bytes; any
      // other block is 133 bytes, counted from the STX.
      got_ << in_.mid(from, stx + 1 + kAfterStx - from);
      // Anything in front of the STX is removed along with the block, whether or not it was kept.
      in_.remove(0, stx + 1 + kAfterStx);
      // Each block received is answered with the next request.
      request_block();
    } else if (eot >= 0) {
      in_.remove(0, eot + 1);  // an acknowledgement of nothing
    } else {
      return;
    }
  }
}

void MazatrolControl::OnError(PortErrorKind, const QString& message) {
  report({{"event", "error"}, {"message", message}});
}

void MazatrolControl::arm(int ms, std::function<void()> fn) {
  disarm();
  timer_ = timers_.single_shot(ms, [this, fn = std::move(fn)] {
    // timer_ is cleared before fn runs, so an arm or disarm inside fn cannot cancel the timer that
    // has already fired.
    timer_ = 0;
    fn();
  });
}

void MazatrolControl::disarm() {
  if (timer_ != 0) timers_.cancel(timer_);
  timer_ = 0;
}

}  // namespace lathmere::sim
