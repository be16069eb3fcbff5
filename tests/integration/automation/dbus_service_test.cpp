// The automation service of the real program (`lathmere --headless`) on a private session
// bus: every member of org.lathmere.Lathmerex called with its effect checked, the current
// machine, SendLine on a simulated control byte for byte, the event signals of a real send
// and receive, and the program without any session bus.
#include "lathmere_process.h"
#include "private_bus.h"
#include "signal_recorder.h"
#include "sim_process.h"
#include "test_files.h"

#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace lathmere::test {
namespace {

const QString kService = QStringLiteral("org.lathmere.Lathmere");
const QString kInterface = QStringLiteral("org.lathmere.Lathmerex");

// A client of the service on the private bus.
class Client {
 public:
  explicit Client(QDBusConnection bus) : bus_(std::move(bus)) {}
  QDBusMessage call(const QString& member, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, QStringLiteral("/Lathmerex"), kInterface, member);
    m.setArguments(args);
    return bus_.call(m, QDBus::Block, 30000);
  }
  // The first value of a successful answer; an invalid QVariant for an error.
  QVariant value(const QString& member, const QVariantList& args = {}) {
    const QDBusMessage r = call(member, args);
    return r.type() == QDBusMessage::ReplyMessage ? r.arguments().value(0) : QVariant();
  }
  // Waits until the service answers on the bus.
  bool wait_ready() {
    return SimProcess::wait_for([&] { return call(QStringLiteral("GetCurrentMachine")).type() == QDBusMessage::ReplyMessage; },
                                30000);
  }
  QDBusConnection& bus() { return bus_; }

 private:
  QDBusConnection bus_;
};

std::string describe(const QDBusMessage& m) {
  if (m.type() == QDBusMessage::ErrorMessage) return (m.errorName() + ": " + m.errorMessage()).toStdString();
  QStringList parts;
  for (const QVariant& v : m.arguments()) parts << v.toString();
  return ("(" + parts.join(", ") + ")").toStdString();
}

// A workspace of two machines on in-process simulated ports, the program serving on a
// private bus.
class Service : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString data, save;
  PrivateBus bus;
  std::unique_ptr<LathmereProcess> lathmere;
  std::unique_ptr<Client> client;

  void SetUp() override {
    ASSERT_TRUE(bus.ok());
    data = tmp.filePath("data") + "/";
    save = tmp.filePath("save") + "/";
    ASSERT_TRUE(QDir().mkpath(save));
    ASSERT_TRUE(write_file(data + "PART1.NC", crlf({"O1000", "G01 X1.", "M30"})));
  }

  void start(const QByteArray& ini) {
    ASSERT_TRUE(write_file(data + "DNC.ini", ini));
    lathmere = std::make_unique<LathmereProcess>(data, bus.environment());
    ASSERT_TRUE(lathmere->started());
    client = std::make_unique<Client>(bus.connection());
    ASSERT_TRUE(client->wait_ready()) << lathmere->log_text();
  }

  QByteArray sim_ini() const {
    return "[Lathmere]\r\nMultiServer=1\r\n[Lathe]\r\nCommDevice=sim://lathe\r\nDefaultSaveDir=" + save.toLocal8Bit() +
           "\r\nRenumberStart=10\r\nRenumberIncrement=10\r\n[Mill]\r\nCommDevice=sim://mill\r\n";
  }
};

// One member call of the table: what is called, what it answers (a value, nothing, or an
// error whose text holds `error`), and the call that shows its effect with the value it
// must answer then.
struct MemberCase {
  const char* member;
  QVariantList args;
  QVariant answer = {};          // invalid: no value expected
  const char* error = nullptr;   // an error is expected, its text holds this
  const char* check = nullptr;   // the member that shows the effect
  QVariantList check_args = {};
  QVariant shows = {};
};

