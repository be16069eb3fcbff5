// Network device servers on loopback: a real ser2net speaking RFC 2217 and socat as a raw
// TCP server, each in front of a pseudo-terminal the test holds.
#include "port_test_support.h"
#include "ports/port_factory.h"
#include "ports/port_network.h"
#include "ports/timer_service.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <termios.h>

namespace lathmere {
namespace {

using namespace testing_support;

std::unique_ptr<QProcess> start_ser2net(const QString& pty, quint16 port) {
  const QString cfg = temp_path(QStringLiteral("ser2net-%1.yaml").arg(port));
  QFile f(cfg);
  if (!f.open(QIODevice::WriteOnly)) return nullptr;
  f.write(QStringLiteral("%YAML 1.1\n---\n"
                         "connection: &con1\n"
                         "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                         "  connector: serialdev,%2,9600n81,local\n"
                         "  options:\n"
                         "    kickolduser: true\n")
              .arg(port)
              .arg(pty)
              .toUtf8());
  f.close();
  auto p = std::make_unique<QProcess>();
  p->setProcessChannelMode(QProcess::MergedChannels);
  p->start(QStringLiteral("ser2net"), {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), cfg,
                                       QStringLiteral("-P"), temp_path(QStringLiteral("ser2net-%1.pid").arg(port))});
  // Null also comes back if the config cannot be written; a started process is not yet listening,
  // so callers then poll connectable().
  if (!p->waitForStarted(5000)) return nullptr;
  return p;
}

// Does a full open with a 200 ms timeout and closes at once, passing the same false flag the raw
// TCP client uses; SetUp polls it until ser2net accepts connections.
bool connectable(quint16 port) {
  NetworkSerialPort probe(QStringLiteral("probe"), QStringLiteral("127.0.0.1"), port, false);
  probe.set_connect_timeout(200);
  const bool ok = probe.Open();
  probe.Close();
  return ok;
}

// Resetting the pointer makes a second call a no-op, so TearDown still works after a test has
// stopped the server itself.
void stop(std::unique_ptr<QProcess>& p) {
  if (!p) return;
  p->kill();
  p->waitForFinished(5000);
  p.reset();
}

class Rfc2217Test : public ::testing::Test {
 protected:
  // Skips when ser2net is missing; otherwise each test gets its own pty, free TCP port and server
  // process.
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty()) GTEST_SKIP() << "ser2net is not installed";
    ASSERT_GE(pty.master, 0);
    tcp = free_tcp_port();
    server = start_ser2net(pty.path, tcp);
    ASSERT_TRUE(server);
    ASSERT_TRUE(wait_until([&] { return connectable(tcp); }, 10000)) << "ser2net did not start listening";
  }
  void TearDown() override { stop(server); }
  // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a function that
  // returns a value; a failed Open still hands back the port, and later checks report it.
  std::unique_ptr<NetworkSerialPort> open_client(const PortSettings& s) {
    auto port = std::make_unique<NetworkSerialPort>(QStringLiteral("rfc2217://127.0.0.1:%1").arg(tcp),
                                                    QStringLiteral("127.0.0.1"), tcp, true);
    port->ApplySettings(s);
    rec.port = port.get();
    port->SetListener(&rec);
    EXPECT_TRUE(port->Open()) << port->LastError().toStdString();
    return port;
  }
  Pty pty;
  quint16 tcp = 0;
  std::unique_ptr<QProcess> server;
  Recorder rec;
};

