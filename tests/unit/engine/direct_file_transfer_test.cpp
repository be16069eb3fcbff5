// Direct-file transfer on the virtual line: a file sent and received line by line through
// the ordinary send and receive paths, the editor left alone, and the received file taking
// its name only when the reception has finished.
#include "engine_rig.h"
#include "engine/direct_file_transfer.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

struct DirectRig {
  QTemporaryDir dir;
  Rig rig;
  DirectFileTransfer direct;
  explicit DirectRig(const MachineSettingsRecord& r = sending_record()) : rig(r) {
    rig.attachments.push_back(rig.engine->attach_transfer_mode(direct));
  }
  ~DirectRig() { rig.attachments.clear(); }
  QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
  QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

// ---------------------------------------------------------------- send

TEST(DirectSend, TheFileGoesOutLineByLineWithTheMachinesEndOfBlock) {
  DirectRig d;
  d.rig.program_lines({"O9999", "G00 X0"});
  const QByteArray long_line(70000, 'L');
  // LF and CR LF line ends, a line longer than a piece, no line end at the end.
  ASSERT_TRUE(write_file(d.path("big.nc"), "%\nO1\r\n" + long_line + "\r\nN2 M30\r\n%"));
  d.direct.send_text(*d.rig.engine, d.path("big.nc"));
  EXPECT_TRUE(d.rig.has_note("Sending Data Direct")) << d.rig.obs.notes.join("|").toStdString();
  EXPECT_TRUE(d.rig.engine->buffer().is_empty_program());
  ASSERT_TRUE(d.rig.run_until([&] { return d.rig.has_note("Finished Sending Direct"); }, 600000));
  EXPECT_TRUE(d.rig.machine->got == "%\r\nO1\r\n" + long_line + "\r\nN2 M30\r\n%\r\n");
  // The count after the first piece of the long line: 3 + 4 + 65536.
  EXPECT_TRUE(d.rig.has_note("Sent 65543 Chars"));
  EXPECT_FALSE(d.rig.rec().direct_file);
  EXPECT_EQ(d.rig.engine->rec().nc_filename, d.path("big.nc"));
  // The file is closed: the next Send finds the empty editor and sends nothing.
  const qsizetype got = d.rig.machine->got.size();
  d.rig.engine->send_button();
  d.rig.run(2000);
  EXPECT_EQ(d.rig.machine->got.size(), got);
}

// A port opened anew for every transfer rests 250 ms before the send starts: the file stays
// open for it.
TEST(DirectSend, APortOpenedAnewForTheSendStillSendsTheFile) {
  MachineSettingsRecord r = sending_record();
  r.always_init_comm = true;
  DirectRig d(r);
  ASSERT_TRUE(write_file(d.path("prog.nc"), "O1\r\nG01 X1\r\n"));
  d.direct.send_text(*d.rig.engine, d.path("prog.nc"));
  ASSERT_TRUE(d.rig.run_until([&] { return d.rig.has_note("Finished Sending Direct"); }));
  EXPECT_EQ(d.rig.machine->got, "O1\r\nG01 X1\r\n");
}

TEST(DirectSend, ClearEndsItAndClosesTheFile) {
  DirectRig d;
  QByteArray file;
  for (int i = 0; i < 2000; ++i) file += "N" + QByteArray::number(i) + " G01 X1\r\n";
  ASSERT_TRUE(write_file(d.path("prog.nc"), file));
  d.direct.send_text(*d.rig.engine, d.path("prog.nc"));
  ASSERT_TRUE(d.rig.run_until([&] { return d.rig.machine->got.size() > 500; }));
  d.rig.engine->clear_button_click();
  EXPECT_FALSE(d.rig.rec().direct_file);
  const qsizetype got = d.rig.machine->got.size();
  d.rig.engine->send_button();
  d.rig.run(3000);
  EXPECT_LE(d.rig.machine->got.size(), got + 16);  // what the port already held
  EXPECT_LT(d.rig.machine->got.size(), file.size());
}

TEST(DirectSend, OnlyANormalMachineSendsADirectFile) {
  MachineSettingsRecord r = sending_record();
  r.file_type = kFileMazatrol;
  DirectRig d(r);
  ASSERT_TRUE(write_file(d.path("prog.nc"), "G01\r\n"));
  d.direct.send_text(*d.rig.engine, d.path("prog.nc"));
  d.rig.run(1000);
  EXPECT_TRUE(d.rig.has_note("Mazatrol-Direct File must use Normal Mode"));
  EXPECT_FALSE(d.rig.rec().direct_file);
  EXPECT_TRUE(d.rig.machine->got.isEmpty());
}

// With auto serve on the operator is asked to turn it off; without an answer (headless)
// the command ends and auto serve stays on.
TEST(DirectSend, AutoServeMustBeTurnedOffFirst) {
  MachineSettingsRecord r = sending_record();
  r.auto_dnc_flag = true;
  DirectRig d(r);
  ASSERT_TRUE(write_file(d.path("prog.nc"), "G01\r\n"));
  d.direct.send_text(*d.rig.engine, d.path("prog.nc"));
  d.rig.run(1000);
  EXPECT_TRUE(d.rig.has_note("Must Turn Off Auto Serve to Load File \nDo you want to turn it off?"));
  EXPECT_TRUE(d.rig.rec().auto_dnc_flag);
  EXPECT_FALSE(d.rig.rec().direct_file);
  EXPECT_TRUE(d.rig.machine->got.isEmpty());
}

// ---------------------------------------------------------------- receive

TEST(DirectReceive, LinesGoToTheFileWhichTakesItsNameAtTheEnd) {
  DirectRig d(default_record());
  ASSERT_TRUE(write_file(d.path("in.nc"), "OLD PROGRAM\r\n"));
  d.direct.receive_text(*d.rig.engine, d.path("in.nc"));
  EXPECT_EQ(d.rig.engine->rec().nc_filename, d.path("in.nc"));
  d.rig.machine->send("%\nO1\r\nG01 X1\n");
  d.rig.run(100);
  // Until the end the file of that name is the old one; the editor stays empty.
  EXPECT_EQ(read_file(d.path("in.nc")), "OLD PROGRAM\r\n");
  EXPECT_TRUE(d.rig.engine->buffer().is_empty_program());
  d.rig.machine->send("M30\x14");
  ASSERT_TRUE(d.rig.run_until([&] { return d.rig.has_note("Finished Receiving Direct"); }));
  EXPECT_EQ(read_file(d.path("in.nc")), crlf({"%", "O1", "G01 X1", "M30"}));
  EXPECT_EQ(d.files(), QStringList{"in.nc"});
  EXPECT_TRUE(d.rig.engine->buffer().is_empty_program());
  EXPECT_FALSE(d.rig.rec().direct_file);
  EXPECT_TRUE(d.rig.engine->buttons_are_enabled());
  const auto& ev = d.rig.obs.transfers.events;
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].outcome, TransferOutcome::Finished);
  EXPECT_EQ(ev[1].file_name, d.path("in.nc"));
  EXPECT_EQ(ev[1].form, TransferForm::Direct);
  EXPECT_EQ(ev[1].sha256, QString::fromLatin1(QCryptographicHash::hash(read_file(d.path("in.nc")),
                                                                        QCryptographicHash::Sha256).toHex()));
  EXPECT_EQ(ev[1].lines, 4);
}

