// The headless program on a temporary data folder with two simulated machines: a send
// and a receive happen, SIGTERM closes it in order and [Lathmere] is written.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

// Truncates any existing file. A failed ASSERT returns only from this helper, so the calling test
// carries on.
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
  // The mill simulator drips: what it receives is written to sim/milled.nc, which is compared byte
  // for byte with prog at the end.
  write(d + "sim/mill.json", R"({"mode":"drip","baud":115200,"buffer":256,"rate":2000,"output":"milled.nc"})");
  // The lathe punches once its channel's Receive has emptied the port's input.
  write(d + "sim/lathe.json",
        R"({"mode":"punch","baud":115200,"punch_file":"lathe.nc","end":"dc4","start_on":"purge","start_delay_ms":0})");
  // The program the lathe simulator punches back to the Lathe channel.
  write(d + "sim/lathe.nc", "%\r\nO3000\r\nG00 X1\r\nM30\r\n%\r\n");
  QByteArray prog = "%\r\nO1000\r\n";
  // Builds 200 blocks, "N1 G01 X1" through "N200 G01 X200", each ending in CRLF.
  for (int i = 1; i <= 200; ++i) prog += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i) + "\r\n";
  prog += "M30\r\n%\r\n";
  write(d + "prog.nc", prog);

  QProcess p;
  // HEADLESS_RUNNER_PATH is a compile-time definition that gives the path of the runner's
  // executable.
  p.setProgram(QStringLiteral(HEADLESS_RUNNER_PATH));
  p.setArguments({d});
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Two actions: send prog.nc on Mill and receive on Lathe. The runner splits them at ';'.
  env.insert("LATHMERE_DEMO_START", "send:Mill:prog.nc;receive:Lathe");
  p.setProcessEnvironment(env);
  p.start();
  ASSERT_TRUE(p.waitForStarted(10000));
  QByteArray err;
  QElapsedTimer t;
  t.start();
  // Polls standard error in 200 ms slices until both finish messages appear or 60 s pass. Output
  // builds up in err because each read returns only new bytes.
  while (!(err.contains("Mill: Finished Sending") && err.contains("Lathe: Finished Receiving")) &&
         t.elapsed() < 60000) {
    p.waitForReadyRead(200);
    err += p.readAllStandardError();
  }
  // EXPECT rather than ASSERT, so a timeout still leads to the SIGTERM and the close checks below.
  EXPECT_TRUE(err.contains("Mill: Finished Sending")) << err.toStdString();
  EXPECT_TRUE(err.contains("Lathe: Finished Receiving")) << err.toStdString();
  QThread::msleep(500);  // the last characters leave the port

  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  // The process must end within 15 s of SIGTERM with NormalExit and code 0, so the signal ends it
  // through an orderly close and does not kill it.
  ASSERT_TRUE(p.waitForFinished(15000)) << "still running after SIGTERM";
  // Picks up what was written during shutdown, where the closing message appears.
  err += p.readAllStandardError();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_TRUE(err.contains("Mill: Closing Lathmere")) << err.toStdString();

  QFile ini(d + "DNC.ini");
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("LastMachine=Mill"));
  QFile milled(d + "sim/milled.nc");
  ASSERT_TRUE(milled.open(QIODevice::ReadOnly));
  // The capture must equal the sent program exactly, including the CRLF line ends and the closing
  // %.
  EXPECT_EQ(milled.readAll(), prog);
}

