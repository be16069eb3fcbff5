// The simulated control on the virtual line, in virtual time.
#include "virtual_clock.h"
#include "ports/timer_service.h"
#include "sim/virtual_port.h"
#include "sim/sim_control.h"
#include "sim/sim_link.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::sim {
namespace {

// Stands for the PC end of the line. On each receive event it drains every waiting byte from its
// port into data, so data holds all the control sent, in order. The other events are ignored, and
// port must be set before the first event arrives.
struct PcSide : PortListener {
  Port* port = nullptr;
  QByteArray data;
  void OnRxChar(int) override { data += port->ReadBytes(); }
  void OnCTSChange(bool) override {}
  void OnBreak() override {}
  void OnError(PortErrorKind, const QString&) override {}
};

// Joins a PC-side port (line.a) to a SimControl on line.b over a VirtualLine driven by one
// VirtualClock. All timing is virtual, and tests move it with advance or run_until. Every report
// the control emits is appended to reports in arrival order.
class SimControlTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  VirtualClock clock;
  VirtualLine line{clock, clock};
  PcSide pc;
  std::vector<QJsonObject> reports;
  std::unique_ptr<SimControl> sim;

  // Both ports get 9600 baud and are opened before the control exists. Only the PC side then gets
  // the requested flow control, so the tests see how the control deals with a PC that honours
  // XON/XOFF, honours CTS, or honours neither.
  void start(SimProfile p, FlowControl pc_flow = {}, bool pc_cts_flow = false) {
    for (VirtualPort* port : {&line.a(), &line.b()}) {
      PortSettings s = port->Settings();
      s.BaudRate = 9600;
      port->ApplySettings(s);
      ASSERT_TRUE(port->Open());
    }
    PortSettings s = line.a().Settings();
    s.Flow = pc_flow;
    s.OutputCtsFlow = pc_cts_flow;
    line.a().ApplySettings(s);
    pc.port = &line.a();
    line.a().SetListener(&pc);
    sim = std::make_unique<SimControl>(line.b(), clock, clock, p, [this](const QJsonObject& o) { reports.push_back(o); });
    line.b().SetListener(sim.get());
    sim->start();
  }
  // Searches newest first, so when one event was reported several times the latest wins; returns
  // null if none has come. The pointer points into reports and holds only until that vector grows.
  const QJsonObject* last(const char* event) const {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
      if (it->value(QStringLiteral("event")).toString() == QLatin1String(event)) return &*it;
    return nullptr;
  }
  // An absent or unreadable file reads as "<missing>" rather than empty, so an equality check
  // fails with a visible value.
  QByteArray file(const QString& name) const {
    QFile f(dir.filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // Builds exactly n bytes: a "%" header and program number, then numbered G1 lines until the size
  // reaches n, cut to n − 1 bytes and closed with "%". For example, program(600) is 599 bytes of
  // header and lines plus the final "%", so a partly written last line is cut off.
  static QByteArray program(int n) {
    QByteArray b("%\r\nO1000\r\n");
    for (int i = 0; b.size() < n; ++i) b += "N" + QByteArray::number(i) + "G1X" + QByteArray::number(i * 7) + "\r\n";
    return b.left(n - 1) + "%";
  }
  // A slow consumer: a 100-character buffer drained at 100 per second, with high and low marks at
  // 75 and 25 and the given flow kind. It saves what arrives to got.nc in the temporary folder,
  // and 1000 ms of quiet is its idle time.
  SimProfile drip(const char* flow) {
    SimProfile p;
    p.buffer = 100;
    p.rate = 100;
    p.high = 75;
    p.low = 25;
    p.flow = QString::fromLatin1(flow);
    p.idle_ms = 1000;
    p.output = dir.filePath(QStringLiteral("got.nc"));
    return p;
  }
};

TEST_F(SimControlTest, DripConsumerHoldsThePcWithXoffAndLosesNothing) {
  // The PC port honours XON/XOFF, so the control's XOFF at its high mark stops the PC's driver.
  start(drip("xon"), {DtrControl::Disable, RtsControl::Disable, XOnXOffMode::InputOutput});
  const QByteArray prog = program(600);
  line.a().WriteAnsiString(prog);
  // Moves virtual time until the "received" report appears, giving up after 60000 virtual ms.
  ASSERT_TRUE(clock.run_until([&] { return last("received") != nullptr; }, 60000));
  const QJsonObject& r = *last("received");
  EXPECT_EQ(r.value(QStringLiteral("chars")).toInt(), prog.size());
  EXPECT_EQ(r.value(QStringLiteral("overflow")).toInt(), 0);
  // 600 characters through a 100-character buffer need the PC stopped several times, hence at
  // least 3 XOFFs.
  EXPECT_GE(r.value(QStringLiteral("xoffs")).toInt(), 3);
  EXPECT_LE(r.value(QStringLiteral("max_after_xoff")).toInt(), 2) << "only characters already on the line";
  EXPECT_EQ(file(QStringLiteral("got.nc")), prog);
  // 600 characters at 100 per second, started 75 ahead: about 5 seconds, not 0.6
  EXPECT_GT(clock.now_ms(), 5000);
}

TEST_F(SimControlTest, DripConsumerWithoutFlowControlOverflowsAndSaysSo) {
  // Without flow control the PC sends at line speed: 600 characters at 9600 baud take about 625
  // ms, during which the consumer takes about 62. About 600 − 100 − 62 ≈ 438 characters therefore
  // find the buffer full, well over 300.
  start(drip("none"));
  line.a().WriteAnsiString(program(600));
  ASSERT_TRUE(clock.run_until([&] { return last("received") != nullptr; }, 60000));
  EXPECT_GT(last("received")->value(QStringLiteral("overflow")).toInt(), 300);
  EXPECT_EQ(last("received")->value(QStringLiteral("xoffs")).toInt(), 0);
}

TEST_F(SimControlTest, DripConsumerUnderRtsCtsDropsRtsAndThePcWaits) {
  // The PC sends only while its CTS, the control's RTS, is high. The control signals "full" by
  // dropping RTS, and the report still counts those stops under xoffs.
  start(drip("rts"), {DtrControl::Disable, RtsControl::Handshake, XOnXOffMode::Disable}, true);
  const QByteArray prog = program(400);
  line.a().WriteAnsiString(prog);
  ASSERT_TRUE(clock.run_until([&] { return last("received") != nullptr; }, 60000));
  EXPECT_EQ(last("received")->value(QStringLiteral("overflow")).toInt(), 0);
  EXPECT_GE(last("received")->value(QStringLiteral("xoffs")).toInt(), 2);
  EXPECT_EQ(file(QStringLiteral("got.nc")), prog);
}

// With xon_first the control sends one XON (0x11) a set delay after start, asking for the program.
// strip_parity clears bit 7 of each received byte, so the ISO bytes written below are saved as
// plain "G1\r\n".
TEST_F(SimControlTest, XonFirstAsksForTheProgramAndIsoParityIsStripped) {
  SimProfile p = drip("xon");
  p.xon_first = true;
  p.strip_parity = true;
  start(p);
  // The extra 5 ms leave time for the one character, about 1.04 ms at 9600 baud, to reach the PC.
  clock.advance(p.xon_first_delay_ms + 5);
  EXPECT_EQ(pc.data, QByteArray("\x11"));
  // "G1" in ISO: G has even parity already, 1 gets bit 7
  line.a().WriteAnsiString(QByteArray("\x47\xB1\x8D\x0A", 4));
  ASSERT_TRUE(clock.run_until([&] { return last("received") != nullptr; }, 5000));
  EXPECT_EQ(file(QStringLiteral("got.nc")), QByteArray("G1\r\n"));
}

TEST_F(SimControlTest, PunchSendsTheProgramInIsoAndObeysXoff) {
  QFile f(dir.filePath(QStringLiteral("p.nc")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  QByteArray text;
  for (int i = 0; i < 40; ++i) text += "N" + QByteArray::number(i) + "G1X0\n";
  f.write(text);
  f.close();
  SimProfile p;
  p.mode = QStringLiteral("punch");
  p.punch_file = f.fileName();
  p.format = QStringLiteral("iso");
  p.end = QStringLiteral("percent");
  p.start_delay_ms = 0;
  start(p);
  // The expected wire bytes come from punch_bytes for the same text and profile. Under format
  // "iso" the last byte is "%" (37) with bit 7 set, 165 = 0xA5, because 37 has an odd number of
  // one bits.
  const QByteArray expected = punch_bytes(text, p);
  ASSERT_EQ(static_cast<unsigned char>(expected.back()), 0xA5) << "% with even parity";
  // After 100 ms part of the program is on its way; the PC then sends XOFF (19), which takes about
  // 1.04 ms to reach the control.
  clock.advance(100);
  line.a().WriteByte(19);
  clock.advance(20);
  const qsizetype at_xoff = pc.data.size();
  EXPECT_GT(at_xoff, 0);
  clock.advance(1000);
  EXPECT_LE(pc.data.size() - at_xoff, 4) << "the punch stops on XOFF";
  // XON (17) lets the punch go on.
  line.a().WriteByte(17);
  ASSERT_TRUE(clock.run_until([&] { return last("punched") != nullptr; }, 10000));
  // Gives characters still on the line time to arrive before the comparison.
  clock.advance(100);
  EXPECT_EQ(pc.data, expected);
  // The single pause is counted as exactly one XOFF.
  EXPECT_EQ(last("punched")->value(QStringLiteral("xoffs")).toInt(), 1);
}

// A punch that waits for the PC's Receive (the purge of its input) or for the test's go
// sends nothing before it, however long that takes, and starts its delay from it.
TEST_F(SimControlTest, PunchStartsOnTheEventItWaitsFor) {
  QFile f(dir.filePath(QStringLiteral("p.nc")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("G0X0\nM30\n");
  f.close();
  // Each round starts a fresh control waiting for one start_on event: first "purge", given through
  // peer_purged_input, then "go", given as a command.
  for (const char* event : {"purge", "go"}) {
    SCOPED_TRACE(event);
    SimProfile p;
    p.mode = QStringLiteral("punch");
    p.punch_file = f.fileName();
    p.start_on = QString::fromLatin1(event);
    p.start_delay_ms = 300;
    reports.clear();
    pc.data.clear();
    start(p);
    // Ten seconds with no event must send nothing.
    clock.advance(10000);
    EXPECT_TRUE(pc.data.isEmpty());
    // The other event does not start it.
    if (p.start_on == QLatin1String("go")) sim->peer_purged_input();
    else ASSERT_TRUE(sim->command(QStringLiteral("go")));
    clock.advance(1000);
    EXPECT_TRUE(pc.data.isEmpty());
    if (p.start_on == QLatin1String("go")) ASSERT_TRUE(sim->command(QStringLiteral("go")));
    else sim->peer_purged_input();
    // 250 ms after the right event is still inside the 300 ms start delay.
    clock.advance(250);
    EXPECT_TRUE(pc.data.isEmpty()) << "the start delay counts from the event";
    ASSERT_TRUE(clock.run_until([&] { return last("punched") != nullptr; }, 2000));
    clock.advance(50);
    EXPECT_EQ(pc.data, punch_bytes("G0X0\nM30\n", p));
    // Destroys this round's control, so the next round's start() sets up a fresh one on the same
    // line.
    sim.reset();
  }
}

// "end" ends a drip program once the line is quiet, long before its idle time; what comes
// while the line is not yet quiet still belongs to it.
TEST_F(SimControlTest, EndCommandEndsTheDripProgramOnceTheLineIsQuiet) {
  SimProfile p = drip("none");
  p.rate = 0;
  // An idle time of 600000 ms cannot end the program within the test, so only the end command can.
  p.idle_ms = 600000;
  start(p);
  const QByteArray head("%\r\nO1\r\n"), tail("M30\r\n%");
  line.a().WriteAnsiString(head);
  clock.advance(30000);
  EXPECT_EQ(last("received"), nullptr) << "a starved PC does not end the program";
  ASSERT_TRUE(sim->command(QStringLiteral("end")));
  // The tail, written 60 ms after "end", arrives while the line is not yet quiet and is counted
  // with the head: 7 + 6 = 13 characters.
  clock.advance(60);
  line.a().WriteAnsiString(tail);
  ASSERT_TRUE(clock.run_until([&] { return last("received") != nullptr; }, 1000));
  EXPECT_EQ(last("received")->value(QStringLiteral("chars")).toInt(), head.size() + tail.size());
  EXPECT_EQ(file(QStringLiteral("got.nc")), head + tail);
  // Once the program has ended, the control refuses "stop" and command returns false.
  EXPECT_FALSE(sim->command(QStringLiteral("stop")));
}

// A go that comes before the script reaches its wait_go step is kept for it.
TEST_F(SimControlTest, ScriptWaitGoStepTakesAGoGivenEarlier) {
  SimProfile p;
  p.mode = QStringLiteral("script");
  p.steps = {QJsonObject{{QStringLiteral("wait_go"), true}}, QJsonObject{{QStringLiteral("send"), QStringLiteral("A")}},
             QJsonObject{{QStringLiteral("wait_go"), true}}, QJsonObject{{QStringLiteral("send"), QStringLiteral("B")}}};
  start(p);
  ASSERT_TRUE(sim->command(QStringLiteral("go")));
  // The second wait_go has no go yet, so after 5 s only A has arrived.
  clock.advance(5000);
  EXPECT_EQ(pc.data, QByteArray("A"));
  ASSERT_TRUE(sim->command(QStringLiteral("go")));
  ASSERT_TRUE(clock.run_until([&] { return sim->finished(); }, 1000));
  clock.advance(50);  // the last character on its way
  EXPECT_EQ(pc.data, QByteArray("AB"));
}

// The script sends a request, then a receive step saves the PC's answer to answer.nc and ends
// after 500 ms of quiet, then a 100 ms wait follows. With once set, the test expects finished()
// after the last step.
TEST_F(SimControlTest, OperatorScriptRequestsAProgramAndSavesTheAnswer) {
  SimProfile p;
  p.mode = QStringLiteral("script");
  p.steps = {QJsonObject{{QStringLiteral("send"), QStringLiteral("%\r\n(GET O1234)\r\n%")}},
             QJsonObject{{QStringLiteral("receive"), dir.filePath(QStringLiteral("answer.nc"))}, {QStringLiteral("idle_ms"), 500}},
             QJsonObject{{QStringLiteral("wait_ms"), 100}}};
  p.once = true;
  start(p);
  // At 9600 baud the 17-character request takes about 18 ms, well inside the 2000 ms limit.
  ASSERT_TRUE(clock.run_until([&] { return pc.data.endsWith(")\r\n%"); }, 2000));
  EXPECT_EQ(pc.data, QByteArray("%\r\n(GET O1234)\r\n%"));
  clock.advance(3000);  // the PC takes its time: the receive step keeps waiting
  EXPECT_EQ(last("received"), nullptr);
  line.a().WriteAnsiString(QByteArray("%\r\nO1234\r\nG0X0\r\n%"));
  ASSERT_TRUE(clock.run_until([&] { return sim->finished(); }, 5000));
  EXPECT_EQ(file(QStringLiteral("answer.nc")), QByteArray("%\r\nO1234\r\nG0X0\r\n%"));
  ASSERT_NE(last("received"), nullptr);
  EXPECT_TRUE(last("received")->value(QStringLiteral("saved")).toBool());
}

// Each row is a bad profile paired with a word its error list must contain, so each error names
// the key or rule it breaks. The last profile is valid, and its relative punch_file is resolved
// against the folder given to load_profile: "a.nc" in "/data/sim" becomes "/data/sim/a.nc".
TEST(SimProfile, BadProfilesAreReportedByName) {
  struct Row {
    const char* json;
    const char* word;
  };
  const Row rows[] = {
      {R"({"mode":"dance"})", "mode"},
      {R"({"bufer":100})", "bufer"},
      {R"({"buffer":100,"high":50,"low":60})", "low < high"},
      {R"({"rate":"fast"})", "rate"},
      {R"({"steps":[{"send":"x","wait_ms":3}]})", "step 1"},
      {R"({"start_on":"soon"})", "start_on"},
  };
  for (const Row& r : rows) {
    SimProfile p;
    const QStringList errors = load_profile(QJsonDocument::fromJson(r.json).object(), QStringLiteral("/tmp"), p);
    ASSERT_FALSE(errors.isEmpty()) << r.json;
    EXPECT_TRUE(errors.join(' ').contains(QLatin1String(r.word))) << errors.join(' ').toStdString();
  }
  SimProfile ok;
  EXPECT_TRUE(load_profile(QJsonDocument::fromJson(R"({"mode":"punch","punch_file":"a.nc"})").object(),
                           QStringLiteral("/data/sim"), ok)
                  .isEmpty());
  EXPECT_EQ(ok.punch_file, QStringLiteral("/data/sim/a.nc"));
}

// A profile file in the sim folder, named after the port, drives an in-process control. The
// control saves what it receives to the output named in the profile, in that same folder, and logs
// its events to mill.log there. A profile that is not valid JSON makes Open fail, with the file's
// name in the error.
TEST(SimLink, ProfileFromTheDataFolderDrivesTheInProcessControl) {
  QTemporaryDir data;
  ASSERT_TRUE(QDir(data.path()).mkdir(QStringLiteral("sim")));
  QFile f(data.filePath(QStringLiteral("sim/mill.json")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"({"mode":"drip","buffer":64,"rate":0,"idle_ms":300,"output":"mill-received.nc","once":true})");
  f.close();
  QFile bad(data.filePath(QStringLiteral("sim/broken.json")));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("{ not json");
  bad.close();

  VirtualClock clock;
  auto port = make_sim_port(QStringLiteral("sim://mill"), QStringLiteral("mill"), data.path(), clock, clock);
  PortSettings s = port->Settings();
  s.BaudRate = 4800;  // the control follows the PC's settings
  s.DataBits = 7;
  s.Parity = PortParity::Even;
  port->ApplySettings(s);
  ASSERT_TRUE(port->Open());
  port->WriteAnsiString(QByteArray("%\r\nO7\r\n%"));
  // The 8 characters at 4800 baud with 7E1 (10 bits each) take about 17 ms; 2000 ms also covers
  // the profile's 300 ms idle time.
  clock.advance(2000);
  QFile got(data.filePath(QStringLiteral("sim/mill-received.nc")));
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(got.readAll(), QByteArray("%\r\nO7\r\n%"));
  QFile log(data.filePath(QStringLiteral("sim/mill.log")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("\"event\":\"received\""));

  auto broken = make_sim_port(QStringLiteral("sim://broken"), QStringLiteral("broken"), data.path(), clock, clock);
  EXPECT_FALSE(broken->Open());
  EXPECT_TRUE(broken->LastError().contains(QLatin1String("broken.json"))) << broken->LastError().toStdString();
}

}  // namespace
}  // namespace lathmere::sim

namespace lathmere::sim {
namespace {

// A generated punch is a whole program (its end character last) whose SHA-1 the report
// gives; a drip consumer's digest is the SHA-1 of what arrived.
TEST_F(SimControlTest, GeneratedPunchAndDripDigestReportTheSha1OfTheirData) {
  SimProfile p;
  p.mode = QStringLiteral("punch");
  // The generated program must come to at least 5000 characters and, with end "dc4", finish with
  // byte 0x14.
  p.punch_generate = 5000;
  p.punch_file = QStringLiteral("(generated)");
  p.end = QStringLiteral("dc4");
  p.start_delay_ms = 0;
  p.punch_rate = 2000;
  start(p);
  ASSERT_TRUE(clock.run_until([&] { return last("punched") != nullptr; }, 60000));
  // Copied because the pointer from last() points into reports, which may grow while run_until
  // goes on.
  const QJsonObject punched = *last("punched");
  // The report can come before the last characters reach the PC, so the test waits until as many
  // have arrived as the report counts.
  ASSERT_TRUE(clock.run_until([&] { return pc.data.size() >= punched.value("chars").toInt(); }, 60000));
  EXPECT_EQ(punched.value("chars").toInt(), pc.data.size());
  EXPECT_GE(pc.data.size(), 5000);
  EXPECT_TRUE(pc.data.startsWith("%\r\nO1234\r\nN1 G01 X1.1 Y-1.5 F250\r\n"));
  EXPECT_TRUE(pc.data.endsWith("M30\r\n%\r\n\x14"));
  EXPECT_EQ(punched.value("sha1").toString().toLatin1(),
            QCryptographicHash::hash(pc.data, QCryptographicHash::Sha1).toHex());
}

TEST_F(SimControlTest, DripDigestIsTheSha1OfWhatArrived) {
  SimProfile p = drip("none");
  p.rate = 0;
  // A 100000-character buffer holds the whole 3000-byte program, so nothing overflows. With no
  // output file, the digest is the only check of the content.
  p.buffer = 100000;
  p.digest = true;
  p.output.clear();
  start(p);
  const QByteArray data = program(3000);
  line.a().WriteAnsiString(data);
  ASSERT_TRUE(clock.run_until([&] { return last("received") != nullptr; }, 60000));
  EXPECT_EQ(last("received")->value("chars").toInt(), data.size());
  EXPECT_EQ(last("received")->value("sha1").toString().toLatin1(),
            QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

}  // namespace
}  // namespace lathmere::sim
