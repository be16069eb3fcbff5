// Transfers over real pseudo-terminals: a channel on its own thread at one end,
// lathmere-sim playing the control at the other.
#include "app/channel.h"
#include "app/workspace.h"
#include "channel_call.h"
#include "ports/port.h"
#include "settings/ini_file.h"
#include "settings/machine_settings.h"
#include "pty_machine.h"
#include "sim_process.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// A program of about `bytes` characters; returns its lines and writes it to `path`.
QStringList write_program(const QString& path, qsizetype bytes) {
  QStringList lines;
  QByteArray file;
  lines << QStringLiteral("%") << QStringLiteral("O1234");
  for (int n = 1; file.size() < bytes; ++n) {
    const QString l = QStringLiteral("N%1 G01 X%2.%3 Y-%4.5 F250").arg(n).arg(n % 97).arg(n % 10).arg(n % 53);
    lines << l;
    file += l.toLatin1() + "\r\n";
  }
  lines << QStringLiteral("M30") << QStringLiteral("%");
  QByteArray all;
  for (const QString& l : lines) all += l.toLatin1() + "\r\n";
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(all);
  return lines;
}

QByteArray wire(const QStringList& lines) {
  QByteArray out;
  for (const QString& l : lines) out += l.toLatin1() + "\r\n";
  return out;
}

struct Rig {
  QTemporaryDir dir;
  ProgramState program;
  Rig() { program.data_folder = dir.path() + QLatin1Char('/'); }
  std::unique_ptr<Channel> channel(int machine, const MachineSettingsRecord& r) {
    return std::make_unique<Channel>(machine, QStringLiteral("M%1").arg(machine), r, program,
                                     default_port_maker(program.data_folder), nullptr);
  }
};

bool wait_status(Channel& c, const QString& text, int timeout_ms) {
  return SimProcess::wait_for([&] { return c.snapshot().status == text; }, timeout_ms);
}

// A drip program's silence limit no test run reaches: the test ends the program with the
// simulator's "end" once the channel has finished sending.
const char* const kNeverIdleMs = "600000";

struct DripCase {
  const char* name;
  int handshake;
  qsizetype bytes;
};

void PrintTo(const DripCase& c, std::ostream* os) { *os << c.name; }

class PtyDrip : public ::testing::TestWithParam<DripCase> {};

// A machine with a 256-character buffer under flow control receives every byte, and
// nothing arrives while it holds beyond what the engine had already queued.
TEST_P(PtyDrip, ProgramArrivesByteForByte) {
  const DripCase& c = GetParam();
  Rig s;
  const QString link = s.dir.filePath("tty-mill");
  const QString out = s.dir.filePath("arrived.nc");
  const QStringList prog = write_program(s.dir.filePath("prog.nc"), c.bytes);
  // XOFF with half of the buffer still free, XON when it is nearly empty. A sender starved
  // on a busy machine leaves the line silent for a while: the program ends when the test
  // says the channel finished, not after a silence.
  SimProcess sim(link, {"--mode", "drip", "--buffer", "256", "--high", "128", "--low", "32", "--rate", "0",
                        "--flow", "xon", "--output", out, "--idle-ms", kNeverIdleMs, "--once"});
  ASSERT_TRUE(sim.ok());
  auto ch = s.channel(0, pty_record(link, c.handshake));
  int bound = 0;
  std::int64_t held_writes = -1;
  const QString file = s.dir.filePath("prog.nc");
  call(*ch, [&](ChannelEngine& e) {
    ASSERT_TRUE(e.load_file_into_editor(file));
    e.send_button();
    bound = e.queue_bound();
  });
  ASSERT_TRUE(wait_status(*ch, "Finished Sending", 120000))
      << ch->snapshot().status.toStdString() << " xon " << ch->snapshot().xon << " arrived "
      << QFileInfo(out).size() << "\n" << sim.tail(8);
  ASSERT_TRUE(sim.command("end"));
  const QJsonObject report = sim.wait_event("received", 20000);
  ASSERT_FALSE(report.isEmpty());
  const QByteArray got = read_file(out);
  EXPECT_EQ(got.size(), wire(prog).size());
  EXPECT_TRUE(got == wire(prog));
  EXPECT_GT(report.value("xoffs").toInt(), 0);
  // Nothing was handed to the port between the engine reading an XOFF and the XON.
  call(*ch, [&](ChannelEngine& e) { held_writes = e.chars_written_while_held(); });
  EXPECT_EQ(held_writes, 0);
  // What the simulator counts after its XOFF also holds what sat in the pseudo-terminal
  // while either process waited for a CPU; it is reported, not asserted.
  std::printf("[ info ] %s: %lld bytes, %d XOFFs, at most %d characters after an XOFF, overflow %d (bound %d)\n",
              c.name, static_cast<long long>(got.size()), report.value("xoffs").toInt(),
              report.value("max_after_xoff").toInt(), report.value("overflow").toInt(), bound);
}