// The direct and binary items of LATHMERE_DEMO_START run a service without a window: a
// file sent and one captured line by line, a binary file sent and one received.
TEST(Headless, DirectAndBinaryItemsRunWithoutAWindow) {
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  // Serial settings shared by every machine section below.
  const QByteArray line = "CommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\nCommStopBits=1\r\n";
  write(d + "DNC.ini",
        "[Lathmere]\r\nMultiServer=1\r\n"
        "[Mill]\r\nCommDevice=sim://mill\r\n" + line + "WaitForSignal=0\r\nSendChar20=0\r\n"
        "[Lathe]\r\nCommDevice=sim://lathe\r\n" + line + "EndChar20=1\r\n"
        "[Router]\r\nCommDevice=sim://router\r\n" + line + "FileType=1\r\n"
        "[Press]\r\nCommDevice=sim://press\r\n" + line + "FileType=1\r\nAutoReceiveSeconds=2\r\n");
  QDir().mkpath(d + "sim");
  write(d + "sim/mill.json", R"({"mode":"drip","baud":115200,"buffer":256,"rate":4000,"output":"milled.nc"})");
  write(d + "sim/lathe.json",
        R"({"mode":"punch","baud":115200,"punch_file":"lathe.nc","end":"dc4","start_on":"purge","start_delay_ms":0})");
  // Router's simulator drips into sim/routed.bin with flow "none" and a 4096-byte buffer.
  write(d + "sim/router.json", R"({"mode":"drip","baud":115200,"buffer":4096,"rate":0,"flow":"none","output":"routed.bin"})");
  // Press's simulator punches press.bin 3000 ms after starting, with eob "asis" and end "none".
  write(d + "sim/press.json",
        R"({"mode":"punch","baud":115200,"punch_file":"press.bin","eob":"asis","end":"none","start_delay_ms":3000})");
  // 300 blocks with no closing %; captured.nc must match this exactly.
  QByteArray lathe = "%\r\nO3000\r\n";
  for (int i = 1; i <= 300; ++i) lathe += "N" + QByteArray::number(i) + " G01 Z-" + QByteArray::number(i) + "\r\n";
  lathe += "M30\r\n";
  write(d + "sim/lathe.nc", lathe);
  QByteArray bin;
  // 1024 bytes cycling through 0 to 255 four times, so every byte value appears, including 0, CR
  // and LF. The same data is used for the press to punch and for the router to be sent.
  for (int i = 0; i < 1024; ++i) bin += static_cast<char>(i & 0xFF);
  write(d + "sim/press.bin", bin);
  write(d + "data.bin", bin);
  QByteArray prog = "%\r\nO1000\r\n";
  for (int i = 1; i <= 200; ++i) prog += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i) + "\r\n";
  prog += "M30\r\n%\r\n";
  write(d + "prog.nc", prog);

  QProcess p;
  p.setProgram(QStringLiteral(HEADLESS_RUNNER_PATH));
  p.setArguments({d});
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Each item names a verb, a machine and a file: two text transfers done directly and two binary
  // transfers.
  env.insert("LATHMERE_DEMO_START",
             "send-direct:Mill:prog.nc;receive-direct:Lathe:captured.nc;send-binary:Router:data.bin;"
             "receive-binary:Press:pressed.bin");
  p.setProcessEnvironment(env);
  p.start();
  ASSERT_TRUE(p.waitForStarted(10000));
  // One finish line per item. The binary ones report the 1024-byte count.
  const QList<QByteArray> ends = {"Mill: Finished Sending Direct", "Lathe: Finished Receiving Direct",
                                  "Router: Binary-Finished Sending 1024 Bytes",
                                  "Press: Binary-Finished Receiving 1024 Bytes"};
  QByteArray err;
  QElapsedTimer t;
  t.start();
  // True once every expected line appears somewhere in the collected output.
  const auto all_ended = [&] {
    return std::all_of(ends.begin(), ends.end(), [&](const QByteArray& e) { return err.contains(e); });
  };
  while (!all_ended() && t.elapsed() < 60000) {
    p.waitForReadyRead(200);
    err += p.readAllStandardError();
  }
  // Each failure names the missing line and prints the whole log.
  for (const QByteArray& e : ends) EXPECT_TRUE(err.contains(e)) << e.toStdString() << "\n" << err.toStdString();
  QThread::msleep(500);  // the last characters leave the port
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  // Only a timely exit is checked here, not the exit code.
  ASSERT_TRUE(p.waitForFinished(15000)) << "still running after SIGTERM";

  // A file that cannot be read gives the marker "(missing)", so the failure message shows it and
  // it cannot match an empty expected value.
  auto bytes = [&](const QString& name) {
    QFile f(d + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
  };
  // The simulators write what they receive under sim/. Received files go to the data folder under
  // the names given in the items.
  EXPECT_EQ(bytes("sim/milled.nc"), prog);
  EXPECT_EQ(bytes("captured.nc"), lathe);
  EXPECT_EQ(bytes("sim/routed.bin"), bin);
  EXPECT_EQ(bytes("pressed.bin"), bin);
}

}  // namespace