TEST_F(Service, EveryMemberDoesWhatItSays) {
  ASSERT_NO_FATAL_FAILURE(start(sim_ini()));
  const QString part = data + "PART1.NC";
  const QString copy = tmp.filePath("copy.nc");
  const QString folder = tmp.path() + "/";
  const QVariant none;
  const std::vector<MemberCase> cases = {
      {"LoadFile", {part}, none, nullptr, "GetEditorText", {}, "O1000\r\nG01 X1.\r\nM30\r\n"},
      {"LoadFile", {data + "MISSING.NC"}, none, "Can't find Filename", "GetFileName", {}, part},
      {"GetNumberOfLines", {}, 3},
      {"GetLine", {0}, "O1000"},
      {"GetLine", {2}, "G01 X1."},
      {"GetLine", {4}, ""},
      {"SetLine", {2, "G01 X2."}, none, nullptr, "GetLine", {2}, "G01 X2."},
      {"SetLine", {4, "X"}, none, "outside the editor's 3 line(s)", "GetNumberOfLines", {}, 3},
      {"SetLine", {0, "X"}, none, "outside", "GetLine", {1}, "O1000"},
      {"SaveFile", {copy}, none, nullptr, "GetFileName", {}, part},
      {"SaveFile", {tmp.filePath("no/such/folder/x.nc")}, none, "Cannot save"},
      {"SetEditorText", {"N1 G00 X0\nN2 M30\n"}, none, nullptr, "GetEditorText", {}, "N1 G00 X0\r\nN2 M30\r\n"},
      {"Renumber", {}, none, nullptr, "GetLine", {2}, "N20M30"},
      {"SetFileName", {folder + "OTHER.NC"}, none, nullptr, "GetFileName", {}, folder + "OTHER.NC"},
      {"Note", {"Pallet 2 loaded"}, none, nullptr, "GetStatus", {}, "Pallet 2 loaded"},
      {"SetStatus", {"Waiting for the crane"}, none, nullptr, "GetStatus", {}, "Waiting for the crane"},
      {"Save", {}, none},
      {"Clear", {}, none, nullptr, "GetNumberOfLines", {}, 0},
      {"GetFileName", {}, ""},
      {"Send", {}, none, "Nothing in Edit Window"},
      {"Save", {}, none, "Nothing in Edit Window"},
      {"SetCommentChar", {"["}, none, nullptr, "GetCommentChar", {}, "["},
      {"SetBlockIncrement", {5}, none, nullptr, "GetBlockIncrement", {}, 5},
      {"SetStartBlock", {100}, none, nullptr, "GetStartBlock", {}, 100},
      {"SetDefaultSaveDir", {folder}, none, nullptr, "GetDefaultSaveDir", {}, folder},
      {"SetDefaultReadDir", {folder}, none, nullptr, "GetDefaultReadDir", {}, folder},
      {"SetCommPort", {3}, none, nullptr, "GetCommPort", {}, 3},
      {"SetStopBits", {2}, none, nullptr, "GetStopBits", {}, 2},
      {"SetEndofLine", {1}, none, nullptr, "GetEndofLine", {}, 1},
      {"SetParity", {"Even"}, none, nullptr, "GetParity", {}, "E"},
      {"SetParity", {""}, none, nullptr, "GetParity", {}, "E"},
      {"SetHandshake", {1}, none, nullptr, "GetHandshake", {}, 1},
      {"SetSkipComments", {true}, none, nullptr, "GetSkipComments", {}, true},
      {"SetDataBits", {7}, none, nullptr, "GetDataBits", {}, 7},
      {"SetFormat", {2}, none, nullptr, "GetFormat", {}, 2},
      {"SetBaudRate", {4800}, none, nullptr, "GetBaudRate", {}, 4800},
      {"SetBaudRate", {"fast"}, none, "SetBaudRate takes the arguments \"i\"", "GetBaudRate", {}, 4800},
      {"SetAutoSaveString", {"AS*"}, none, nullptr, "GetAutoSaveString", {}, "AS*"},
      {"SetResetString", {"R*"}, none, nullptr, "GetResetString", {}, "R*"},
      {"SetSaveFileString", {"S*"}, none, nullptr, "GetSaveFileString", {}, "S*"},
      {"SetGetFileString", {"G*"}, none, nullptr, "GetGetFileString", {}, "G*"},
      {"SetSendCharAfter", {"<20>"}, none, nullptr, "GetSendCharAfter", {}, "<20>"},
      {"SetSendCharBefore", {"%"}, none, nullptr, "GetSendCharBefore", {}, "%"},
      {"SetDefaultFileExt", {".TAP"}, none, nullptr, "GetDefaultFileExt", {}, ".TAP"},
      {"SetCharDelay", {5}, none, nullptr, "GetCharDelay", {}, 5},
      {"GetMachines", {}, "Lathe\r\nMill\r\n"},
      {"SetMachines", {"Cell A\nCell B\n"}, none, nullptr, "GetCurrentMachine", {}, "Cell A"},
      {"SetMachines", {""}, none, nullptr, "GetMachines", {}, "Lathe\r\nMill\r\n"},
      {"SetCurrentMachine", {"Grinder"}, none, nullptr, "GetCurrentMachine", {}, "Lathe"},
      {"GetWindowHandle", {}, 0},
      {"GetSelectedFilename", {}, ""},
      {"FinishedSending", {}, none, nullptr, "GetNumberOfLines", {}, 0},
      {"Receive", {}, none, nullptr, "GetStatus", {}, "Waiting For Data"},
      {"SetBaudRate", {9600}, none, "a transfer is running", "GetBaudRate", {}, 4800},
      {"Abort", {}, none, nullptr, "GetStatus", {}, "Ready"},
      {"Teleport", {}, none, "has no member Teleport"},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + QVariant(c.args).toStringList().join(",").toStdString());
    const QDBusMessage r = client->call(QString::fromLatin1(c.member), c.args);
    if (c.error) {
      ASSERT_EQ(r.type(), QDBusMessage::ErrorMessage) << describe(r);
      EXPECT_TRUE(r.errorMessage().contains(QString::fromLatin1(c.error))) << describe(r);
    } else {
      ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << describe(r);
      if (c.answer.isValid())
        EXPECT_EQ(r.arguments().value(0), c.answer) << describe(r);
      else
        EXPECT_TRUE(r.arguments().isEmpty()) << describe(r);
    }
    if (c.check) {
      const QDBusMessage shown = client->call(QString::fromLatin1(c.check), c.check_args);
      // A status is the machine's note with what the program puts around it.
      if (QLatin1String(c.check) == QLatin1String("GetStatus")) {
        const bool seen = SimProcess::wait_for(
            [&] { return client->value("GetStatus").toString().contains(c.shows.toString()); }, 10000);
        EXPECT_TRUE(seen) << client->value("GetStatus").toString().toStdString();
      } else {
        EXPECT_EQ(shown.arguments().value(0), c.shows) << c.check << " " << describe(shown);
      }
    }
  }
  // The program's copy: the editor's lines each ended by CR LF.
  EXPECT_EQ(read_file(copy), crlf({"O1000", "G01 X2.", "M30"}));
  // Save without an operator keeps the text under a new name in the save folder.
  EXPECT_EQ(QDir(save).entryList(QDir::Files).size(), 1) << QDir(save).entryList(QDir::Files).join(" ").toStdString();
  // No write reached DNC.ini.
  EXPECT_EQ(read_file(data + "DNC.ini"), sim_ini());

  // Close ends the program in order.
  const QDBusMessage closed = client->call("Close");
  EXPECT_EQ(closed.type(), QDBusMessage::ReplyMessage) << describe(closed);
  EXPECT_TRUE(lathmere->wait_ended()) << lathmere->log_text();
}

