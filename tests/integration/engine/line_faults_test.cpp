// Lines that go away in the middle of a transfer: a channel on its own thread, lathmere-sim
// at the other end of a TCP device server or a pseudo-terminal, killed mid-transfer.
#include "app/channel.h"
#include "app/workspace.h"
#include "channel_call.h"
#include "pty_machine.h"
#include "sim_process.h"
#include "test_files.h"

#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace lathmere::test {
namespace {

QStringList program_lines(int count) {
  QStringList lines = {"%", "O4321"};
  for (int n = 1; n <= count; ++n)
    lines << QStringLiteral("N%1 G01 X%2.5 Z-%3. F0.25").arg(n * 10).arg(n % 91).arg(n % 37);
  lines << "M30" << "%";
  return lines;
}

// A channel of the test's own with its transfer ends recorded (on the test's thread).
struct LineRig {
  QTemporaryDir dir;
  ProgramState program;
  std::unique_ptr<Channel> channel;
  QObject context;
  std::vector<TransferEnd> ends;

  explicit LineRig(const MachineSettingsRecord& r) {
    program.data_folder = dir.path() + QLatin1Char('/');
    channel = std::make_unique<Channel>(0, QStringLiteral("Lathe"), r, program, default_port_maker(program.data_folder),
                                        nullptr);
    QObject::connect(&channel->events(), &ChannelEvents::transfer_ended, &context,
                     [this](int, const TransferEnd& e) { ends.push_back(e); });
  }
  bool wait_status(const std::function<bool(const QString&)>& ok, int timeout_ms) {
    return SimProcess::wait_for([&] { return ok(channel->snapshot().status); }, timeout_ms);
  }
  bool ended(TransferKind kind, TransferOutcome outcome) const {
    for (const TransferEnd& e : ends)
      if (e.kind == kind && e.outcome == outcome) return true;
    return false;
  }
};

// A drip-feeding control behind a raw TCP device server; the port is chosen at the first
// start and kept for the restart.
QStringList server_args(quint16 port, const QString& output, const char* rate) {
  return {"--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--mode", "drip", "--buffer", "256",
          "--rate", rate, "--flow", "xon", "--output", output, "--idle-ms", "600000"};
}

// The device server goes away in the middle of a send and comes back on the same port: the
// status line says the connection was lost, the send ends as failed, and the next send
// reconnects and delivers the program byte for byte.
TEST(DeviceServerDrop, LossIsReportedAndTheNextSendArrivesWhole) {
  const QStringList prog = program_lines(2500);  // about 70 KB: far more than goes before the drop
  QTemporaryDir tmp;
  ASSERT_TRUE(write_file(tmp.filePath("prog.nc"), crlf(prog)));

  auto first = std::make_unique<SimProcess>(server_args(0, tmp.filePath("first.nc"), "4000"));
  const QJsonObject listening = first->wait_event("listening", 10000);
  ASSERT_FALSE(listening.isEmpty()) << first->tail();
  const auto port = static_cast<quint16>(listening.value("port").toInt());
  const QString device = QStringLiteral("tcp://127.0.0.1:%1").arg(port);

  LineRig rig(pty_record(device, kHandshakeXonXoff, 115200));
  const QString file = tmp.filePath("prog.nc");
  call(*rig.channel, [&](ChannelEngine& e) {
    ASSERT_TRUE(e.load_file_into_editor(file));
    e.send_button();
  });
  // The control has taken part of the program (and has held the PC with XOFF) when it goes.
  ASSERT_TRUE(SimProcess::wait_for([&] { return QFileInfo(tmp.filePath("first.nc")).size() > 4000; }, 20000))
      << rig.channel->snapshot().status.toStdString() << "\n" << first->tail();
  ASSERT_TRUE(rig.channel->snapshot().punching);
  first->kill();

  ASSERT_TRUE(rig.wait_status([](const QString& s) { return s.contains("Not Connected"); }, 10000))
      << rig.channel->snapshot().status.toStdString();
  EXPECT_EQ(rig.channel->snapshot().status,
            device + " Not Connected: " + device + ": connection to the device server lost (closed by the server)");
  EXPECT_TRUE(SimProcess::wait_for([&] { return rig.ended(TransferKind::Send, TransferOutcome::Failed); }, 5000));
  EXPECT_FALSE(rig.channel->snapshot().punching);
  EXPECT_LT(QFileInfo(tmp.filePath("first.nc")).size(), crlf(prog).size());

  // The server comes back on the same port; the operator presses Send again.
  SimProcess second(server_args(port, tmp.filePath("second.nc"), "0"));
  ASSERT_FALSE(second.wait_event("listening", 10000).isEmpty()) << second.tail();
  rig.channel->send();
  ASSERT_TRUE(rig.wait_status([](const QString& s) { return s == "Finished Sending"; }, 120000))
      << rig.channel->snapshot().status.toStdString() << "\n" << second.tail();
  EXPECT_TRUE(SimProcess::wait_for([&] { return rig.ended(TransferKind::Send, TransferOutcome::Finished); }, 5000));
  ASSERT_TRUE(second.command("end"));
  const QJsonObject got = second.wait_event("received", 20000);
  ASSERT_FALSE(got.isEmpty()) << second.tail();
  EXPECT_EQ(got.value("chars").toInt(), crlf(prog).size());
  EXPECT_TRUE(read_file(tmp.filePath("second.nc")) == crlf(prog)) << "the second send arrives byte for byte";
}

// The control at the other end of a pseudo-terminal is switched off in the middle of
// punching a program: the lines that arrived stay in the editor (the last one as far as it
// came), marked as not saved, the receive ends as failed and the status line says why.
TEST(PtyPeerGone, WhatArrivedIsKeptAndTheLossIsReported) {
  QTemporaryDir tmp;
  const QStringList prog = program_lines(400);
  ASSERT_TRUE(write_file(tmp.filePath("punch.nc"), crlf(prog)));
  const QString link = tmp.filePath("tty-lathe");
  // About 17 KB at 600 characters a second: it is far from its end when it goes.
  SimProcess control(link, {"--punch", tmp.filePath("punch.nc"), "--start-on", "purge", "--start-delay-ms", "0",
                            "--punch-rate", "600"});
  ASSERT_TRUE(control.ok());
  MachineSettingsRecord r = pty_record(link, kHandshakeXonXoff);
  r.EndSecondPercent = true;
  LineRig rig(r);
  rig.channel->receive();
  const auto editor_lines = [&] { return call(*rig.channel, [](ChannelEngine& e) { return e.buffer().lines(); }); };
  ASSERT_TRUE(SimProcess::wait_for([&] { return editor_lines().size() >= 12; }, 20000))
      << rig.channel->snapshot().status.toStdString() << "\n" << control.tail();
  control.kill();

  ASSERT_TRUE(rig.wait_status([](const QString& s) { return s.contains("Not Connected"); }, 10000))
      << rig.channel->snapshot().status.toStdString();
  EXPECT_EQ(rig.channel->snapshot().status,
            link + " Not Connected: " + link + " is no longer available (the device hung up)");
  EXPECT_TRUE(SimProcess::wait_for([&] { return rig.ended(TransferKind::Receive, TransferOutcome::Failed); }, 5000));
  const QStringList kept = editor_lines();
  ASSERT_GE(kept.size(), 12);
  ASSERT_LT(kept.size(), prog.size());
  for (qsizetype i = 0; i + 1 < kept.size(); ++i) EXPECT_EQ(kept[i], prog[i]) << "line " << i + 1;
  EXPECT_TRUE(prog[kept.size() - 1].startsWith(kept.back())) << kept.back().toStdString();
  EXPECT_TRUE(call(*rig.channel, [](ChannelEngine& e) { return e.buffer().is_memo_modified(); }));
  EXPECT_TRUE(rig.channel->snapshot().buttons_enabled);
}

}  // namespace
}  // namespace lathmere::test