TEST_F(Rfc2217Test, LineSettingsAreSetOnTheServersDevice) {
  // ser2net confirms each setting; baud, stop bits and flow control also show in the
  // device's terminal settings (a pseudo-terminal always keeps 8 bits without parity).
  struct Row {
    int baud, data_bits;
    PortParity parity;
    int stop_bits;
    XOnXOffMode xonxoff;
    speed_t speed;
    int wire_parity;
  };
  const Row rows[] = {
      {4800, 7, PortParity::Even, 2, XOnXOffMode::InputOutput, B4800, 3},
      {115200, 8, PortParity::None, 1, XOnXOffMode::Disable, B115200, 1},
      {300, 8, PortParity::Odd, 1, XOnXOffMode::Output, B300, 2},
  };
  std::unique_ptr<NetworkSerialPort> port;
  // Only the first row opens the client; the later rows change settings on the open connection, so
  // applying settings to a live link is tested too.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.baud);
    PortSettings s;
    s.BaudRate = r.baud;
    s.DataBits = r.data_bits;
    s.Parity = r.parity;
    s.StopBits = r.stop_bits;
    s.Flow.XOnXOff = r.xonxoff;
    if (!port) port = open_client(s);
    else port->ApplySettings(s);
    // Polls server_report until ser2net's confirmed baud, data bits, parity and stop bits all
    // match the row; on timeout the message prints what it last reported.
    ASSERT_TRUE(wait_until(
        [&] {
          const auto rep = port->server_report();
          return rep.baud == r.baud && rep.data_size == r.data_bits && rep.parity == r.wire_parity &&
                 rep.stop_size == r.stop_bits;
        },
        5000))
        << "server reports baud " << port->server_report().baud << ", data " << port->server_report().data_size
        << ", parity " << port->server_report().parity << ", stop " << port->server_report().stop_size;
    EXPECT_TRUE(port->com_port_accepted());
    termios t{};
    // The device side is read from the slave's termios: output speed first, then CSTOPB for two
    // stop bits and IXON for the output half of the XON/XOFF mode.
    ASSERT_TRUE(wait_until(
        [&] {
          ::tcgetattr(pty.slave, &t);
          return ::cfgetospeed(&t) == r.speed;
        },
        5000));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.stop_bits == 2);
    EXPECT_EQ((t.c_iflag & IXON) != 0, xonxoff_output(r.xonxoff));
    // SET-CONTROL 2 means "outbound or both": the server may turn both directions on
    if (xonxoff_input(r.xonxoff)) {
      EXPECT_TRUE(t.c_iflag & IXOFF);
    }
    if (r.xonxoff == XOnXOffMode::Disable) {
      EXPECT_FALSE(t.c_iflag & IXOFF);
    }
  }
}

TEST_F(Rfc2217Test, EveryByteValueRoundTripsIncludingIac) {
  PortSettings s;
  s.BaudRate = 115200;
  auto port = open_client(s);
  // Twenty extra 0xFF bytes test telnet IAC handling in both directions, and CR followed by NUL
  // must survive exactly as sent.
  const QByteArray data = all_bytes() + QByteArray(20, '\xFF') + all_bytes() + QByteArray("\r\0\r\n", 4);
  ASSERT_TRUE(port->WriteAnsiString(data));
  EXPECT_EQ(pty.read_for(10000, data.size()), data);
  ASSERT_TRUE(pty.write_all(data));
  ASSERT_TRUE(wait_until([&] { return rec.data.size() >= data.size(); }, 10000)) << rec.data.size();
  // A further 100 ms pump lets any surplus bytes arrive before the exact comparison.
  wait_until([] { return false; }, 100);
  EXPECT_EQ(rec.data, data);
}

// A server that went away is reported once, with the one text for that event (whether the
// socket saw an error or the end of the connection first).
void expect_one_lost_text(const Recorder& rec, const QString& device) {
  // The 200 ms pump gives a second, duplicate report time to arrive before the count.
  wait_until([] { return false; }, 200);
  int lost = 0;
  for (const auto& [kind, text] : rec.errors) {
    if (kind != PortErrorKind::DeviceLost) continue;
    ++lost;
    EXPECT_EQ(text, device + QStringLiteral(": connection to the device server lost (closed by the server)"));
  }
  EXPECT_EQ(lost, 1);
}

// After the kill, the port must report the loss once, go inactive, refuse writes and fail to
// reopen; once a new ser2net is on the same TCP port, the same object opens again and its writes
// reach the pty.
TEST_F(Rfc2217Test, AKilledServerIsReportedAndTheNextOpenWorks) {
  PortSettings s;
  auto port = open_client(s);
  ASSERT_TRUE(port->Active());
  stop(server);
  ASSERT_TRUE(wait_until([&] { return rec.has_error(PortErrorKind::DeviceLost); }, 5000));
  expect_one_lost_text(rec, port->DeviceName());
  EXPECT_FALSE(port->Active());
  EXPECT_FALSE(port->WriteAnsiString(QByteArray("lost")));
  EXPECT_FALSE(port->Open()) << "nobody listens now";

  server = start_ser2net(pty.path, tcp);
  ASSERT_TRUE(wait_until([&] { return connectable(tcp); }, 10000));
  ASSERT_TRUE(port->Open()) << port->LastError().toStdString();
  ASSERT_TRUE(port->WriteAnsiString(QByteArray("G0X0\r\n")));
  EXPECT_EQ(pty.read_for(5000, 6), QByteArray("G0X0\r\n"));
}

class RawTcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) GTEST_SKIP() << "socat is not installed";
    ASSERT_GE(pty.master, 0);
    tcp = free_tcp_port();
    start();
  }
  void start() {
    socat = std::make_unique<QProcess>();
    socat->start(QStringLiteral("socat"),
                 {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(tcp),
                  QStringLiteral("FILE:%1,rawer,nonblock").arg(pty.path)});
    ASSERT_TRUE(socat->waitForStarted(5000));
    // socat serves one connection: wait until it listens without connecting to it
    ASSERT_TRUE(wait_until([&] {
      QProcess ss;
      ss.start(QStringLiteral("ss"), {QStringLiteral("-ltn"), QStringLiteral("sport = :%1").arg(tcp)});
      ss.waitForFinished(2000);
      return ss.readAllStandardOutput().contains(QByteArray::number(tcp));
    }, 10000));
  }
  void TearDown() override { stop(socat); }
  Pty pty;
  quint16 tcp = 0;
  std::unique_ptr<QProcess> socat;
  Recorder rec;
};

// Raw TCP: 512 bytes must pass unchanged each way, and stopping socat must give one DeviceLost
// with the same text as a killed ser2net.
TEST_F(RawTcpTest, BytesPassUnchangedBothWaysAndADroppedServerIsReported) {
  NetworkSerialPort port(QStringLiteral("tcp://127.0.0.1:%1").arg(tcp), QStringLiteral("127.0.0.1"), tcp, false);
  rec.port = &port;
  port.SetListener(&rec);
  ASSERT_TRUE(port.Open()) << port.LastError().toStdString();
  const QByteArray data = all_bytes() + all_bytes();
  ASSERT_TRUE(port.WriteAnsiString(data));
  EXPECT_EQ(pty.read_for(10000, data.size()), data);
  ASSERT_TRUE(pty.write_all(data));
  ASSERT_TRUE(wait_until([&] { return rec.data.size() >= data.size(); }, 10000));
  EXPECT_EQ(rec.data, data);
  EXPECT_TRUE(port.CTS()) << "no modem lines: CTS reads true";

  stop(socat);
  ASSERT_TRUE(wait_until([&] { return rec.has_error(PortErrorKind::DeviceLost); }, 5000));
  expect_one_lost_text(rec, port.DeviceName());
  EXPECT_FALSE(port.Active());
}

}  // namespace
}  // namespace lathmere

