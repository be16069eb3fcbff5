// The scripts of DNC.ini in the running program: lathmere --headless with sim:// machines,
// a send-line script, a receive-line script and a send button script that writes the
// workbook named in [Lathmere].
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

QByteArray read(const QString& path) {
  QFile f(path);
  // "<missing>" stands in for an unreadable file, so a failed compare shows it plainly.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(HeadlessScripts, MachinesRunTheirScriptsFromDncIni) {
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  write(d + "DNC.ini",
        "[Lathmere]\r\nMultiServer=1\r\nScriptWorkbook=jobs.xlsx\r\n"
        "[Mill]\r\nCommDevice=sim://mill\r\nCommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\n"
        "CommStopBits=1\r\nWaitForSignal=0\r\nSendChar20=0\r\n"
        "OutputFilter=" + QFile::encodeName(d) + "offset_z.lua\r\nSendEvent=button.lua\r\n"
        "[Lathe]\r\nCommDevice=sim://lathe\r\nCommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\n"
        "CommStopBits=1\r\nEndChar20=1\r\nInputFilter=" + QFile::encodeName(d) + "renumber_on_receive.lua\r\n"
        "DefaultSaveDir=" + QFile::encodeName(d) + "\r\n");
  for (const char* name : {"offset_z.lua", "renumber_on_receive.lua"})
    ASSERT_TRUE(QFile::copy(QStringLiteral(LATHMERE_EXAMPLE_SCRIPTS "/") + name, d + name));
  // The send button script writes the machine name into cell 1,1 of jobs.xlsx, the workbook named
  // in [Lathmere].
  write(d + "button.lua", "ExcelAdd(1, 1, GetMachineName()) ExcelColor(1, 1, 4)\n");
  QDir().mkpath(d + "sim");
  // The simulated mill writes what it takes to sim/milled.nc, which is checked below.
  write(d + "sim/mill.json", R"({"mode":"drip","baud":115200,"buffer":256,"rate":2000,"output":"milled.nc"})");
  write(d + "sim/lathe.json",
        R"({"mode":"punch","baud":115200,"punch_file":"lathe.nc","end":"dc4","start_on":"purge","start_delay_ms":0})");
  write(d + "sim/lathe.nc", "%\r\nO3000\r\nN5 G00 X1\r\nN7 M30\r\n%\r\n");
  write(d + "prog.nc", "%\r\nO1000\r\nG00 Z5.\r\nG01 Z-1. F100\r\nM30\r\n%\r\n");

  QProcess p;
  p.setProgram(QStringLiteral(LATHMERE_PATH));
  p.setArguments({"--headless", "--data-dir", d});
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // LATHMERE_DEMO_START starts both transfers with no operator present.
  env.insert("LATHMERE_DEMO_START", "send:Mill:prog.nc;receive:Lathe");
  p.setProcessEnvironment(env);
  p.start();
  ASSERT_TRUE(p.waitForStarted(10000));
  QByteArray err;
  QElapsedTimer t;
  t.start();
  // The log goes to stderr, which is gathered until both notes appear or 60 s pass.
  while (!(err.contains("Mill: Finished Sending") && err.contains("Lathe: Finished Receiving")) && t.elapsed() < 60000) {
    p.waitForReadyRead(200);
    err += p.readAllStandardError();
  }
  EXPECT_TRUE(err.contains("Mill: Finished Sending")) << err.toStdString();
  EXPECT_TRUE(err.contains("Lathe: Finished Receiving")) << err.toStdString();
  QThread::msleep(500);
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(15000));
  // stderr is read once more after exit so any Script Error printed during shutdown is caught.
  err += p.readAllStandardError();
  EXPECT_FALSE(err.contains("Script Error")) << err.toStdString();

  // Worked: offset_z.lua adds 0.25 to each Z, so Z5. becomes Z5.25 and Z-1. becomes Z-0.75.
  EXPECT_EQ(read(d + "sim/milled.nc"), "%\r\nO1000\r\nG00 Z5.25\r\nG01 Z-0.75 F100\r\nM30\r\n%\r\n");
  // The reception was saved at the close under the machine's name.
  const QStringList saved = QDir(d).entryList({"Lathe-*"}, QDir::Files);
  // Exactly one file starting "Lathe-" must have been saved.
  ASSERT_EQ(saved.size(), 1) << err.toStdString();
  // renumber_on_receive.lua turns N5 into N10 and N7 into N20.
  EXPECT_TRUE(read(d + saved[0]).contains("O3000\r\nN10 G00 X1\r\nN20 M30\r\n")) << read(d + saved[0]).toStdString();
  // The workbook only exists if the send button script ran.
  EXPECT_TRUE(QFile::exists(d + "jobs.xlsx"));
}

}  // namespace
