// Binary transfer on the virtual line: files byte for byte, the idle end of a reception,
// Stop, the byte delay, the refusal of a second transfer and the port put back afterwards.
#include "engine_rig.h"
#include "engine/binary_transfer.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// Hex text of the SHA-256 digest, in the same form the transfer events carry, so a test can
// compare an event's fingerprint with bytes it knows.
QString sha256_hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Starts from the ordinary sending machine and switches it to binary files with no handshake, the
// form every binary test here expects unless it says otherwise.
MachineSettingsRecord binary_record() {
  MachineSettingsRecord r = sending_record();
  r.file_type = kFileBinary;
  r.comm_handshake = kHandshakeNone;
  return r;
}

// All 256 byte values once, 0 to 255 in order, so any byte that is changed, dropped or treated as
// a control character shows up in a comparison.
QByteArray every_byte() {
  QByteArray b;
  for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
  return b;
}

// A binary machine on the virtual line with the binary mode attached.
struct BinaryRig {
  QTemporaryDir dir;
  Rig rig;
  BinaryTransfer binary;
  // The attachment handle is kept in the rig's list; the mode stays attached to the engine only
  // while that list holds it.
  explicit BinaryRig(const MachineSettingsRecord& r = binary_record()) : rig(r) {
    rig.attachments.push_back(rig.engine->attach_transfer_mode(binary));
  }
  // The attachments are released in the destructor body, before any member is destroyed, so the
  // engine lets go of `binary` while it is still alive.
  ~BinaryRig() { rig.attachments.clear(); }
  QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
  // Every send goes from the same file, out.bin, in the temporary folder; a failed write ends the
  // test before anything is sent.
  void send(const QByteArray& content) {
    ASSERT_TRUE(write_file(path("out.bin"), content));
    binary.send_file(*rig.engine, path("out.bin"));
  }
  bool finished_sending() {
    // The mode is done when it stops being busy; the limit of 600000 ms of rig time is generous so
    // that long sends with a byte delay can finish.
    return rig.run_until([&] { return !binary.busy(); }, 600000);
  }
};

// ---------------------------------------------------------------- receive

struct IdleCase {
  int seconds;        // AutoReceiveSeconds
  // In milliseconds of rig time, measured from the moment the last byte left the machine.
  std::int64_t idle;  // the silence that ends the reception
};

class BinaryIdle : public ::testing::TestWithParam<IdleCase> {};

TEST_P(BinaryIdle, ReceptionEndsAfterTheIdleTimeCountedFromTheLastByte) {
  MachineSettingsRecord r = binary_record();
  r.AutoReceiveSeconds = GetParam().seconds;
  BinaryRig b(r);
  // The 20 s run before any data shows that silence with no byte yet received never ends the
  // reception.
  b.binary.receive_file(*b.rig.engine, b.path("in.bin"));
  // Nothing is counted before the first byte.
  b.rig.run(20000);
  ASSERT_TRUE(b.binary.busy());
  b.rig.machine->send("ABC");
  std::int64_t last = 0;
  // The first time the machine's outgoing queue is empty marks when the last byte left; `last`
  // stays 0 until then, so later checks do not move it.
  ASSERT_TRUE(b.rig.run_until([&] {
    if (b.rig.line.b().outputWaiting() == 0 && last == 0) last = b.rig.clock.now_ms();
    return b.rig.has_note("Binary-Finished Receiving 3 Bytes");
  }));
  const std::int64_t idle = b.rig.clock.now_ms() - last;
  // The reception may end up to 2 ms before or 5 ms after the expected silence, which leaves room
  // for the line's character time and the rig's steps.
  EXPECT_GE(idle, GetParam().idle - 2);
  EXPECT_LE(idle, GetParam().idle + 5);
  EXPECT_EQ(read_file(b.path("in.bin")), "ABC");
}

// One second of AutoReceive must end the reception after 2000 ms of silence, and five seconds
// after 5000 ms.
INSTANTIATE_TEST_SUITE_P(Seconds, BinaryIdle, ::testing::Values(IdleCase{1, 2000}, IdleCase{5, 5000}),
                         [](const auto& p) { return "AutoReceive" + std::to_string(p.param.seconds); });

