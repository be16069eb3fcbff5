// The mobile app's server in the real program: `lathmere --headless` on simulated
// machines, asked by curl (and by raw sockets for the limits) over loopback.
#include "qt_gtest_printers.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace lathmere::test {
namespace {

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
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
  void stop() {
    if (proc_.state() == QProcess::NotRunning) return;
    ::kill(pid_t(proc_.processId()), SIGTERM);
    if (!proc_.waitForFinished(20000)) proc_.kill();
  }
  QString log() {
    log_ += QString::fromLocal8Bit(proc_.readAll());
    return log_;
  }
  bool wait_log(const QString& text, int timeout_ms = 20000) {
    return wait_until([&] { return log().contains(text); }, timeout_ms);
  }
  // The port the server reports, once it does (0 when it did not).
  quint16 port(const char* which = "port") {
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

Reply curl(const QString& url, const QStringList& extra = {}) {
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

QString url(quint16 port, const QString& query) { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(query); }

TEST(WebServer, AnswersTheAppInPlainTextUtf8) {
  Shop shop("Remote=1\nIPAddress=127.0.0.1\nIPPort=0\n");
  ASSERT_TRUE(shop.start());
  const quint16 port = shop.port();
  ASSERT_NE(port, 0) << shop.log().toStdString();
  ASSERT_TRUE(shop.wait_log("Lathe: sim://lathe Ready"));

  const Reply r = curl(url(port, "?command=status&machine=Lathe&path=" + shop.root() + "programs/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.headers.toLower().contains("content-type: text/plain; charset=utf-8")) << r.headers.constData();
  EXPECT_EQ(r.body, ("[Lathmere]\r\nDefaultExt=.NC\r\nMask=*\r\nMode=0\r\nStatus=sim://lathe Ready\r\nVersion=3\r\n"
                     "CurrentFilename=\r\nPath=" + shop.root() + "programs/\r\nMachineCount=2\r\nMachine0=Mill\r\n"
                     "Machine1=Lathe\r\nCurrentMachine=Lathe\r\n")
                        .toUtf8());

  // Values are percent-decoded and "+" is a blank; the file name is decoded once more.
  const Reply named = curl(url(port, "?Command=STATUS&MACHINE=La%74he&filename=PART+7%2520B"));
  EXPECT_TRUE(named.body.contains("\r\nCurrentFilename=PART 7 B\r\n")) << named.body.constData();
  EXPECT_TRUE(named.body.endsWith("CurrentMachine=Lathe\r\n")) << named.body.constData();
}

TEST(WebServer, SendAndReceiveMoveProgramsToAndFromTheMachine) {
  Shop shop("Remote=1\nIPAddress=127.0.0.1\nIPPort=0\n");
  ASSERT_TRUE(shop.start());
  const quint16 port = shop.port();
  ASSERT_NE(port, 0) << shop.log().toStdString();
  ASSERT_TRUE(shop.wait_log("Mill: sim://mill Ready"));

  // "send" in lower case is SEND; a bare name is taken in the save folder... and O1234
  // is not there: the note says so and nothing moves.
  Reply r = curl(url(port, "?command=send&machine=Mill&filename=O1234&path=" + shop.root() + "programs/"));
  EXPECT_TRUE(r.body.startsWith("[Lathmere]\r\nMode=0\r\nStatus=")) << r.body.constData();
  EXPECT_TRUE(shop.wait_log("Mill: File not found:" + shop.root() + "received/O1234.NC")) << shop.log().toStdString();

  // The full name: the program goes over the line, every character.
  r = curl(url(port, "?command=send&machine=Mill&filename=" + shop.root() + "programs/O1234.NC"));
  EXPECT_EQ(r.status, 200);
  ASSERT_TRUE(shop.wait_log("Mill: Finished Sending", 30000)) << shop.log().toStdString();
  const QByteArray got = read_file(shop.root() + "sim/mill-got.nc");
  QByteArray sent = got;
  sent.replace("\r", "");
  EXPECT_TRUE(sent.contains("O1234\nG0 X10. Y20.\nM30\n")) << got.constData();

  // Receive into a name of the app's: saved there without a question.
  r = curl(url(port, "?command=RECEIVE&machine=Lathe&filename=PART7"));
  EXPECT_EQ(r.status, 200);
  const QString saved = shop.root() + "received/PART7.NC";
  ASSERT_TRUE(wait_until([&] { return read_file(saved).contains("M30"); }, 30000)) << shop.log().toStdString();
  QByteArray received = read_file(saved);
  received.replace("\r", "");
  EXPECT_TRUE(received.contains("O1234\nG0 X10. Y20.\nM30\n")) << received.constData();
}

TEST(WebServer, ServesHttpsWithTheConfiguredCertificate) {
  QTemporaryDir keys;
  const QString cert = keys.filePath("cert.pem"), key = keys.filePath("key.pem");
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "2",
                            "-keyout", key, "-out", cert});
  ASSERT_TRUE(openssl.waitForFinished(60000));
  ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();

  Shop shop(QStringLiteral("Remote=1\nIPAddress=127.0.0.1\nIPPort=0\nTLSPort=0\nTLSCertFile=%1\nTLSKeyFile=%2\n").arg(cert, key));
  ASSERT_TRUE(shop.start());
  const quint16 https = shop.port("https");
  ASSERT_NE(https, 0) << shop.log().toStdString();

  const Reply r = curl(QStringLiteral("https://127.0.0.1:%1/?command=NOTIFY&machine=Mill").arg(https),
                       {"--cacert", cert, "--tlsv1.2"});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.startsWith("[Lathmere]\r\nMode=0\r\nStatus=")) << r.body.constData();
  // TLS 1.1 is refused.
  const Reply old = curl(QStringLiteral("https://127.0.0.1:%1/").arg(https), {"-k", "--tls-max", "1.1"});
  EXPECT_EQ(old.status, 0);
}

TEST(WebServer, APortInUseIsReportedAndTheMachinesRunOn) {
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
  Shop shop(QStringLiteral("Remote=1\nIPAddress=127.0.0.1\nIPPort=%1\n").arg(taken.serverPort()));
  ASSERT_TRUE(shop.start());
  EXPECT_TRUE(shop.wait_log("Bad IP Address or already in use")) << shop.log().toStdString();
  EXPECT_TRUE(shop.log().contains("DNC Remote: 127.0.0.1:" + QString::number(taken.serverPort())));
  EXPECT_TRUE(shop.wait_log("Mill: sim://mill Ready"));
}

// Raw requests: what a browser, a scanner or a broken client may send.
QByteArray raw_exchange(quint16 port, const QByteArray& request, int timeout_ms = 10000) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  if (!s.waitForConnected(5000)) return {};
  s.write(request);
  s.waitForBytesWritten(5000);
  QByteArray reply;
  QElapsedTimer t;
  t.start();
  while (s.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeout_ms) {
    if (s.waitForReadyRead(200)) reply += s.readAll();
  }
  reply += s.readAll();
  return reply;
}

TEST(WebServer, RequestsOutsideTheLimitsAreRefusedAndChangeNothing) {
  Shop shop("Remote=1\nIPAddress=127.0.0.1\nIPPort=0\n");
  ASSERT_TRUE(shop.start());
  const quint16 port = shop.port();
  ASSERT_NE(port, 0);

  struct Case {
    const char* what;
    QByteArray request;
    QByteArray status_line;
  };
  const Case cases[] = {
      {"huge header", "GET /?command=STATUS HTTP/1.1\r\nX-Fill: " + QByteArray(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"too many headers", [] {
         QByteArray r = "GET / HTTP/1.1\r\n";
         for (int i = 0; i < 100; ++i) r += "X-" + QByteArray::number(i) + ": 1\r\n";
         return r + "\r\n";
       }(),
       "HTTP/1.1 431"},
      {"garbage", "\x16\x03\x01 hello there\r\n\r\n", "HTTP/1.1 400"},
      {"no version", "GET /?command=RESET\r\n\r\n", "HTTP/1.1 400"},
      {"post", "POST /?command=RESET HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405"},
      {"big body", "GET / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", "HTTP/1.1 413"},
      {"chunked", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    const QByteArray reply = raw_exchange(port, c.request);
    EXPECT_TRUE(reply.startsWith(c.status_line)) << c.what << ": " << reply.left(200).constData();
  }
  // None of them reached the machines, and the server still answers.
  EXPECT_FALSE(shop.log().contains("Clear")) << shop.log().toStdString();
  EXPECT_EQ(curl(url(port, "?command=NOTIFY")).status, 200);
}

TEST(WebServer, ASlowClientDoesNotHoldUpOthersAndIsClosed) {
  Shop shop("Remote=1\nIPAddress=127.0.0.1\nIPPort=0\n");
  ASSERT_TRUE(shop.start());
  const quint16 port = shop.port();
  ASSERT_NE(port, 0);

  // A client that sends its headers a few bytes at a time and never ends them.
  QTcpSocket slow;
  slow.connectToHost(QHostAddress::LocalHost, port);
  ASSERT_TRUE(slow.waitForConnected(5000));
  slow.write("GET /?command=STATUS HTTP/1.1\r\nX-Slow: ");
  slow.waitForBytesWritten(1000);

  QElapsedTimer t;
  t.start();
  int answered = 0;
  QByteArray slow_reply;
  while (slow.state() == QAbstractSocket::ConnectedState && t.elapsed() < 20000) {
    slow.write("a");
    slow.waitForBytesWritten(200);
    if (curl(url(port, "?command=NOTIFY")).status == 200) ++answered;
    if (slow.waitForReadyRead(300)) slow_reply += slow.readAll();
  }
  slow_reply += slow.readAll();
  EXPECT_GE(answered, 5);
  EXPECT_TRUE(slow_reply.startsWith("HTTP/1.1 408")) << slow_reply.constData();
  EXPECT_LT(t.elapsed(), 19000);
}

}  // namespace
}  // namespace lathmere::test
