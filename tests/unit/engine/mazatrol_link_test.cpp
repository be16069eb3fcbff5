// The Mazatrol record protocol on the virtual line and clock: the answers to every record
// in both directions, their timing and order, the files written and read, and what
// malformed input from the line does.
#include "engine/mazatrol_link.h"
#include "engine_rig.h"
#include "mazatrol/blocks.h"
#include "mazatrol/control_types.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

namespace mz = lathmere::mazatrol;

// Appends the EOT character (0x04) that ends each record in these tests.
QByteArray eot(const char* text) { return QByteArray(text) + '\x04'; }

// A complete block with `code` at positions 2..5 and `fill` as the rest of its data.
QByteArray block(const QByteArray& code, char fill = '5') {
  // Data of the block size filled with `fill`, with `code` written over its first characters
  // before framing.
  QByteArray data(mz::kBlockDataSize, fill);
  data.replace(0, code.size(), code);
  return mz::frame_block(data);
}

// The control's end: every byte with the time it arrived.
struct Control : PortListener {
  VirtualPort& port;
  Clock& clock;
  QByteArray got;
  std::vector<std::pair<std::int64_t, QByteArray>> chunks;
  // The control registers itself as the port's listener, and its destructor removes itself so the
  // port does not call back into a destroyed object.
  Control(VirtualPort& p, Clock& c) : port(p), clock(c) { port.SetListener(this); }
  ~Control() override { port.SetListener(nullptr); }
  // Each read is kept as one chunk stamped with the rig clock, so the timing tests can tell when
  // any byte arrived.
  void OnRxChar(int) override {
    const QByteArray b = port.ReadBytes();
    got += b;
    chunks.push_back({clock.now_ms(), b});
  }
  void OnCTSChange(bool) override {}
  void OnBreak() override {}
  void OnError(PortErrorKind, const QString&) override {}
  // The time the byte at `index` of everything received arrived; -1 when it has not.
  std::int64_t arrival_of(qsizetype index) const {
    // Walks the chunks adding up their sizes. For example, with chunks of 4 and 4 bytes, index 4
    // is not inside the first chunk (4 < 4 is false), so the second chunk's time is returned.
    qsizetype at = 0;
    for (const auto& [t, b] : chunks) {
      if (index < at + b.size()) return t;
      at += b.size();
    }
    return -1;
  }
};

// Names the receive file like the save dialog would; collects messages.
struct DialogPrompter : Prompter {
  // The name the save dialog returns; an empty name stands for a cancelled dialog, as in the test
  // of a file that cannot be created.
  QString name;
  QStringList messages;
  int show_program_message(const QString& title, const QString& text, int) override {
    // Messages are recorded as title plus text, or the title alone when the text is empty, which
    // lets the tests compare against single strings.
    messages << (text.isEmpty() ? title : title + QLatin1Char(' ') + text);
    return 1;
  }
  int ask_save_text() override { return 7; }
  QString ask_save_file_name(const QString&, const QString&, const QString&) override { return name; }
};

MachineSettingsRecord mazatrol_record(bool t1) {
  MachineSettingsRecord r = default_record();
  // The `t1` flag chooses between the T1 and the plain Mazatrol file types.
  r.file_type = t1 ? kFileMazatrolT1 : kFileMazatrol;
  r.comm_baud_rate = 9600;
  r.WaitForSignalChecked = false;
  r.EndChar20 = true;  // a DC4 in Mazatrol mode must not end anything
  return r;
}

// An engine with the link attached, a control on the other end of the line and a folder.
struct MazRig {
  QTemporaryDir dir;
  Rig rig;
  DialogPrompter dialog;
  std::unique_ptr<Control> control;
  std::unique_ptr<MazatrolLink> link;

  explicit MazRig(bool t1 = false, bool camware = false) : rig(mazatrol_record(t1)) {
    // The rig's own machine is removed so that this Control is the only listener on the far end of
    // the line.
    rig.machine.reset();  // the control below listens instead
    control = std::make_unique<Control>(rig.line.b(), rig.clock);
    rig.engine->set_prompter(&dialog);
    rig.program.mazatrol_camware = camware;
    // The link is created and attached after the prompter is set, so it sees the dialog from the
    // start.
    link = std::make_unique<MazatrolLink>(*rig.engine);
    link->attach();
  }
  // The link is detached while the engine, control and dialog are still alive.
  ~MazRig() { link.reset(); }

  QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
  bool receive(const char* name) {
    dialog.name = path(name);
    // Sets the dialog's answer first, because the receive button asks the dialog for the file
    // name.
    return rig.engine->receive_button();
  }
  void send_file(const QString& file) {
    link->select_file(file);
    rig.engine->send_button();
  }
  QString write(const char* name, const QByteArray& bytes) {
    const QString p = path(name);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return p;
  }
  QByteArray read(const QString& p) const {
    QFile f(p);
    // A missing file reads as "<missing>", so the comparison fails with a visible value instead of
    // matching empty data.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // The control sends `bytes`; the answers of the next `ms` milliseconds are returned.
  QByteArray exchange(const QByteArray& bytes, std::int64_t ms = 2000) {
    // Only the answers received after this exchange are returned, not anything the control got
    // earlier.
    const qsizetype before = control->got.size();
    rig.line.b().WriteAnsiString(bytes);
    rig.run(ms);
    return control->got.mid(before);
  }
  const QString& status() const { return rig.engine->status_text(); }
};

const QByteArray kB1 = block("3121");
const QByteArray kB2 = block("1100");
const QByteArray kB3 = block("1000");  // "100" after the STX: counted as a block of a program

// ---------------------------------------------------------------- the record table

struct RecordCase {
  const char* name;
  bool t1;
  bool sending;
  QByteArray before;  // records answered before the one under test
  QByteArray record;
  QByteArray answer;  // everything the PC sends back to it
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class MazatrolRecordTable : public ::testing::TestWithParam<RecordCase> {};

// For a send, the file has three blocks; in T1 each block is preceded by "p08", as T1 files store
// it.
TEST_P(MazatrolRecordTable, EachRecordGetsItsAnswer) {
  const RecordCase& c = GetParam();
  MazRig m(c.t1);
  if (c.sending) {
    const QByteArray p = c.t1 ? QByteArray("p08") : QByteArray();
    m.send_file(m.write("prog.maz", p + kB1 + p + kB2 + p + kB3));
    ASSERT_EQ(m.status(), "Mazatrol-Waiting For Remote Start");
  } else {
    ASSERT_TRUE(m.receive("got.maz"));
    ASSERT_EQ(m.status(), "Mazatrol-Waiting For Data");
  }
  // Records given in `before` are answered first and their answers dropped, so a row can test, for
  // example, the second pA on its own.
  if (!c.before.isEmpty()) m.exchange(c.before);
  EXPECT_EQ(m.exchange(c.record), c.answer);
}

const QByteArray kAnyBlock = block("4000");
const QByteArray kT1B1 = "p08" + kB1;

// Each row is one record and the bytes the PC must answer it with, all in a single 2 s exchange.
// An empty answer means a lone EOT gets no reply. A second pA gets two p08 answers, and p4 while
// sending answers with the first block instead of an EOT record.
INSTANTIATE_TEST_SUITE_P(
    Rows, MazatrolRecordTable,
    ::testing::Values(
        // PC receiving
        RecordCase{"ReceiveQ", false, false, {}, eot("q"), eot("q08")},
        RecordCase{"Receive8q", true, false, {}, eot("8q"), eot("q08")},
        RecordCase{"ReceiveP4", false, false, {}, eot("p4"), eot("p08")},
        RecordCase{"ReceiveFirstPA", false, false, {}, eot("pA"), eot("p08")},
        RecordCase{"ReceiveSecondPA", true, false, eot("pA"), eot("pA"), eot("p08") + eot("p08")},
        RecordCase{"ReceivePD", false, false, {}, eot("pD"), eot("p08")},
        RecordCase{"ReceiveP6", true, false, {}, eot("p6"), eot("p08")},
        RecordCase{"ReceiveP8", false, false, {}, eot("p8"), eot("p08")},
        RecordCase{"ReceiveP2", false, false, {}, eot("p2"), eot("p0A")},
        RecordCase{"ReceiveP2T1", true, false, kAnyBlock, eot("p2"), eot("p0A")},
        RecordCase{"ReceiveLoneEot", false, false, {}, eot(""), {}},
        RecordCase{"ReceiveBlock", false, false, {}, kAnyBlock, eot("p08")},
        RecordCase{"ReceiveBlockT1", true, false, {}, kAnyBlock, eot("p08")},
        RecordCase{"ReceiveOther", false, false, {}, eot("zz"), eot("p08")},
        // PC sending
        RecordCase{"SendQ", false, true, {}, eot("q"), eot("q08")},
        RecordCase{"Send8qDropsWhatComesBeforeQ", true, true, {}, eot("8q"), eot("q08")},
        RecordCase{"SendP4", false, true, {}, eot("p4"), "p08" + kB1},
        RecordCase{"SendP4T1", true, true, {}, eot("p4"), kT1B1},
        RecordCase{"SendFirstPA", false, true, {}, eot("pA"), eot("p08")},
        RecordCase{"SendSecondPA", true, true, eot("pA"), eot("pA"), eot("p08") + eot("p08")},
        RecordCase{"SendPD", false, true, {}, eot("pD"), eot("p08")},
        RecordCase{"SendPDT1", true, true, {}, eot("pD"), eot("p0A")},
        RecordCase{"SendP6", false, true, {}, eot("p6"), eot("p08")},
        RecordCase{"SendP6T1", true, true, {}, eot("p6"), eot("p08")},
        RecordCase{"SendP8", false, true, {}, eot("p8"), eot("p08")},
        RecordCase{"SendP2", true, true, {}, eot("p2"), eot("p08")},
        RecordCase{"SendLoneEot", false, true, {}, eot(""), {}},
        RecordCase{"SendBlock", false, true, {}, kAnyBlock, eot("p08")},
        RecordCase{"SendOther", true, true, {}, eot("zz"), eot("p08")}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- timing and order

TEST(MazatrolTiming, AnswersLeave200MsAfterTheRecordAndTheSecondEnd1100MsLater) {
  MazRig m;
  ASSERT_TRUE(m.receive("got.maz"));
  // The first pA is answered and dropped, so the pA under test is the second one, the one that
  // gets two answers.
  m.exchange(eot("pA"));
  const std::int64_t sent = m.rig.clock.now_ms();
  const qsizetype at = m.control->got.size();
  m.rig.line.b().WriteAnsiString(eot("pA"));  // 3 characters, about 3 ms at 9600 baud
  m.rig.run(190);
  // Nothing may come back within 190 ms of sending the record.
  EXPECT_EQ(m.control->got.size(), at) << "answered before 200 ms";
  m.rig.run(2000);
  ASSERT_EQ(m.control->got.mid(at), eot("p08") + eot("p08"));
  // Index `at` is the first byte of the first answer; each answer is 4 bytes (p08 plus EOT), so
  // `at + 4` is the first byte of the second.
  const std::int64_t first = m.control->arrival_of(at) - sent;
  const std::int64_t second = m.control->arrival_of(at + 4) - sent;
  // About 3 ms for the record to cross the line plus the 200 ms wait gives 203 to 207 ms; the
  // second answer follows 1100 to 1102 ms after the first.
  EXPECT_GE(first, 203);
  EXPECT_LE(first, 207);
  EXPECT_GE(second - first, 1100);
  EXPECT_LE(second - first, 1102);
}

TEST(MazatrolTiming, RecordsArrivingDuringAWaitAreAnsweredAfterItInTheirOrder) {
  // A T1 send with two blocks, so pD is answered p0A after 400 ms, as its T1 row in the table
  // shows.
  MazRig m(true);
  const QByteArray p = "p08";
  m.send_file(m.write("prog.maz", p + kB1 + p + kB2));
  // pD is answered 400 ms after it arrived (T1); p8 and q come 50 ms later, meanwhile.
  m.rig.line.b().WriteAnsiString(eot("pD"));
  m.rig.run(50);
  m.rig.line.b().WriteAnsiString(eot("p8") + eot("q"));
  m.rig.run(100);
  // The channel keeps handling its port meanwhile: a DC3 moves the XON lamp at once.
  m.rig.line.b().WriteAnsiString(QByteArray(1, '\x13'));
  m.rig.run(10);
  // DC3 turns the XON lamp off while the answer to pD is still waiting.
  EXPECT_FALSE(m.rig.rec().xon);
  m.rig.run(1000);
  // The three answers come in the order their records arrived, pD first.
  EXPECT_EQ(m.control->got, eot("p0A") + eot("p08") + eot("q08"));
  // Nothing had been received before, so index 0 is the answer to pD, which must not leave earlier
  // than 400 ms after it arrived.
  EXPECT_GE(m.control->arrival_of(0), 400);
  EXPECT_GE(m.control->arrival_of(4), m.control->arrival_of(0));
}

// ---------------------------------------------------------------- receiving

TEST(MazatrolReceive, APlainQFirstIsAnsweredAndTheStatusSaysReceiving) {
  MazRig m;
  ASSERT_TRUE(m.receive("got.maz"));
  EXPECT_EQ(m.exchange(eot("q"), 300), eot("q08"));
  EXPECT_EQ(m.status(), "Mazatrol-Receiving Data");
}

TEST(MazatrolReceive, BlocksBetweenTwoEndsAreWrittenInBothLayouts) {
  // Each layout gets a fresh rig and folder; CAMWARE is chosen by the program's mazatrol_camware
  // setting.
  for (const bool camware : {false, true}) {
    MazRig m(false, camware);
    const QString file = m.path("got.maz");
    ASSERT_TRUE(m.receive("got.maz"));
    // Pressing Receive already reports the transfer as started.
    EXPECT_EQ(m.rig.obs.transfers.events.size(), 1u);
    m.exchange(eot("q") + eot("pA"));
    const QByteArray end = block("32000");  // a program end: CAMWARE adds a tape mark
    // Each block is answered p08 within 500 ms.
    for (const QByteArray& b : {kB1, kB3, end}) EXPECT_EQ(m.exchange(b, 500), eot("p08"));
    EXPECT_EQ(m.status(), "Mazatrol-Received 1 Blocks");  // "100" after the STX counts
    EXPECT_FALSE(QFile::exists(file)) << "the file is put in place only at the end";
    // The second pA ends the reception and is answered twice.
    EXPECT_EQ(m.exchange(eot("pA")), eot("p08") + eot("p08"));
    EXPECT_EQ(m.status(), "Mazatrol-Finished Receiving");
    EXPECT_TRUE(m.rig.engine->buttons_are_enabled());
    // CAMWARE stores a header followed by one record per block; the other layout stores the framed
    // blocks as they arrived.
    const QByteArray want = camware ? mz::camware_header() + mz::camware_record(kB1) + mz::camware_record(kB3) +
                                          mz::camware_record(end)
                                    : kB1 + kB3 + end;
    EXPECT_EQ(m.read(file), want) << (camware ? "camware" : "tarnwell");
    if (camware) {
      EXPECT_TRUE(m.read(file).endsWith(mz::tape_mark_record()));
    }
    // Started and finished, with the file.
    ASSERT_EQ(m.rig.obs.transfers.events.size(), 2u);
    EXPECT_EQ(m.rig.obs.transfers.events[1].outcome, TransferOutcome::Finished);
    EXPECT_EQ(m.rig.obs.transfers.events[1].file_name, file);
    // More than three framed blocks of 133 characters, since the answers and end records also
    // count.
    EXPECT_GT(m.rig.obs.transfers.events[1].bytes, 3 * 133);
    EXPECT_EQ(m.rig.obs.transfers.events[1].form, TransferForm::Mazatrol);
    EXPECT_EQ(m.rig.obs.transfers.events[1].sha256,
              QString::fromLatin1(QCryptographicHash::hash(want, QCryptographicHash::Sha256).toHex()));
    // What the control sends after the end is not answered.
    EXPECT_EQ(m.exchange(eot("p4"), 500), QByteArray());
  }
}

TEST(MazatrolReceive, T1BlocksGetP08AndAProgramMarkFollowsP2) {
  MazRig m(true);
  const QString file = m.path("t1.maz");
  ASSERT_TRUE(m.receive("t1.maz"));
  // T1 opens with "8q", which is answered like q.
  m.exchange(eot("8q"), 300);
  m.exchange("\x02" "junk" + kB1, 500);  // what stands before the last STX is dropped
  m.exchange(eot("p2"), 300);
  m.exchange(kB2, 500);
  m.exchange(eot("pA") + eot("pA"), 2500);
  EXPECT_EQ(m.status(), "Mazatrol-Finished Receiving");
  // The program mark expected after p2 is "p8A10", STX, a NUL byte, then kB1 from index 2 on.
  const QByteArray mark = QByteArray("p8A10\x02", 6) + '\0' + kB1.mid(2);
  // Each T1 block is stored with its "p08" prefix, and the mark appears between the two programs.
  EXPECT_EQ(m.read(file), "p08" + kB1 + mark + "p08" + kB2);
}

TEST(MazatrolReceive, MalformedBlocksAreStoredAsTheyCame) {
  MazRig m(false, true);
  const QString file = m.path("short.maz");
  ASSERT_TRUE(m.receive("short.maz"));
  QByteArray bad_sum = kB2;
  // Index 130 is overwritten with 'Z', so the checksum quoted in the note starts with Z, followed
  // by the character at 131.
  bad_sum[130] = 'Z';
  // 124 data characters frame into 129 characters, 4 short of the 133 of a full block.
  const QByteArray short_block = mz::frame_block("1100" + QByteArray(120, '7'));  // 124 data characters
  EXPECT_EQ(m.exchange(bad_sum, 500), eot("p08"));
  EXPECT_EQ(m.exchange(short_block, 500), eot("p08"));
  m.exchange(eot("pA") + eot("pA"), 2500);
  // CAMWARE: the short block is stored shortened, not padded.
  EXPECT_EQ(m.read(file), mz::camware_header() + bad_sum.mid(1, 128) + short_block.mid(1));
  // Header (378) + 128 for the bad-checksum block + 128 for the short block, where
  // short_block.mid(1) is 129 − 1 = 128 = 124 + 4.
  EXPECT_EQ(m.read(file).size(), 378 + 128 + 124 + 4);
  // Each is said in the status line.
  EXPECT_TRUE(m.rig.has_note("Mazatrol-Block 1: checksum Z" + bad_sum.mid(131, 1) + ", not " +
                             mz::block_checksum(bad_sum.mid(1, 128)) + ", stored as it came"));
  EXPECT_TRUE(m.rig.has_note("Mazatrol-Block 2: 129 characters, not a framed block of 133, stored as it came"));
}

TEST(MazatrolReceive, AnUnfinishedReceptionNeverReplacesTheFileAndLeavesNoFileBehind) {
  MazRig m;
  const QString good = m.write("prog.maz", "good program");
  ASSERT_TRUE(m.receive("prog.maz"));
  m.exchange(kB1, 500);
  // 1500 characters with no EOT, then Reset: the existing file must keep its content.
  m.exchange(QByteArray(1500, 'x'), 1800);  // noise without EOT
  m.rig.engine->reset_button_click();
  EXPECT_EQ(m.read(good), "good program");
  // A reception reset before anything arrived leaves no file.
  ASSERT_TRUE(m.receive("new.maz"));
  // A reset right after Receive, before any byte has arrived, must not leave an empty new file.
  m.rig.engine->reset_button_click();
  EXPECT_FALSE(QFile::exists(m.path("new.maz")));
  EXPECT_EQ(QDir(m.dir.path()).entryList(QDir::Files), QStringList{"prog.maz"});
  // Reported cancelled both times.
  int cancelled = 0;
  for (const auto& e : m.rig.obs.transfers.events)
    if (!e.started && e.outcome == TransferOutcome::Cancelled) ++cancelled;
  EXPECT_EQ(cancelled, 2);
}

TEST(MazatrolReceive, NoiseBetweenRecordsIsDroppedAndTheNextRecordAnswered) {
  MazRig m;
  ASSERT_TRUE(m.receive("got.maz"));
  // A run longer than any record, without EOT, then a record with a stray LF before its p.
  EXPECT_EQ(m.exchange(QByteArray(2000, 'x') + eot("") + "\n" + eot("pA"), 2500), eot("p08"));
  EXPECT_TRUE(m.rig.has_note("Mazatrol-Record longer than 1024 characters without EOT: dropped"));
  EXPECT_EQ(m.exchange(eot("zz"), 400), eot("p08"));
  EXPECT_TRUE(m.rig.has_note("Mazatrol-Unknown record zz<4>: answered p08"));
  // A DC4 (the text end character) ends nothing here.
  EXPECT_EQ(m.exchange(QByteArray(1, '\x14') + eot("p8"), 400), eot("p08"));
  EXPECT_TRUE(m.rig.engine->receive_active());
}

TEST(MazatrolReceive, AnExistingFileIsCopiedToTheBackupFolderFirst) {
  MazRig m;
  ASSERT_TRUE(QDir(m.dir.path()).mkdir("old"));
  m.rig.rec().backup_directory = m.path("old") + "/";
  m.write("prog.maz", "first");
  // A copy numbered 04 is already in the backup folder, so the existing file is copied as 05, the
  // next number.
  m.write("old/prog-04.maz", "older");
  ASSERT_TRUE(m.receive("prog.maz"));
  EXPECT_EQ(m.read(m.path("old/prog-05.maz")), "first");
}

TEST(MazatrolReceive, AFileThatCannotBeCreatedKeepsTheChannelIdle) {
  MazRig m;
  EXPECT_FALSE(m.receive("no-such-folder/got.maz"));
  EXPECT_TRUE(m.status().startsWith("Mazatrol-Cannot create ")) << m.status().toStdString();
  EXPECT_TRUE(m.rig.engine->buttons_are_enabled());
  EXPECT_FALSE(m.rig.engine->receive_active());
  EXPECT_TRUE(m.rig.obs.transfers.events.empty());
  // With no reception running, a q from the control gets no answer.
  EXPECT_EQ(m.exchange(eot("q"), 500), QByteArray());
  // And so does a cancelled save dialog.
  m.dialog.name.clear();
  // An empty dialog name acts as a cancelled save dialog: Receive returns false and no file is
  // asked for.
  EXPECT_FALSE(m.rig.engine->receive_button());
  EXPECT_EQ(m.status(), "Mazatrol-No File Selected");
}

// ---------------------------------------------------------------- sending

TEST(MazatrolSend, ThreeBlocksForThreeRequestsAndTheFourthEndsTheSend) {
  MazRig m;
  const QString file = m.write("prog.maz", kB1 + kB2 + kB3);
  m.send_file(file);
  EXPECT_EQ(m.rig.engine->buffer().line(1), "Tarnwell file");
  EXPECT_FALSE(m.rig.engine->buttons_are_enabled());
  ASSERT_EQ(m.rig.obs.transfers.events.size(), 1u);
  EXPECT_EQ(m.rig.obs.transfers.events[0].file_name, file);
  QByteArray sent;
  for (const QByteArray& b : {kB1, kB2, kB3}) {
    // Each p4 is answered with p08 followed by the next framed block.
    const QByteArray got = m.exchange(eot("p4"), 400);
    EXPECT_EQ(got, "p08" + b);
    sent += got;
  }
  EXPECT_EQ(m.status(), "Mazatrol-Sent 1 Blocks");
  // A fourth p4 after the last block sends nothing and ends the send.
  sent += m.exchange(eot("p4"), 400);  // the end of the send
  EXPECT_EQ(sent, "p08" + kB1 + "p08" + kB2 + "p08" + kB3);
  EXPECT_EQ(m.status(), "Mazatrol-Finished Sending");
  EXPECT_TRUE(m.rig.engine->buttons_are_enabled());
  ASSERT_EQ(m.rig.obs.transfers.events.size(), 2u);
  EXPECT_EQ(m.rig.obs.transfers.events[1].outcome, TransferOutcome::Finished);
  // The fingerprint is of every byte that went over the line, records and framing.
  EXPECT_EQ(m.rig.obs.transfers.events[1].form, TransferForm::Mazatrol);
  // Only p4 exchanges were made, so everything the control received is what the send put on the
  // line.
  EXPECT_EQ(m.rig.obs.transfers.events[1].sha256,
            QString::fromLatin1(QCryptographicHash::hash(m.control->got, QCryptographicHash::Sha256).toHex()));
  // Once the send is over, p4 is no longer answered.
  EXPECT_EQ(m.exchange(eot("p4"), 400), QByteArray());
}

TEST(MazatrolSend, ACamwareFileSkipsItsTapeMarkRecord) {
  MazRig m(false, true);
  const QByteArray b4 = block("9000");
  // CAMWARE stores each block as its 128 characters after the first; the tape mark record between
  // the third and fourth must not go out.
  const QString file = m.write("cam.maz", mz::camware_header() + kB1.mid(1, 128) + kB2.mid(1, 128) +
                                              kB3.mid(1, 128) + mz::tape_mark_record() + b4.mid(1, 128));
  m.send_file(file);
  QByteArray got;
  // Five requests for four blocks; the fifth ends the send.
  for (int i = 0; i < 5; ++i) got += m.exchange(eot("p4"), 400);
  EXPECT_EQ(got, "p08" + kB1 + "p08" + kB2 + "p08" + kB3 + "p08" + b4);
  EXPECT_EQ(m.status(), "Mazatrol-Finished Sending");
}

TEST(MazatrolSend, SkippingAheadToTheNextProgram) {
  // Mazatrol: pD reads on to the next block whose third character is "1"; the next p4
  // sends it.
  {
    MazRig m;
    // pD skips the two kB3 blocks, so the next p4 sends kB2, and the one after that sends kB1.
    m.send_file(m.write("prog.maz", kB3 + kB3 + kB2 + kB1));
    EXPECT_EQ(m.exchange(eot("pD"), 400), eot("p08"));
    EXPECT_EQ(m.exchange(eot("p4"), 400), "p08" + kB2);
    EXPECT_EQ(m.exchange(eot("p4"), 400), "p08" + kB1);
  }
  // T1: p6 with a program mark further on sends the mark next.
  {
    MazRig m(true);
    // The mark carries kB3's bytes from index 2 on, after "p8A10", STX and NUL.
    const QByteArray mark = QByteArray("p8A10\x02", 6) + '\0' + kB3.mid(2);
    m.send_file(m.write("t1.maz", "p08" + kB1 + "p08" + kB2 + mark + "p08" + kB3));
    EXPECT_EQ(m.exchange(eot("p6"), 400), eot("p08"));
    EXPECT_EQ(m.exchange(eot("p4"), 400), mark);
    EXPECT_EQ(m.exchange(eot("p4"), 400), "p08" + kB3);
  }
  // T1: p6 with no mark left: the next request sends nothing, the one after ends the send.
  {
    MazRig m(true);
    m.send_file(m.write("t1.maz", "p08" + kB1 + "p08" + kB2));
    EXPECT_EQ(m.exchange(eot("p6"), 400), eot("p08"));
    // With no mark after p6, the first p4 gets nothing and the send keeps running; only the second
    // p4 ends it.
    EXPECT_EQ(m.exchange(eot("p4"), 400), QByteArray());
    EXPECT_NE(m.status(), "Mazatrol-Finished Sending");
    EXPECT_EQ(m.exchange(eot("p4"), 400), QByteArray());
    EXPECT_EQ(m.status(), "Mazatrol-Finished Sending");
  }
}

TEST(MazatrolSend, NoiseBeforeTheRequestIsCutOff) {
  MazRig m;
  m.send_file(m.write("prog.maz", kB1 + kB2));
  // A stray LF, or DC1, LF and %, in front of p4 is cut off and the request is still answered.
  EXPECT_EQ(m.exchange("\n" + eot("p4"), 400), "p08" + kB1);
  EXPECT_EQ(m.exchange("\x11\n%" + eot("p4"), 400), "p08" + kB2);
}

TEST(MazatrolSend, ALastBlockWithoutItsEotIsNotSent) {
  MazRig m;
  // The second block is cut to 100 characters and has no EOT, so the next request ends the send
  // instead of sending it.
  m.send_file(m.write("prog.maz", kB1 + kB2.left(100)));
  EXPECT_EQ(m.exchange(eot("p4"), 400), "p08" + kB1);
  EXPECT_EQ(m.exchange(eot("p4"), 400), QByteArray());
  EXPECT_EQ(m.status(), "Mazatrol-Finished Sending");
}

TEST(MazatrolSend, AFileThatFailsTheCheckSendsNothing) {
  struct Case {
    const char* name;
    bool camware;
    QByteArray content;
    const char* message;
  };
  // A text file is refused as Tarnwell, and a Tarnwell file is refused when CAMWARE is expected;
  // in both cases only the message appears.
  const Case cases[] = {{"TextFile", false, "%\nO1000\n", "Not a Tarnwell file"},
                        {"TarnwellAsCamware", true, kB1 + kB2, "Not a Camware file"}};
  for (const Case& c : cases) {
    MazRig m(false, c.camware);
    m.send_file(m.write("prog.maz", c.content));
    EXPECT_EQ(m.dialog.messages, QStringList{QString::fromLatin1(c.message)}) << c.name;
    EXPECT_TRUE(m.rig.engine->buffer().is_empty_program()) << c.name;
    EXPECT_TRUE(m.rig.engine->buttons_are_enabled()) << c.name;
    EXPECT_TRUE(m.rig.obs.transfers.events.empty()) << c.name;
    EXPECT_EQ(m.exchange(eot("p4"), 400), QByteArray()) << c.name;
  }
  MazRig m;
  // An empty name is reported as "No File Selected".
  m.send_file(QString());
  EXPECT_EQ(m.dialog.messages, QStringList{"No File Selected"});
}

TEST(MazatrolSend, ResetStopsTheAnswersOnTheirWay) {
  MazRig m;
  m.send_file(m.write("prog.maz", kB1 + kB2));
  m.rig.line.b().WriteAnsiString(eot("p4"));
  m.rig.run(100);
  // Reset comes 100 ms after p4, before its answer's 200 ms wait is over, so the answer never goes
  // out.
  m.rig.engine->reset_button_click();
  m.rig.run(1000);
  EXPECT_EQ(m.control->got, QByteArray());
  EXPECT_TRUE(m.rig.engine->buttons_are_enabled());
  ASSERT_EQ(m.rig.obs.transfers.events.size(), 2u);
  EXPECT_EQ(m.rig.obs.transfers.events[1].outcome, TransferOutcome::Cancelled);
  EXPECT_EQ(m.exchange(eot("p4"), 400), QByteArray());
}

// ---------------------------------------------------------------- the remote app

TEST(MazatrolRemote, TheRemoteAppsRequestNamesTheFileBothWays) {
  MazRig m;
  m.dialog.name = m.path("dialog.maz");
  // With a remote request set, the reception saves to global_filename rather than the name the
  // dialog gives.
  m.rig.program.set_remote_request(true);
  m.rig.rec().global_filename = m.path("remote.maz");
  ASSERT_TRUE(m.rig.engine->receive_button());
  m.exchange(eot("q"), 300);
  m.exchange(kB3, 500);
  m.exchange(eot("pA") + eot("pA"), 2500);
  EXPECT_EQ(m.read(m.path("remote.maz")), kB3);
  EXPECT_FALSE(QFile::exists(m.path("dialog.maz")));
  EXPECT_FALSE(m.rig.program.remote_request()) << "cleared when the reception ended";

  m.rig.program.set_remote_request(true);
  // The send also takes global_filename: remote.maz holds kB3, so kB3 goes out instead of
  // selected.maz's kB1.
  m.link->select_file(m.write("selected.maz", kB1));
  m.rig.engine->send_button();
  EXPECT_EQ(m.exchange(eot("p4"), 500), "p08" + kB3);
  EXPECT_EQ(m.exchange(eot("p4"), 500), QByteArray());
  EXPECT_FALSE(m.rig.program.remote_request()) << "cleared when the send ended";
}

}  // namespace
}  // namespace lathmere::test