// The current machine: every member acts on it, SetCurrentMachine changes it, and the
// other machine's editor is left alone.
TEST_F(Service, MembersActOnTheCurrentMachine) {
  ASSERT_NO_FATAL_FAILURE(start(sim_ini()));
  EXPECT_EQ(client->value("GetCurrentMachine"), "Lathe");
  ASSERT_EQ(client->call("SetEditorText", {"(LATHE)"}).type(), QDBusMessage::ReplyMessage);
  ASSERT_EQ(client->call("SetCurrentMachine", {"Mill"}).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(client->value("GetCurrentMachine"), "Mill");
  EXPECT_EQ(client->value("GetNumberOfLines"), 0);
  ASSERT_EQ(client->call("LoadFile", {data + "PART1.NC"}).type(), QDBusMessage::ReplyMessage);
  ASSERT_EQ(client->call("SetBaudRate", {2400}).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(client->value("GetNumberOfLines"), 3);
  ASSERT_EQ(client->call("SetCurrentMachine", {"Lathe"}).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(client->value("GetEditorText"), "(LATHE)\r\n");
  EXPECT_NE(client->value("GetBaudRate"), 2400);
  ASSERT_EQ(client->call("SetCurrentMachine", {"Mill"}).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(client->value("GetBaudRate"), 2400);
  EXPECT_EQ(client->value("GetFileName"), data + "PART1.NC");
}

// gdbus, as the README shows it: a call that works and the error of a missing file.
TEST_F(Service, GdbusReachesTheService) {
  ASSERT_NO_FATAL_FAILURE(start(sim_ini()));
  auto gdbus = [&](const QStringList& args, QString* out, QString* err) {
    QProcess p;
    p.setProcessEnvironment(bus.environment());
    p.start("gdbus", QStringList{"call", "--session", "--dest", kService, "--object-path", "/Lathmerex", "--method"} + args);
    EXPECT_TRUE(p.waitForFinished(20000));
    *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    *err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return p.exitCode();
  };
  QString out, err;
  EXPECT_EQ(gdbus({"org.lathmere.Lathmerex.LoadFile", data + "PART1.NC"}, &out, &err), 0) << err.toStdString();
  EXPECT_EQ(gdbus({"org.lathmere.Lathmerex.GetLine", "2"}, &out, &err), 0) << err.toStdString();
  EXPECT_EQ(out, "('G01 X1.',)");
  EXPECT_NE(gdbus({"org.lathmere.Lathmerex.LoadFile", data + "GONE.NC"}, &out, &err), 0);
  EXPECT_TRUE(err.contains("org.lathmere.Lathmere.Error: Cannot load " + data + "GONE.NC")) << err.toStdString();
  // The introspection names the members.
  QProcess p;
  p.setProcessEnvironment(bus.environment());
  p.start("gdbus", {"introspect", "--session", "--dest", kService, "--object-path", "/Lathmerex"});
  ASSERT_TRUE(p.waitForFinished(20000));
  const QString xml = QString::fromLocal8Bit(p.readAllStandardOutput());
  for (const char* m : {"LoadFile", "SendLine", "GetLine", "SetLine", "SetCurrentMachine", "FinishedSending"})
    EXPECT_TRUE(xml.contains(QLatin1String(m))) << m;
}

// SendLine puts the line on the wire as it is, with the machine's end of block, and
// characters beyond ASCII as their byte.
TEST_F(Service, SendLineReachesTheMachineByteForByte) {
  const QString link = tmp.filePath("tty-lathe");
  const QString out = tmp.filePath("arrived.bin");
  SimProcess control(link, {"--mode", "drip", "--rate", "0", "--output", out});
  ASSERT_TRUE(control.ok()) << control.tail();
  ASSERT_NO_FATAL_FAILURE(start("[Lathmere]\r\nMultiServer=1\r\n[Lathe]\r\nCommDevice=" + link.toLocal8Bit() +
                                "\r\nCommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\nCommStopBits=1\r\n"
                                "CommHandshake=0\r\n"));
  ASSERT_TRUE(lathmere->wait_log("Lathe: ")) << lathmere->log_text();
  const QDBusMessage r = client->call("SendLine", {QString::fromUtf8("G01 X1.5 (\u00d825 CUT)")});
  ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << describe(r) << lathmere->log_text();
  EXPECT_EQ(r.arguments().value(0), "");
  ASSERT_EQ(client->call("SendLine", {"M30"}).type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(control.command("end"));
  ASSERT_FALSE(control.wait_event("received", 20000).isEmpty()) << control.tail();
  EXPECT_EQ(read_file(out), QByteArray("G01 X1.5 (\xd8" "25 CUT)\r\nM30\r\n"));
}

// The events of a real send and a real reception reach a listening client in the order
// they happened: the send's start and end, a line sent on its own, the reception's end.
TEST_F(Service, EventsOfARealSendAndReceiveArriveInOrder) {
  const QString lathe_link = tmp.filePath("tty-lathe"), mill_link = tmp.filePath("tty-mill");
  const QString program = tmp.filePath("punched.nc");
  ASSERT_TRUE(write_file(program, "%\nO2000\nG00 X0\nM30\n%\n"));
  SimProcess lathe(lathe_link, {"--mode", "drip", "--rate", "0", "--idle-ms", "300"});
  SimProcess mill(mill_link, {"--mode", "punch", "--punch", program, "--start-on", "purge", "--start-delay-ms", "100"});
  ASSERT_TRUE(lathe.ok() && mill.ok());
  const QByteArray port = "\r\nCommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\nCommStopBits=1\r\nCommHandshake=0\r\n";
  ASSERT_NO_FATAL_FAILURE(start("[Lathmere]\r\nMultiServer=1\r\n[Lathe]\r\nCommDevice=" + lathe_link.toLocal8Bit() + port +
                                "WaitForSignal=0\r\n" +
                                "[Mill]\r\nCommDevice=" + mill_link.toLocal8Bit() + port + "EndSecondPercent=1\r\nDefaultSaveDir=" +
                                save.toLocal8Bit() + "\r\n"));
  SignalRecorder events(bus.connection());
  ASSERT_TRUE(events.ok());
  auto wait_seen = [&](int n) { return SimProcess::wait_for([&] { return events.seen().size() >= n; }, 30000); };

  ASSERT_EQ(client->call("LoadFile", {data + "PART1.NC"}).type(), QDBusMessage::ReplyMessage);
  ASSERT_EQ(client->call("Send").type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(wait_seen(2)) << events.seen().join(" ").toStdString() << lathmere->log_text();
  const QDBusMessage line = client->call("SendLine", {"M01"});
  ASSERT_EQ(line.type(), QDBusMessage::ReplyMessage) << describe(line);
  ASSERT_EQ(client->call("SetCurrentMachine", {"Mill"}).type(), QDBusMessage::ReplyMessage);
  ASSERT_EQ(client->call("Receive").type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(wait_seen(4)) << events.seen().join(" ").toStdString() << lathmere->log_text();
  EXPECT_EQ(events.seen(), QStringList({"OnGetFile|Lathe", "AfterSend|Lathe", "OnBeforeSendLine|M01|Lathe",
                                        "AfterReceive|Mill"}))
      << lathmere->log_text();

  // A client raises an event for the other listeners; the line comes back as it was.
  QDBusMessage relay = QDBusMessage::createMethodCall(kService, "/LathmereE", "org.lathmere.LathmereE", "OnBeforeSendLine");
  relay.setArguments({"N10 G00"});
  const QDBusMessage answer = client->bus().call(relay, QDBus::Block, 10000);
  EXPECT_EQ(answer.arguments().value(0), "N10 G00") << describe(answer);
  ASSERT_TRUE(wait_seen(5));
  EXPECT_EQ(events.seen().last(), "OnBeforeSendLine|N10 G00|Mill");
}

// The program runs without any session bus and says once why automation is off.
TEST(ServiceWithoutBus, TheProgramRunsAndSaysWhy) {
  QTemporaryDir tmp;
  const QString data = tmp.filePath("data") + "/";
  ASSERT_TRUE(write_file(data + "DNC.ini", "[Lathmere]\r\nMultiServer=1\r\n[Lathe]\r\nCommDevice=sim://lathe\r\n"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  env.insert("XDG_RUNTIME_DIR", tmp.filePath("no-runtime"));
  LathmereProcess lathmere(data, env);
  ASSERT_TRUE(lathmere.started());
  ASSERT_TRUE(lathmere.wait_log("D-Bus automation is off")) << lathmere.log_text();
  ASSERT_TRUE(lathmere.wait_log("Lathe: sim://lathe Ready")) << lathmere.log_text();
  EXPECT_TRUE(lathmere.terminate()) << lathmere.log_text();
  EXPECT_EQ(lathmere.log().count("D-Bus automation is off"), 1) << lathmere.log_text();
}

}  // namespace
}  // namespace lathmere::test
