// The Mazatrol record protocol over real pseudo-terminals: a channel on its own thread at
// one end, lathmere-sim playing a Mazak control at the other. The control sends a
// program, the channel keeps it in the program's layout, and sends it back.
#include "app/channel.h"
#include "channel_call.h"
#include "mazatrol/blocks.h"
#include "pty_machine.h"
#include "sim_process.h"
#include "test_files.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

namespace mz = lathmere::mazatrol;

// Names the receive file as the save dialog would.
struct FixedNamePrompter : Prompter {
  QString name;
  int show_program_message(const QString&, const QString&, int) override { return 1; }
  int ask_save_text() override { return 7; }
  QString ask_save_file_name(const QString&, const QString&, const QString&) override { return name; }
};

// A program of a header block, two programs of blocks and a program end, as the control
// sends it (T1: "p08" before every block). Printable data: no zero byte, no tape mark.
QByteArray program(bool t1) {
  QList<QByteArray> codes = {"3121", "1100", "2000", "2001", "2002", "32000", "1100", "2010", "12000"};
  QByteArray out;
  int n = 0;
  for (const QByteArray& code : codes) {
    QByteArray data = code;
    while (data.size() < mz::kBlockDataSize) data += "0123456789ABCDEF"[(n++ * 7) % 16];
    if (t1) out += "p08";
    out += mz::frame_block(data);
  }
  return out;
}

struct Case {
  const char* name;
  bool t1;
  bool camware;
  bool noise;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MazatrolPty : public ::testing::TestWithParam<Case> {};

bool wait_status(Channel& c, const QString& text, int timeout_ms) {
  return SimProcess::wait_for([&] { return c.snapshot().status == text; }, timeout_ms);
}

TEST_P(MazatrolPty, AProgramReceivedAndSentBackArrivesByteIdentical) {
  const Case& c = GetParam();
  QTemporaryDir dir;
  const QString link = dir.filePath("tty-mazak");
  const QString sent = dir.filePath("control.maz");
  const QString back = dir.filePath("back.maz");
  const QString kept = dir.filePath("kept.maz");
  ASSERT_TRUE(write_file(sent, program(c.t1)));
  QStringList args{"--mazatrol-send", sent, "--mazatrol-receive", back, "--idle-ms", "3000"};
  if (c.t1) args << "--mazatrol-t1";
  if (c.noise) args << "--mazatrol-noise";
  SimProcess sim(link, args);
  ASSERT_TRUE(sim.ok());

  ProgramState state;
  state.data_folder = dir.path() + QLatin1Char('/');
  state.mazatrol_camware = c.camware;
  FixedNamePrompter prompter;
  prompter.name = kept;
  MachineSettingsRecord r = pty_record(link, 0, 115200);
  r.file_type = c.t1 ? kFileMazatrolT1 : kFileMazatrol;
  Channel ch(0, QStringLiteral("Mazak"), r, state, default_port_maker(state.data_folder), &prompter);

  // The control sends the program.
  ASSERT_TRUE(ch.receive());
  ASSERT_TRUE(wait_status(ch, "Mazatrol-Waiting For Data", 10000)) << ch.snapshot().status.toStdString();
  ASSERT_TRUE(sim.command("go"));
  ASSERT_TRUE(wait_status(ch, "Mazatrol-Finished Receiving", 30000))
      << ch.snapshot().status.toStdString() << "\n" << sim.tail();
  ASSERT_FALSE(sim.wait_event("mazatrol_sent", 10000).isEmpty()) << sim.tail();
  QByteArray want = program(c.t1);
  if (c.camware) {
    QByteArray records = mz::camware_header();
    for (qsizetype at = 0; at < want.size(); at += mz::kFramedBlockSize) records += mz::camware_record(want.mid(at, mz::kFramedBlockSize));
    want = records;
  }
  EXPECT_EQ(read_file(kept), want);

  // And takes it back.
  ASSERT_TRUE(ch.send_file(kept));
  ASSERT_TRUE(wait_status(ch, "Mazatrol-Waiting For Remote Start", 10000)) << ch.snapshot().status.toStdString();
  ASSERT_TRUE(sim.command("go"));
  ASSERT_TRUE(wait_status(ch, "Mazatrol-Finished Sending", 30000))
      << ch.snapshot().status.toStdString() << "\n" << sim.tail();
  const QJsonObject got = sim.wait_event("mazatrol_received", 20000);
  ASSERT_FALSE(got.isEmpty()) << sim.tail();
  EXPECT_EQ(got.value("blocks").toInt(), 9);
  EXPECT_TRUE(read_file(back) == program(c.t1)) << read_file(back).size() << " bytes came back";
  EXPECT_TRUE(sim.wait_event("mazatrol_unexpected", 100).isEmpty()) << sim.tail();
}

INSTANTIATE_TEST_SUITE_P(Layouts, MazatrolPty,
                         ::testing::Values(Case{"Tarnwell", false, false, false}, Case{"Camware", false, true, true},
                                           Case{"T1Tarnwell", true, false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lathmere::test
