// The real program with its server, for the web tests: a data folder of simulated
// machines, `lathmere --headless` on it, and clients (curl, raw sockets) over loopback.
#pragma once

#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

namespace lathmere::test {
namespace {

// Calls done before each deadline check and then every 20 ms, running the Qt event loop between
// calls so this process's signals and timers fire; with a done that never returns true it is a
// delay of just over timeout_ms.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
  return true;
}

const QByteArray kProgram = "%\nO1234\nG0 X10. Y20.\nM30\n%\n";

// A data folder: a mill that takes drip feeds into sim/mill-got.nc and a lathe that
// punches a program when the PC starts receiving, with the server on loopback.
class Shop {
 public:
  // Builds the data folder in a temporary directory that goes with the Shop; both machines share
  // one set of port keys, and server_keys are spliced into the [Lathmere] section, so each test
  // picks its server options there.
  explicit Shop(const QString& server_keys) {
    root_ = dir_.path() + "/";
    write_file(root_ + "programs/O1234.NC", kProgram);
    QDir().mkpath(root_ + "received");
    write_file(root_ + "sim/mill.json",
               R"({"mode": "drip", "buffer": 256, "rate": 2000, "flow": "xon", "output": "mill-got.nc"})");
    write_file(root_ + "sim/lathe.json",
               R"({"mode": "punch", "punch_file": "../programs/O1234.NC", "eob": "lf", "end": "percent",
                   "start_on": "purge", "start_delay_ms": 200})");
    const QString machine = "CommBaudRate=19200\nCommParity=NONE\nCommDataBits=8\nCommStopBits=1\nCommHandshake=0\n"
                            "PunchType=1\nDefaultDir=programs/\nDefaultSaveDir=received/\nDefaultExt=.NC\n"
                            "WaitForSignal=0\nEndSecondPercent=1\n";
    write_file(root_ + "DNC.ini", ("[Lathmere]\nMultiServer=1\nSaveLastMachine=0\n" + server_keys +
                                   "\n[Mill]\nCommDevice=sim://mill\n" + machine + "\n[Lathe]\nCommDevice=sim://lathe\n" +
                                   machine)
                                      .toUtf8());
  }
  ~Shop() { stop(); }

  const QString& root() const { return root_; }

  bool start() {
    proc_.setProgram(LATHMERE_PATH);
    proc_.setArguments({"--headless", "--data-dir", root_});
    proc_.setProcessChannelMode(QProcess::MergedChannels);
    proc_.start();
    return proc_.waitForStarted(10000);
  }
  // Sends SIGTERM so the program can shut down by itself, and kills it only if it has not ended
  // within 20 s; does nothing if it is not running.
  void stop() {
    if (proc_.state() == QProcess::NotRunning) return;
    ::kill(pid_t(proc_.processId()), SIGTERM);
    if (!proc_.waitForFinished(20000)) proc_.kill();
  }
  // readAll drains the merged output, so the text is kept in log_, and each call returns
  // everything seen so far.
  QString log() {
    log_ += QString::fromLocal8Bit(proc_.readAll());
    return log_;
  }
  bool wait_log(const QString& text, int timeout_ms = 20000) {
    return wait_until([&] { return log().contains(text); }, timeout_ms);
  }
  // The port the server reports, once it does (0 when it did not).
  quint16 port(const char* which = "port") {
    // Static so the patterns compile once; waits up to 20 s for the serving line and returns 0 if
    // it never comes or the wanted port is not in the log.
    static const QRegularExpression re_http("serving the mobile app on [^ ]+ port (\\d+)");
    static const QRegularExpression re_https("HTTPS port (\\d+)");
    if (!wait_log("serving the mobile app")) return 0;
    const auto m = (QByteArray(which) == "https" ? re_https : re_http).match(log());
    return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
  }

 private:
  QTemporaryDir dir_;
  QString root_;
  QProcess proc_;
  QString log_;
};

struct Reply {
  int status = 0;
  QByteArray headers;
  QByteArray body;
};

// -g turns off curl's URL globbing so brackets in queries pass as written; the status is the
// second word of the first header line, e.g. "HTTP/1.1 401 Unauthorized" gives 401, and 0 when no
// headers came.
inline Reply curl(const QString& url, const QStringList& extra = {}) {
  QTemporaryDir dir;
  QProcess p;
  p.start("curl", QStringList{"-s", "-g", "--max-time", "20", "-D", dir.filePath("h"), "-o", dir.filePath("b")} + extra +
                      QStringList{url});
  p.waitForFinished(30000);
  Reply r;
  r.headers = read_file(dir.filePath("h"));
  r.body = read_file(dir.filePath("b"));
  const QList<QByteArray> first = r.headers.split('\n').value(0).split(' ');
  r.status = first.value(1).toInt();
  return r;
}

inline QString url(quint16 port, const QString& query) { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(query); }

// Raw requests: what a browser, a scanner or a broken client may send.
inline QByteArray raw_exchange(quint16 port, const QByteArray& request, int timeout_ms = 10000) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  if (!s.waitForConnected(5000)) return {};
  s.write(request);
  s.waitForBytesWritten(5000);
  QByteArray reply;
  QElapsedTimer t;
  t.start();
  // Reads until the server closes the connection or timeout_ms passes, so a reply the server keeps
  // open is cut at the timeout.
  while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeout_ms) {
    if (s.waitForReadyRead(200)) reply += s.readAll();
  }
  reply += s.readAll();
  return reply;
}

}  // namespace
}  // namespace lathmere::test