struct StopCase {
  const char* name;
  void (*stop)(ChannelEngine&);
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class DirectReceiveStopped : public ::testing::TestWithParam<StopCase> {};

// A reception that does not finish keeps what arrived under a name that says so and
// leaves a file of the target's name as it was.
TEST_P(DirectReceiveStopped, KeepsThePartialCaptureUnderItsOwnName) {
  DirectRig d(default_record());
  ASSERT_TRUE(write_file(d.path("in.nc"), "GOOD\r\n"));
  d.direct.receive_text(*d.rig.engine, d.path("in.nc"));
  d.rig.machine->send("O1\nG01 X1\nG0");
  d.rig.run(100);
  GetParam().stop(*d.rig.engine);
  EXPECT_EQ(read_file(d.path("in.nc")), "GOOD\r\n");
  EXPECT_EQ(read_file(d.path("in.nc.partial")), crlf({"O1", "G01 X1"}));
  EXPECT_EQ(d.files(), (QStringList{"in.nc", "in.nc.partial"}));
  EXPECT_FALSE(d.rig.rec().direct_file);
  ASSERT_FALSE(d.rig.obs.transfers.events.empty());
  EXPECT_NE(d.rig.obs.transfers.events.back().outcome, TransferOutcome::Finished);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, DirectReceiveStopped,
    ::testing::Values(StopCase{"Clear", [](ChannelEngine& e) { e.clear_button_click(); }},
                      StopCase{"Reset", [](ChannelEngine& e) { e.reset_button_click(); }},
                      StopCase{"Cancel", [](ChannelEngine& e) { e.stop_button(); }},
                      StopCase{"Closing", [](ChannelEngine& e) { e.close_for_exit(); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DirectReceive, AFolderThatDoesNotExistIsSaid) {
  DirectRig d(default_record());
  d.direct.receive_text(*d.rig.engine, d.path("nowhere/in.nc"));
  EXPECT_TRUE(d.rig.has_note("Cannot Create File " + d.path("nowhere/in.nc")));
  EXPECT_FALSE(d.rig.rec().direct_file);
  EXPECT_TRUE(d.rig.obs.transfers.events.empty());
}

}  // namespace
}  // namespace lathmere::test
