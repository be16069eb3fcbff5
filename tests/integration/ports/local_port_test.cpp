// The local serial backend on pseudo-terminals, with lathmere-sim at the other end.
#include "port_test_support.h"
#include "qt_gtest_printers.h"
#include "ports/port_handshake.h"
#include "ports/port_local.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <signal.h>

namespace lathmere {
namespace {

using namespace testing_support;

// Fixture for one simulator behind a pseudo-terminal link and one LocalSerialPort opened on it,
// with the Recorder collecting what the port reports; tests that restart the simulator replace sim
// and port rather than reuse them.
class LocalPortTest : public ::testing::Test {
 protected:
  QString link;
  QString output;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<LocalSerialPort> port;
  Recorder rec;

  void SetUp() override {
    // The static counter gives each test in the run its own link and output names inside the
    // shared temp folder, so a name from an earlier test in the same run is never reused.
    static int n = 0;
    ++n;
    link = temp_path(QStringLiteral("link%1").arg(n));
    output = temp_path(QStringLiteral("out%1.nc").arg(n));
  }
  void start_sim(QStringList args) {
    args << QStringLiteral("--pty") << link << QStringLiteral("--exit-after-ms") << QStringLiteral("60000");
    sim = std::make_unique<SimProcess>(args);
    // The port can only open the link after the simulator has reported "ready"; on timeout the
    // failure shows the simulator's recent output.
    ASSERT_FALSE(sim->wait_event(QStringLiteral("ready"), 10000).isEmpty()) << sim->tail();
  }
  // rec.port must be set before SetListener because OnRxChar reads through it; the settings go in
  // before Open and the handshake number after it, with tests passing 0, 1 or 2.
  void open_port(int handshake = 1) {
    port = std::make_unique<LocalSerialPort>(link);
    PortSettings s = port->Settings();
    s.BaudRate = 9600;
    port->ApplySettings(s);
    rec.port = port.get();
    port->SetListener(&rec);
    ASSERT_TRUE(port->Open()) << port->LastError().toStdString();
    apply_handshake_to_port(*port, handshake);
  }
  void write_and_drain(const QByteArray& b) {
    ASSERT_TRUE(port->WriteAnsiString(b));
    // An empty outgoing queue says nothing about what the simulator has read, so tests still wait
    // for its "received" event before checking the output file.
    ASSERT_TRUE(wait_until([&] { return port->outputWaiting() == 0; }, 20000)) << port->outputWaiting();
  }
  QByteArray output_file() {
    QFile f(output);
    // A missing or unreadable output file gives an empty array, which then fails the comparison
    // instead of stopping the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

// With flow off, rate 0 and a 100000-byte buffer, two copies of all 256 byte values (512 bytes)
// must be counted by the simulator and land in its output file byte for byte.
TEST_F(LocalPortTest, EveryByteValueReachesTheControl) {
  start_sim({QStringLiteral("--flow"), QStringLiteral("none"), QStringLiteral("--rate"), QStringLiteral("0"),
             QStringLiteral("--buffer"), QStringLiteral("100000"), QStringLiteral("--output"), output,
             QStringLiteral("--idle-ms"), QStringLiteral("400"), QStringLiteral("--once")});
  open_port();
  const QByteArray data = all_bytes() + all_bytes();
  write_and_drain(data);
  const QJsonObject r = sim->wait_event(QStringLiteral("received"), 10000);
  ASSERT_FALSE(r.isEmpty()) << sim->tail();
  EXPECT_EQ(r.value(QStringLiteral("chars")).toInt(), data.size());
  EXPECT_EQ(output_file(), data);
}

// The simulator punches a file of 512 bytes, but only on the "go" command sent after the port is
// open and listening, so nothing is sent before the recorder is attached.
TEST_F(LocalPortTest, EveryByteValueArrivesFromTheControl) {
  const QString file = temp_path(QStringLiteral("all.bin"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(all_bytes() + all_bytes());
  f.close();
  start_sim({QStringLiteral("--punch"), file, QStringLiteral("--eob"), QStringLiteral("asis"), QStringLiteral("--end"),
             QStringLiteral("none"), QStringLiteral("--ignore-xoff"), QStringLiteral("--start-on"), QStringLiteral("go"),
             QStringLiteral("--start-delay-ms"), QStringLiteral("0"), QStringLiteral("--punch-rate"), QStringLiteral("5000")});
  open_port();
  ASSERT_TRUE(sim->command(QStringLiteral("go")));
  ASSERT_TRUE(wait_until([&] { return rec.data.size() >= 512; }, 10000)) << rec.data.size();
  // A condition that is never true just pumps events for 100 ms, so any surplus bytes after the
  // first 512 would show up in rec.data and fail the equality.
  wait_until([] { return false; }, 100);
  EXPECT_EQ(rec.data, all_bytes() + all_bytes()) << "0xFF and NUL must arrive as themselves";
  EXPECT_EQ(rec.breaks, 0);
  EXPECT_TRUE(rec.errors.empty());
}

// Text with even parity in bit 7 must come out of the simulator with the parity stripped; the
// ASSERT_NE makes sure parity changed at least one byte, else the test would prove nothing.
TEST_F(LocalPortTest, IsoParityIsStrippedByTheControlAndArrivesFromIt) {
  const QByteArray text("%\r\nO0001(PART)\r\nG1X0Y0\r\nM30\r\n%");
  start_sim({QStringLiteral("--flow"), QStringLiteral("none"), QStringLiteral("--rate"), QStringLiteral("0"),
             QStringLiteral("--strip-parity"), QStringLiteral("--output"), output, QStringLiteral("--idle-ms"),
             QStringLiteral("300"), QStringLiteral("--once")});
  open_port();
  const QByteArray iso = even_parity(text);
  ASSERT_NE(iso, text);
  write_and_drain(iso);
  ASSERT_FALSE(sim->wait_event(QStringLiteral("received"), 10000).isEmpty()) << sim->tail();
  EXPECT_EQ(output_file(), text);

  // and the other way: the control punches in ISO
  port->Close();
  sim.reset();
  const QString file = temp_path(QStringLiteral("iso.nc"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("O0001\nG1X0Y0\n");
  f.close();
  start_sim({QStringLiteral("--punch"), file, QStringLiteral("--format"), QStringLiteral("iso"),
             QStringLiteral("--start-on"), QStringLiteral("go"), QStringLiteral("--start-delay-ms"), QStringLiteral("0")});
  rec.data.clear();
  open_port();
  ASSERT_TRUE(sim->command(QStringLiteral("go")));
  // The expected bytes show how the simulator punches the file: each "\n" becomes "\r\n", a "%"
  // follows the last line, and every byte carries even parity.
  const QByteArray expected = even_parity("O0001\r\nG1X0Y0\r\n%");
  ASSERT_TRUE(wait_until([&] { return rec.data.size() >= expected.size(); }, 10000));
  EXPECT_EQ(rec.data, expected);
}

TEST_F(LocalPortTest, XoffFromTheControlIsDataWithoutDriverFlowAndHoldsTheDriverWithIt) {
  // Handshake "XON/XOFF": the program sees the control's XOFF and XON as characters.
  start_sim({QStringLiteral("--buffer"), QStringLiteral("64"), QStringLiteral("--rate"), QStringLiteral("400"),
             QStringLiteral("--output"), output, QStringLiteral("--idle-ms"), QStringLiteral("500"), QStringLiteral("--once")});
  // Handshake 0: the 200-byte write overfills the 64-byte buffer at rate 400, so the simulator
  // sends XOFF and later XON, and both must appear in rec.data as ordinary bytes.
  open_port(0);
  ASSERT_TRUE(port->WriteAnsiString(QByteArray(200, 'X')));
  ASSERT_TRUE(wait_until([&] { return rec.data.contains('\x13'); }, 5000));
  ASSERT_TRUE(wait_until([&] { return rec.data.contains('\x11'); }, 5000));
  ASSERT_FALSE(sim->wait_event(QStringLiteral("received"), 10000).isEmpty());
  port->Close();
  sim.reset();

  // Handshake "Drip XON": the driver obeys XOFF/XON itself; nothing reaches the program,
  // and the control's buffer never overflows. (The buffer keeps room above the XOFF mark
  // for what a busy machine lets pile up in the pseudo-terminal before the simulator reads.)
  start_sim({QStringLiteral("--buffer"), QStringLiteral("256"), QStringLiteral("--high"), QStringLiteral("64"),
             QStringLiteral("--low"), QStringLiteral("16"), QStringLiteral("--rate"), QStringLiteral("400"),
             QStringLiteral("--output"), output, QStringLiteral("--idle-ms"), QStringLiteral("500"), QStringLiteral("--once")});
  rec.data.clear();
  open_port(2);
  QByteArray prog;
  // Numbered lines such as "N0G1X1.5\r\n" are added until the program reaches at least 1500 bytes.
  for (int i = 0; prog.size() < 1500; ++i) prog += "N" + QByteArray::number(i) + "G1X1.5\r\n";
  // A pseudo-terminal moves any amount at once; write at about 9600 baud as a line would.
  // Like the send engine, write the next piece only when the last one has left.
  int held_polls = 0;
  // Each 10-byte piece goes out only when the previous one has left; a queue still nonzero 10 ms
  // after a write counts as one held poll, and more than three of them show that the driver obeyed
  // XOFF.
  for (qsizetype at = 0; at < prog.size(); at += 10) {
    ASSERT_TRUE(wait_until([&] { return port->outputWaiting() == 0; }, 10000)) << "stuck at " << at;
    ASSERT_TRUE(port->WriteAnsiString(prog.mid(at, 10)));
    wait_until([] { return false; }, 10);
    if (port->outputWaiting() > 0) ++held_polls;
  }
  EXPECT_GT(held_polls, 3) << "the driver held the output after the control's XOFF";
  const QJsonObject r = sim->wait_event(QStringLiteral("received"), 20000);
  ASSERT_FALSE(r.isEmpty()) << sim->tail();
  // No overflow, at least two XOFFs and the whole program in order show the throttling worked
  // several times, while no flow byte reached the listener.
  EXPECT_EQ(r.value(QStringLiteral("overflow")).toInt(), 0);
  EXPECT_GE(r.value(QStringLiteral("xoffs")).toInt(), 2);
  EXPECT_EQ(output_file(), prog);
  EXPECT_TRUE(rec.data.isEmpty()) << "the driver takes XON and XOFF";
}

// SetXOff holds the port's own output: after 600 ms nothing has been received and all 6 bytes of
// "G0X0\r\n" still wait; SetXOn then releases them.
TEST_F(LocalPortTest, SetXOffHoldsOutputUntilSetXOn) {
  start_sim({QStringLiteral("--flow"), QStringLiteral("none"), QStringLiteral("--rate"), QStringLiteral("0"),
             QStringLiteral("--output"), output, QStringLiteral("--idle-ms"), QStringLiteral("300"), QStringLiteral("--once")});
  open_port();
  port->SetXOff();
  ASSERT_TRUE(port->WriteAnsiString(QByteArray("G0X0\r\n")));
  wait_until([] { return false; }, 600);
  EXPECT_TRUE(sim->wait_event(QStringLiteral("received"), 10).isEmpty()) << "nothing may leave while held";
  EXPECT_EQ(port->outputWaiting(), 6);
  port->SetXOn();
  ASSERT_FALSE(sim->wait_event(QStringLiteral("received"), 5000).isEmpty());
  EXPECT_EQ(output_file(), QByteArray("G0X0\r\n"));
}

// A device that goes away in the middle of a write is reported as one going away at rest:
// one event, one text.
TEST_F(LocalPortTest, ADeviceLostWhileWritingSaysSoAsAtRest) {
  start_sim({QStringLiteral("--flow"), QStringLiteral("none"), QStringLiteral("--rate"), QStringLiteral("100")});
  open_port();
  const QByteArray block(512, 'X');
  // Eight 512-byte blocks (4096 bytes) at rate 100 keep data queued when the simulator is killed,
  // so the loss happens in the middle of a write.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(port->WriteAnsiString(block));
  sim->kill();
  ASSERT_TRUE(wait_until(
      [&] {
        // Writing while the port still counts as active pushes the write path into the dead
        // device; afterwards the DeviceLost entries are counted and must be exactly one, with the
        // at-rest text.
        if (port->Active()) port->WriteAnsiString(QByteArray("G01X1\r\n"));
        return rec.has_error(PortErrorKind::DeviceLost);
      },
      5000));
  int lost = 0;
  for (const auto& e : rec.errors) {
    if (e.first != PortErrorKind::DeviceLost) continue;
    ++lost;
    EXPECT_EQ(e.second, link + QStringLiteral(" is no longer available (the device hung up)"));
  }
  EXPECT_EQ(lost, 1);
}

// A loss at rest must give DeviceLost, an inactive port and refused writes; a path that never
// existed fails Open with an error naming that path.
TEST_F(LocalPortTest, AVanishedDeviceIsAnErrorEventAndAMissingOneFailsToOpen) {
  start_sim({QStringLiteral("--flow"), QStringLiteral("none")});
  open_port();
  sim->kill();
  ASSERT_TRUE(wait_until([&] { return rec.has_error(PortErrorKind::DeviceLost); }, 5000))
      << rec.errors.size() << " " << (rec.errors.empty() ? std::string() : rec.errors[0].second.toStdString());
  EXPECT_EQ(rec.errors.back().second, link + QStringLiteral(" is no longer available (the device hung up)"));
  EXPECT_FALSE(port->Active());
  EXPECT_FALSE(port->WriteByte('A'));

  LocalSerialPort missing(temp_path(QStringLiteral("no-such-device")));
  EXPECT_FALSE(missing.Open());
  EXPECT_TRUE(missing.LastError().contains(QLatin1String("no-such-device"))) << missing.LastError().toStdString();
}

TEST_F(LocalPortTest, OddBaudRatesAreAccepted) {
  start_sim({QStringLiteral("--flow"), QStringLiteral("none")});
  open_port();
  // Every value from standard_baud_rates() must be accepted on the open port; the 50 ms pump
  // afterwards lets any Settings error that travels through the event loop reach the recorder.
  for (int baud : standard_baud_rates()) {
    PortSettings s = port->Settings();
    s.BaudRate = baud;
    EXPECT_TRUE(port->ApplySettings(s)) << baud;
  }
  wait_until([] { return false; }, 50);
  EXPECT_FALSE(rec.has_error(PortErrorKind::Settings));
}

}  // namespace
}  // namespace lathmere

namespace lathmere {
namespace {

using namespace testing_support;

// A full driver buffer is not a lost device: a large write into a pseudo-terminal that is
// read slowly keeps the port open and delivers every byte in order.
TEST(LocalPortBackpressure, AFullDriverBufferDelaysButLosesNothing) {
  // A bare Pty stands in for the simulator so the test decides how slowly the far end reads.
  Pty pty;
  ASSERT_GE(pty.master, 0);
  LocalSerialPort port(pty.path);
  Recorder rec;
  rec.port = &port;
  port.SetListener(&rec);
  ASSERT_TRUE(port.Open()) << port.LastError().toStdString();
  QByteArray data;
  // Numbered lines are added until the data reaches at least 300000 bytes; i % 977 varies the
  // length of the X value.
  for (int i = 0; data.size() < 300000; ++i) data += "N" + QByteArray::number(i) + "G1X" + QByteArray::number(i % 977) + "\r\n";
  ASSERT_TRUE(port.WriteAnsiString(data));
  QByteArray got;
  // Each round lets the port push, reads whatever reached the master within about 1 ms and pumps
  // events so error signals get delivered; 2000 rounds bound the loop if bytes stop flowing.
  for (int round = 0; round < 2000 && got.size() < data.size(); ++round) {
    port.flush_for(2);  // pushes until the driver refuses more
    got += pty.read_for(1, 1);
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(port.Active()) << "the port must not close itself on a full buffer";
  EXPECT_FALSE(rec.has_error(PortErrorKind::DeviceLost));
  ASSERT_EQ(got.size(), data.size());
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace lathmere