INSTANTIATE_TEST_SUITE_P(Cases, PtyDrip,
                         ::testing::Values(DripCase{"XonXoff", 0, 1 << 20}, DripCase{"DripXon", 2, 128 << 10}),
                         [](const auto& p) { return std::string(p.param.name); });

struct EndCase {
  const char* name;
  const char* end;
  void (*configure)(MachineSettingsRecord&);
  int lines = 6;  // lines of the punched program that end up in the editor
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class PtyReceive : public ::testing::TestWithParam<EndCase> {};

TEST_P(PtyReceive, EndsByTheRule) {
  const EndCase& c = GetParam();
  Rig s;
  const QString link = s.dir.filePath("tty-lathe");
  const QString punch = s.dir.filePath("punch.nc");
  {
    QFile f(punch);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%\r\nO2000\r\nN10 G00 X0 Z0\r\nN20 G01 X1. F.2\r\nN30 M30\r\n%\r\n");
  }
  // The control punches once the channel's Receive has emptied the port's input, however
  // long the channel takes to get there.
  SimProcess sim(link, {"--mode", "punch", "--punch", punch, "--end", c.end, "--start-on", "purge",
                        "--start-delay-ms", "0"});
  ASSERT_TRUE(sim.ok());
  MachineSettingsRecord r = pty_record(link, 0);
  c.configure(r);
  auto ch = s.channel(0, r);
  call(*ch, [](ChannelEngine& e) { e.receive_button(); });
  ASSERT_TRUE(wait_status(*ch, "Finished Receiving", 20000)) << ch->snapshot().status.toStdString();
  QStringList lines;
  call(*ch, [&](ChannelEngine& e) { lines = e.buffer().lines(); });
  const QStringList punched = {"%", "O2000", "N10 G00 X0 Z0", "N20 G01 X1. F.2", "N30 M30", "%"};
  EXPECT_EQ(lines, punched.mid(0, c.lines));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PtyReceive,
    ::testing::Values(EndCase{"SecondPercent", "none", [](MachineSettingsRecord& r) { r.EndSecondPercent = true; }},
                      EndCase{"Dc4", "dc4", [](MachineSettingsRecord& r) { r.EndChar20 = true; }},
                      EndCase{"Etx", "etx", [](MachineSettingsRecord& r) { r.EndChar34 = true; }},
                      EndCase{"Eot", "eot", [](MachineSettingsRecord& r) { r.EndChar34 = true; }},
                      EndCase{"String", "none", [](MachineSettingsRecord& r) {
                                r.EndOnString = true;
                                r.EndofReceiveString = "M30";
                              }, 5},
                      EndCase{"Idle", "none", [](MachineSettingsRecord& r) {
                                r.AfterReceiveTimer = true;
                                r.AutoReceiveSeconds = 1;
                              }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PtyTwoMachines, SendAtTheSameTime) {
  Rig s;
  const QStringList prog = write_program(s.dir.filePath("prog.nc"), 128 << 10);
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::unique_ptr<Channel>> chans;
  for (int i = 0; i < 2; ++i) {
    const QString link = s.dir.filePath(QStringLiteral("tty%1").arg(i));
    sims.push_back(std::make_unique<SimProcess>(
        link, QStringList{"--mode", "drip", "--buffer", "256", "--rate", "0", "--flow", "xon", "--output",
                          s.dir.filePath(QStringLiteral("out%1.nc").arg(i)), "--idle-ms", kNeverIdleMs, "--once"}));
    ASSERT_TRUE(sims.back()->ok());
    chans.push_back(s.channel(i, pty_record(link, 0)));
  }
  const QString file = s.dir.filePath("prog.nc");
  for (auto& c : chans) c->post([file](ChannelEngine& e) {
      e.load_file_into_editor(file);
      e.send_button();
    });
  // Both are sending at once before either has finished.
  ASSERT_TRUE(SimProcess::wait_for([&] { return chans[0]->snapshot().punching && chans[1]->snapshot().punching; }, 10000));
  for (auto& c : chans) ASSERT_TRUE(wait_status(*c, "Finished Sending", 120000));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(sims[static_cast<size_t>(i)]->command("end"));
    ASSERT_FALSE(sims[static_cast<size_t>(i)]->wait_event("received", 20000).isEmpty());
    EXPECT_TRUE(read_file(s.dir.filePath(QStringLiteral("out%1.nc").arg(i))) == wire(prog)) << i;
  }
}

}  // namespace
}  // namespace lathmere::test