TEST(BinaryReceive, WithoutAByteItRunsUntilStop) {
  BinaryRig b;
  b.binary.receive_file(*b.rig.engine, b.path("in.bin"));
  // Ten minutes with no byte: the reception is still running, so the idle time is only counted
  // once something has arrived.
  b.rig.run(10 * 60 * 1000);
  EXPECT_TRUE(b.binary.busy());
  EXPECT_EQ(b.rig.engine->status_text(), "Binary-Waiting For Data");
  EXPECT_FALSE(b.rig.engine->buttons_are_enabled());
  b.rig.engine->stop_button();
  EXPECT_FALSE(b.binary.busy());
  EXPECT_TRUE(b.rig.has_note("Binary-Finished Receiving 0 Bytes"));
  EXPECT_TRUE(b.rig.engine->buttons_are_enabled());
  // Stopping a reception that got nothing still leaves the target file, empty.
  EXPECT_TRUE(QFileInfo::exists(b.path("in.bin")));
}

TEST(BinaryReceive, EveryByteArrivesUnchangedAndCountsAreReportedEvery500) {
  BinaryRig b;
  b.binary.receive_file(*b.rig.engine, b.path("in.bin"));
  QByteArray data;
  // 5 × 256 = 1280 bytes, the count the finish note must give.
  for (int i = 0; i < 5; ++i) data += every_byte();  // XON and XOFF among them
  b.rig.machine->send(data);
  ASSERT_TRUE(b.rig.run_until([&] { return !b.binary.busy(); }));
  EXPECT_EQ(read_file(b.path("in.bin")), data);
  EXPECT_TRUE(b.rig.has_note("Binary-Start Receiving"));
  EXPECT_TRUE(b.rig.has_note("Binary-Finished Receiving 1280 Bytes"));
  QList<int> reports;
  for (const QString& n : b.rig.obs.notes)
    if (n.startsWith("Binary-Received ")) reports << n.section(' ', 1, 1).toInt();
  // With 1280 bytes there are exactly two progress reports, the first past 500 and the second more
  // than 500 further on.
  ASSERT_EQ(reports.size(), 2);
  EXPECT_GT(reports[0], 500);
  EXPECT_GT(reports[1], reports[0] + 500);
}

// Stop keeps what arrived under the file's own name; until the end the file is written
// beside it, so a file of that name stays as it was.
TEST(BinaryReceive, TheFileTakesItsNameWhenTheReceptionEnds) {
  BinaryRig b;
  // An existing file under the target name, to show it is not touched until the reception ends.
  ASSERT_TRUE(write_file(b.path("in.bin"), "OLD"));
  b.binary.receive_file(*b.rig.engine, b.path("in.bin"));
  b.rig.machine->send("NEW DATA");
  b.rig.run(100);
  EXPECT_EQ(read_file(b.path("in.bin")), "OLD");
  b.rig.engine->stop_button();
  EXPECT_EQ(read_file(b.path("in.bin")), "NEW DATA");
  // Only the committed file remains, with no side file (hidden or not) left next to it.
  EXPECT_EQ(QDir(b.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"in.bin"});
}

TEST(BinaryReceive, ASecondReceiveWhileOneRunsDoesNothing) {
  BinaryRig b;
  b.binary.receive_file(*b.rig.engine, b.path("first.bin"));
  b.rig.machine->send("12345");
  b.rig.run(50);
  const QStringList notes = b.rig.obs.notes;
  const auto events = b.rig.obs.transfers.events.size();
  // With the first reception running, neither a second receive call nor the Receive and Send
  // buttons may add a note or an event.
  b.binary.receive_file(*b.rig.engine, b.path("second.bin"));
  b.rig.engine->receive_button();
  b.rig.engine->send_button();
  EXPECT_EQ(b.rig.obs.notes, notes);
  EXPECT_EQ(b.rig.obs.transfers.events.size(), events);
  b.rig.machine->send("678");
  ASSERT_TRUE(b.rig.run_until([&] { return !b.binary.busy(); }));
  // The bytes sent after the refused calls still go to the first file, and the second file is
  // never created.
  EXPECT_EQ(read_file(b.path("first.bin")), "12345678");
  EXPECT_FALSE(QFileInfo::exists(b.path("second.bin")));
}