namespace lathmere {
namespace {

using namespace testing_support;

// A device server written out byte by byte: it agrees to COM-PORT-OPTION and then sends
// the notifications a commercial server sends when CTS moves or a break arrives.
TEST(Rfc2217Notifications, ModemAndLineStateBecomePortEvents) {
  QTcpServer server;
  // Port 0 lets the system pick a free port, which serverPort then hands to the client.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  NetworkSerialPort port(QStringLiteral("rfc2217://test"), QStringLiteral("127.0.0.1"), server.serverPort(), true);
  Recorder rec;
  rec.port = &port;
  port.SetListener(&rec);
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(wait_until([&] { return server.hasPendingConnections(); }, 5000));
  QTcpSocket* peer = server.nextPendingConnection();
  QByteArray from_client;
  // Collects client bytes until the WILL offer appears, then requires that no subnegotiation was
  // sent before the server's answer.
  ASSERT_TRUE(wait_until(
      [&] {
        from_client += peer->readAll();
        return from_client.contains(QByteArray("\xFF\xFB\x2C", 3));  // WILL COM-PORT-OPTION
      },
      5000));
  EXPECT_FALSE(from_client.contains(QByteArray("\xFF\xFA\x2C", 3))) << "no subnegotiation before the server agrees";
  peer->write(QByteArray("\xFF\xFD\x2C", 3));  // DO COM-PORT-OPTION
  // After DO the client sends its line settings; no settings were applied before Open, so the baud
  // seen here is the port's default.
  ASSERT_TRUE(wait_until(
      [&] {
        from_client += peer->readAll();
        return from_client.contains(QByteArray("\xFF\xFA\x2C\x01\x00\x00\x25\x80\xFF\xF0", 10));  // 9600 baud
      },
      5000));
  EXPECT_TRUE(port.CTS());
  peer->write(QByteArray("\xFF\xFA\x2C\x6B\x01\xFF\xF0", 7));  // modem state: CTS low (delta)
  ASSERT_TRUE(wait_until([&] { return !rec.cts.empty(); }, 5000));
  EXPECT_EQ(rec.cts, std::vector<bool>{false});
  EXPECT_FALSE(port.CTS());
  peer->write(QByteArray("\xFF\xFA\x2C\x6B\x11\xFF\xF0", 7));  // CTS high
  peer->write(QByteArray("\xFF\xFA\x2C\x6A\x10\xFF\xF0", 7));  // line state: break
  // The data carries a doubled 0xFF that must reach the listener as one byte, so the 5 bytes
  // written become 4; the break and second CTS value come from the notifications just before.
  peer->write(QByteArray("G1\xFF\xFFZ", 5));
  ASSERT_TRUE(wait_until([&] { return rec.breaks == 1 && rec.data.size() == 4; }, 5000));
  EXPECT_EQ(rec.cts, (std::vector<bool>{false, true}));
  EXPECT_EQ(rec.data, QByteArray("G1\xFFZ"));

  // Clears the record, makes three control calls, waits until one expected subnegotiation arrives,
  // and then requires the two commented ones as well.
  from_client.clear();
  port.ClearDTR();
  port.SetRTS();
  port.PurgeInput();
  ASSERT_TRUE(wait_until(
      [&] {
        from_client += peer->readAll();
        return from_client.contains(QByteArray("\xFF\xFA\x2C\x0C\x01\xFF\xF0", 7));
      },
      5000));
  EXPECT_TRUE(from_client.contains(QByteArray("\xFF\xFA\x2C\x05\x09\xFF\xF0", 7))) << "DTR off";
  EXPECT_TRUE(from_client.contains(QByteArray("\xFF\xFA\x2C\x05\x0B\xFF\xF0", 7))) << "RTS on";
}

}  // namespace
}  // namespace lathmere

namespace lathmere {
namespace {

using namespace testing_support;

// lathmere-sim as a raw TCP device server, reached through the port factory.
TEST(SimOverTcp, TheFactorysTcpPortFeedsTheSimulatedControl) {
  const QString out = temp_path(QStringLiteral("tcp-received.nc"));
  // The simulator listens on a port it picks itself and reports the number in its "listening"
  // event.
  SimProcess sim({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--rate"),
                  QStringLiteral("0"), QStringLiteral("--output"), out, QStringLiteral("--idle-ms"),
                  QStringLiteral("300"), QStringLiteral("--once"), QStringLiteral("--exit-after-ms"),
                  QStringLiteral("30000")});
  const QJsonObject listening = sim.wait_event(QStringLiteral("listening"), 10000);
  ASSERT_FALSE(listening.isEmpty()) << sim.tail();
  const int tcp = listening.value(QStringLiteral("port")).toInt();
  ASSERT_GT(tcp, 0);
  auto port = make_port(QStringLiteral("tcp://127.0.0.1:%1").arg(tcp), 1);
  EXPECT_EQ(port->DeviceName(), QStringLiteral("tcp://127.0.0.1:%1").arg(tcp));
  ASSERT_TRUE(port->Open()) << port->LastError().toStdString();
  const QByteArray prog("%\r\nO0042\r\nG0X0\r\nM30\r\n%");
  ASSERT_TRUE(port->WriteAnsiString(prog));
  const QJsonObject r = sim.wait_event(QStringLiteral("received"), 10000);
  ASSERT_FALSE(r.isEmpty()) << sim.tail();
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), prog);

  // A URL without a port must fail Open with an error that mentions the host:port form.
  auto broken = make_port(QStringLiteral("tcp://nowhere"), 1);
  EXPECT_FALSE(broken->Open());
  EXPECT_TRUE(broken->LastError().contains(QLatin1String("host:port"))) << broken->LastError().toStdString();
}

}  // namespace
}  // namespace lathmere
