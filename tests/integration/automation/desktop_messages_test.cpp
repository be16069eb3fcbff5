// The desktop messages on the single-instance socket of the running desktop program (Qt's
// offscreen platform): the command-line client (`--open FILE [--machine NAME]`,
// `--current-machine`) and the raw message format. What the program did is read back over
// its D-Bus service on a private bus.
#include "private_bus.h"
#include "sim_process.h"
#include "test_files.h"

#include <QDBusMessage>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace lathmere::test {
namespace {

class DesktopMessages : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString data, runtime;
  PrivateBus bus;
  QProcess desktop;

  QProcessEnvironment environment() const {
    QProcessEnvironment env = bus.environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime);
    return env;
  }

  void SetUp() override {
    ASSERT_TRUE(bus.ok());
    data = tmp.filePath("data") + "/";
    runtime = tmp.filePath("run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(write_file(data + "DNC.ini", "[Lathmere]\r\nMultiServer=1\r\n[Lathe]\r\nCommDevice=sim://lathe\r\n"
                                             "[Mill]\r\nCommDevice=sim://mill\r\n"));
    ASSERT_TRUE(write_file(data + "jobs/PART1.NC", crlf({"O1000", "M30"})));
    ASSERT_TRUE(write_file(data + "jobs/PART2.NC", crlf({"O2000", "G00 X0", "M30"})));
    desktop.setProgram(QStringLiteral(LATHMERE_PATH));
    desktop.setArguments({"--data-dir", data});
    desktop.setProcessEnvironment(environment());
    desktop.setStandardErrorFile(tmp.filePath("desktop.log"));
    desktop.start();
    ASSERT_TRUE(desktop.waitForStarted(10000));
    ASSERT_TRUE(SimProcess::wait_for([&] { return call("GetCurrentMachine").type() == QDBusMessage::ReplyMessage; }, 30000))
        << log();
  }
  void TearDown() override {
    desktop.terminate();
    if (!desktop.waitForFinished(15000)) desktop.kill();
    desktop.waitForFinished(5000);
  }

  std::string log() const { return read_file(tmp.filePath("desktop.log")).toStdString(); }

  QDBusMessage call(const QString& member, const QVariantList& args = {}) const {
    QDBusMessage m = QDBusMessage::createMethodCall("org.lathmere.Lathmere", "/Lathmerex", "org.lathmere.Lathmerex", member);
    m.setArguments(args);
    return bus.connection().call(m, QDBus::Block, 20000);
  }
  QVariant value(const QString& member) const { return call(member).arguments().value(0); }

  // `lathmere ARGS` as the client, started in `folder`: exit code and standard output.
  int client(const QStringList& args, QString* out, const QString& folder = {}, const QString& data_dir = {}) {
    QProcess p;
    p.setProgram(QStringLiteral(LATHMERE_PATH));
    p.setArguments(QStringList{"--data-dir", data_dir.isEmpty() ? data : data_dir} + args);
    p.setProcessEnvironment(environment());
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    p.start();
    if (!p.waitForFinished(20000)) return -1;
    *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed() + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return p.exitCode();
  }

  // One raw request line on the socket and its answer line.
  QByteArray raw(const QByteArray& request) {
    QLocalSocket s;
    QDir run(runtime);
    const QStringList socks = run.entryList({"lathmere-*.sock"}, QDir::System | QDir::Files | QDir::Hidden);
    if (socks.size() != 1) return "no socket";
    s.connectToServer(run.filePath(socks.first()));
    if (!s.waitForConnected(5000)) return "no connection";
    s.write(request + '\n');
    while (!s.canReadLine())
      if (!s.waitForReadyRead(5000)) return "no answer";
    return s.readLine().trimmed();
  }
};

TEST_F(DesktopMessages, OpenOnANamedMachineAndAskForTheCurrentOne) {
  QString out;
  EXPECT_EQ(client({"--current-machine"}, &out), 0) << out.toStdString();
  EXPECT_EQ(out, "Lathe");

  // A relative name is taken in the client's folder; the named machine is selected and
  // the file opens there.
  ASSERT_EQ(client({"--open", "jobs/PART2.NC", "--machine", "Mill"}, &out, data), 0) << out.toStdString();
  ASSERT_TRUE(SimProcess::wait_for([&] { return value("GetEditorText") == "O2000\r\nG00 X0\r\nM30\r\n"; }, 20000))
      << value("GetEditorText").toString().toStdString() << log();
  EXPECT_EQ(value("GetCurrentMachine"), "Mill");
  EXPECT_TRUE(SimProcess::wait_for([&] { return value("GetStatus").toString().contains("File Loaded"); }, 10000))
      << value("GetStatus").toString().toStdString();
  EXPECT_EQ(client({"--current-machine"}, &out), 0);
  EXPECT_EQ(out, "Mill");

  // A machine that is not configured: the file opens on the current machine, which stays.
  ASSERT_EQ(client({"--open", data + "jobs/PART1.NC", "--machine", "Grinder"}, &out), 0) << out.toStdString();
  ASSERT_TRUE(SimProcess::wait_for([&] { return value("GetEditorText") == "O1000\r\nM30\r\n"; }, 20000)) << log();
  EXPECT_EQ(value("GetCurrentMachine"), "Mill");

  // The raw format, as another program speaks it.
  EXPECT_EQ(raw(R"({"ask":"current-machine"})"), R"({"current_machine":"Mill"})");
  EXPECT_TRUE(raw(R"({"open":""})").startsWith(R"({"error":)"));
  EXPECT_EQ(raw(("{\"open\":\"" + data + "jobs/PART2.NC\",\"machine\":\"Lathe\"}").toUtf8()), "ok");
  ASSERT_TRUE(SimProcess::wait_for([&] { return value("GetCurrentMachine") == "Lathe"; }, 20000));
  EXPECT_TRUE(SimProcess::wait_for([&] { return value("GetEditorText") == "O2000\r\nG00 X0\r\nM30\r\n"; }, 20000));

  // A machine selected over D-Bus is the window's selection too.
  ASSERT_EQ(call("SetCurrentMachine", {"Mill"}).type(), QDBusMessage::ReplyMessage);
  EXPECT_EQ(client({"--current-machine"}, &out), 0);
  EXPECT_EQ(out, "Mill");
}

TEST_F(DesktopMessages, TheClientSaysWhenNoProgramRuns) {
  QString out;
  EXPECT_EQ(client({"--current-machine"}, &out, {}, tmp.filePath("other-data")), 1);
  EXPECT_TRUE(out.contains("no Lathmere runs for this data folder")) << out.toStdString();
  EXPECT_EQ(client({"--machine", "Mill"}, &out), 2);
  EXPECT_TRUE(out.contains("--machine goes with --open FILE")) << out.toStdString();
}

}  // namespace
}  // namespace lathmere::test