TEST(BinaryReceive, AFileThatCannotBeCreatedIsSaidAndNothingRuns) {
  BinaryRig b;
  // The folder "missing" does not exist, so the file cannot be created and the mode must not
  // start.
  b.binary.receive_file(*b.rig.engine, b.path("missing/in.bin"));
  EXPECT_FALSE(b.binary.busy());
  EXPECT_TRUE(b.rig.has_note("Binary-Cannot Create File " + b.path("missing/in.bin")));
  EXPECT_TRUE(b.rig.engine->buttons_are_enabled());
}

// ---------------------------------------------------------------- send

TEST(BinarySend, EveryByteGoesOutUnchanged) {
  BinaryRig b;
  QByteArray data;
  // 20 × 256 = 5120 bytes, the count in the finish note.
  for (int i = 0; i < 20; ++i) data += every_byte();
  b.send(data);
  ASSERT_TRUE(b.finished_sending());
  EXPECT_EQ(b.rig.machine->got, data);
  EXPECT_TRUE(b.rig.has_note("Binary-Sending File"));
  EXPECT_TRUE(b.rig.has_note("Binary-Finished Sending 5120 Bytes"));
  EXPECT_TRUE(b.rig.engine->buttons_are_enabled());
  // The record's binary flag is cleared again once the send has finished.
  EXPECT_FALSE(b.rig.rec().is_doing_binary);
}

// ASCII sends bytes as they are; the Other format's table is for a program's characters
// and binary data bypasses it.
TEST(BinarySend, TheOtherFormatsTableIsBypassed) {
  MachineSettingsRecord r = binary_record();
  r.punch_format = kFormatOther;
  // Every entry maps to 'X'; if the table were applied, the machine would receive only X's.
  for (int i = 0; i < 256; ++i) r.trans_chars_out[static_cast<std::size_t>(i)] = 'X';
  BinaryRig b(r);
  b.send(every_byte());
  ASSERT_TRUE(b.finished_sending());
  EXPECT_EQ(b.rig.machine->got, every_byte());
}

TEST(BinarySend, AnEmptyFileFinishesWithNoBytes) {
  BinaryRig b;
  b.send(QByteArray());
  ASSERT_TRUE(b.finished_sending());
  EXPECT_TRUE(b.rig.has_note("Binary-Finished Sending 0 Bytes"));
  EXPECT_TRUE(b.rig.machine->got.isEmpty());
}

TEST(BinarySend, TheByteDelayIsKeptAfterEveryByte) {
  MachineSettingsRecord r = binary_record();
  // 10 ms after each of the 1000 bytes adds up to at least 10000 ms, which is the lower bound
  // checked below.
  r.punch_wait = 10;
  BinaryRig b(r);
  const std::int64_t start = b.rig.clock.now_ms();
  b.send(QByteArray(1000, 'Z'));
  ASSERT_TRUE(b.finished_sending());
  EXPECT_GE(b.rig.clock.now_ms() - start, 10000);
  EXPECT_EQ(b.rig.machine->got, QByteArray(1000, 'Z'));
}

TEST(BinarySend, StopEndsItAtTheNextByte) {
  MachineSettingsRecord r = binary_record();
  r.punch_wait = 5;
  BinaryRig b(r);
  b.send(QByteArray(1000, 'Z'));
  // Stop is pressed partway through, after at least 100 bytes have arrived.
  ASSERT_TRUE(b.rig.run_until([&] { return b.rig.machine->got.size() >= 100; }));
  b.rig.engine->stop_button();
  const qsizetype at_stop = b.rig.machine->got.size();
  b.rig.run(1000);
  // At most one more byte may arrive after Stop, the one already on its way.
  EXPECT_LE(b.rig.machine->got.size(), at_stop + 1);
  EXPECT_FALSE(b.binary.busy());
  EXPECT_TRUE(b.rig.engine->buttons_are_enabled());
  ASSERT_FALSE(b.rig.obs.transfers.events.empty());
  EXPECT_EQ(b.rig.obs.transfers.events.back().outcome, TransferOutcome::Cancelled);
}

TEST(BinarySend, NoFileAndAMissingFileAreSaid) {
  BinaryRig b;
  // An empty name and a name with no file behind it are each reported, and neither starts a
  // transfer or sends an event.
  b.binary.send_file(*b.rig.engine, QString());
  EXPECT_TRUE(b.rig.has_note("Binary-No File Selected"));
  b.binary.send_file(*b.rig.engine, b.path("nothing.bin"));
  EXPECT_TRUE(b.rig.has_note("Binary-File Not Found " + b.path("nothing.bin")));
  EXPECT_FALSE(b.binary.busy());
  EXPECT_TRUE(b.rig.obs.transfers.events.empty());
}

