// The headless program on a temporary data folder with two simulated machines: a send
// and a receive happen, SIGTERM closes it in order and [Lathmere] is written.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

void write(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

TEST(Headless, SendsReceivesAndClosesOnSigterm) {
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  write(d + "DNC.ini",
        "[Lathmere]\r\nMultiServer=1\r\nSaveLastMachine=1\r\n"
        "[Mill]\r\nCommDevice=sim://mill\r\nCommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\n"
        "CommStopBits=1\r\nWaitForSignal=0\r\nSendChar20=0\r\n"
        "[Lathe]\r\nCommDevice=sim://lathe\r\nCommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\n"
        "CommStopBits=1\r\nEndChar20=1\r\n");
  QDir().mkpath(d + "sim");
  write(d + "sim/mill.json", R"({"mode":"drip","baud":115200,"buffer":256,"rate":2000,"output":"milled.nc"})");
  // The lathe punches once its channel's Receive has emptied the port's input.
  write(d + "sim/lathe.json",
        R"({"mode":"punch","baud":115200,"punch_file":"lathe.nc","end":"dc4","start_on":"purge","start_delay_ms":0})");
  write(d + "sim/lathe.nc", "%\r\nO3000\r\nG00 X1\r\nM30\r\n%\r\n");
  QByteArray prog = "%\r\nO1000\r\n";
  for (int i = 1; i <= 200; ++i) prog += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i) + "\r\n";
  prog += "M30\r\n%\r\n";
  write(d + "prog.nc", prog);

  QProcess p;
  p.setProgram(QStringLiteral(HEADLESS_RUNNER_PATH));
  p.setArguments({d});
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LATHMERE_DEMO_START", "send:Mill:prog.nc;receive:Lathe");
  p.setProcessEnvironment(env);
  p.start();
  ASSERT_TRUE(p.waitForStarted(10000));
  QByteArray err;
  QElapsedTimer t;
  t.start();
  while (!(err.contains("Mill: Finished Sending") && err.contains("Lathe: Finished Receiving")) &&
         t.elapsed() < 60000) {
    p.waitForReadyRead(200);
    err += p.readAllStandardError();
  }
  EXPECT_TRUE(err.contains("Mill: Finished Sending")) << err.toStdString();
  EXPECT_TRUE(err.contains("Lathe: Finished Receiving")) << err.toStdString();
  QThread::msleep(500);  // the last characters leave the port

  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(15000)) << "still running after SIGTERM";
  err += p.readAllStandardError();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(err.contains("Mill: Closing Lathmere")) << err.toStdString();

  QFile ini(d + "DNC.ini");
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("LastMachine=Mill"));
  QFile milled(d + "sim/milled.nc");
  ASSERT_TRUE(milled.open(QIODevice::ReadOnly));
  EXPECT_EQ(milled.readAll(), prog);
}

}  // namespace