// ---------------------------------------------------------------- the port and events

// The transfer runs 8N1 without flow control; afterwards the port and the machine's
// handshake are as they were.
TEST(BinaryPort, SettingsArePutBackAfterATransfer) {
  MachineSettingsRecord r = binary_record();
  r.comm_parity = QLatin1Char('E');
  r.comm_data_bits = 7;
  r.comm_stop_bits = 2;
  r.comm_handshake = kHandshakeXonXoff;
  BinaryRig b(r);
  b.rig.engine->open_comm_port();
  // The settings of the PC's end of the line after opening, with even parity, 7 data bits and 2
  // stop bits, which must come back after each transfer.
  const PortSettings before = b.rig.line.a().Settings();
  ASSERT_EQ(before.Parity, PortParity::Even);
  PortSettings during;
  b.send(QByteArray(200, 'A'));
  // Read while the transfer is running: the first byte has reached the machine.
  ASSERT_TRUE(b.rig.run_until([&] { return !b.rig.machine->got.isEmpty(); }));
  during = b.rig.line.a().Settings();
  ASSERT_TRUE(b.finished_sending());
  EXPECT_EQ(during.Parity, PortParity::None);
  EXPECT_EQ(during.DataBits, 8);
  EXPECT_EQ(during.StopBits, 1);
  // A default FlowControl means no flow control during the transfer.
  EXPECT_EQ(during.Flow, FlowControl{});
  EXPECT_FALSE(during.OutputCtsFlow);
  EXPECT_EQ(b.rig.line.a().Settings(), before);
  EXPECT_EQ(b.rig.rec().comm_handshake, kHandshakeXonXoff);

  b.binary.receive_file(*b.rig.engine, b.path("in.bin"));
  EXPECT_EQ(b.rig.line.a().Settings().DataBits, 8);
  // A binary reception sets AfterReceiveTimer, and Stop clears it again.
  EXPECT_TRUE(b.rig.rec().AfterReceiveTimer);
  b.rig.engine->stop_button();
  EXPECT_EQ(b.rig.line.a().Settings(), before);
  EXPECT_EQ(b.rig.rec().comm_handshake, kHandshakeXonXoff);
  EXPECT_FALSE(b.rig.rec().AfterReceiveTimer);
}

TEST(BinaryEvents, EachTransferStartsAndEndsOnceWithItsBytes) {
  BinaryRig b;
  b.send(QByteArray(700, 'S'));
  ASSERT_TRUE(b.finished_sending());
  b.binary.receive_file(*b.rig.engine, b.path("in.bin"));
  b.rig.machine->send(QByteArray(300, 'R'));
  ASSERT_TRUE(b.rig.run_until([&] { return !b.binary.busy(); }));
  const auto& ev = b.rig.obs.transfers.events;
  // Four events, in this order: send started, send finished, receive started, receive finished.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_TRUE(ev[0].started);
  EXPECT_EQ(ev[0].kind, TransferKind::Send);
  EXPECT_EQ(ev[0].file_name, b.path("out.bin"));
  EXPECT_EQ(ev[1].outcome, TransferOutcome::Finished);
  EXPECT_EQ(ev[1].bytes, 700);
  EXPECT_EQ(ev[1].detail, "Binary-Finished Sending 700 Bytes");
  EXPECT_TRUE(ev[2].started);
  EXPECT_EQ(ev[2].kind, TransferKind::Receive);
  EXPECT_EQ(ev[3].outcome, TransferOutcome::Finished);
  EXPECT_EQ(ev[3].bytes, 300);
  EXPECT_EQ(ev[3].file_name, b.path("in.bin"));
  // The fingerprints: of the bytes written to the port, and of the file as committed.
  EXPECT_EQ(ev[1].form, TransferForm::Binary);
  EXPECT_EQ(ev[1].sha256, sha256_hex(QByteArray(700, 'S')));
  EXPECT_EQ(ev[3].form, TransferForm::Binary);
  EXPECT_EQ(ev[3].sha256, sha256_hex(read_file(b.path("in.bin"))));
  EXPECT_EQ(read_file(b.path("in.bin")), QByteArray(300, 'R'));
}

}  // namespace
}  // namespace lathmere::test
