// The mobile app's server in the real program: `lathmere --headless` on simulated
// machines, asked by curl (and by raw sockets for the limits) over loopback.
#include "qt_gtest_printers.h"
#include "remote_shop.h"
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

// Starts the program through Shop with a remote config on loopback and asks its web server over
// HTTP, and once over HTTPS, checking the status line, headers, body, log and files it writes.
// Each test builds its own Shop, reads back the port that was actually bound, and usually waits
// for a machine's Ready line in the log before asking. The tests cover the status reply, send and
// receive, TLS, a port already taken, requests outside the limits, and a client that never
// finishes its headers.
TEST(WebServer, AnswersTheAppInPlainTextUtf8) {
  // IPPort=0 lets the system pick a free port; port() then gives the bound one, and 0 there means
  // the server did not listen, so the log is printed.
  Shop shop("Remote=1\nIPAddress=127.0.0.1\nIPPort=0\n");
  ASSERT_TRUE(shop.start());
  const quint16 port = shop.port();
  ASSERT_NE(port, 0) << shop.log().toStdString();
  ASSERT_TRUE(shop.wait_log("Lathe: sim://lathe Ready"));

  const Reply r = curl(url(port, "?command=status&machine=Lathe&path=" + shop.root() + "programs/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.headers.toLower().contains("content-type: text/plain; charset=utf-8")) << r.headers.constData();
  // The reply is an INI-style section with CRLF line ends: Path echoes the query's path, Machine0
  // and Machine1 list Mill then Lathe, and CurrentMachine is the machine that was asked for.
  EXPECT_EQ(r.body, ("[Lathmere]\r\nDefaultExt=.NC\r\nMask=*\r\nMode=0\r\nStatus=sim://lathe Ready\r\nVersion=3\r\n"
                     "CurrentFilename=\r\nPath=" + shop.root() + "programs/\r\nMachineCount=2\r\nMachine0=Mill\r\n"
                     "Machine1=Lathe\r\nCurrentMachine=Lathe\r\n")
                        .toUtf8());

  // Values are percent-decoded and "+" is a blank; the file name is decoded once more.
  const Reply named = curl(url(port, "?Command=STATUS&MACHINE=La%74he&filename=PART+7%2520B"));
  // Worked example: PART+7%2520B decodes to "PART 7 %20B", and the second decode of the file name
  // gives "PART 7 B". The query names in any case and La%74he both still select Lathe.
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
  // The reply comes before the transfer is tried, so the missing file shows only in the log.
  EXPECT_TRUE(r.body.startsWith("[Lathmere]\r\nMode=0\r\nStatus=")) << r.body.constData();
  // The path parameter is not used for a bare name, and .NC is added to it.
  EXPECT_TRUE(shop.wait_log("Mill: File not found:" + shop.root() + "received/O1234.NC")) << shop.log().toStdString();

  // The full name: the program goes over the line, every character.
  r = curl(url(port, "?command=send&machine=Mill&filename=" + shop.root() + "programs/O1234.NC"));
  EXPECT_EQ(r.status, 200);
  // The wait is long because the program crosses the simulated serial line at its baud rate.
  ASSERT_TRUE(shop.wait_log("Mill: Finished Sending", 30000)) << shop.log().toStdString();
  const QByteArray got = read_file(shop.root() + "sim/mill-got.nc");
  QByteArray sent = got;
  // CRs are dropped so the check ignores the line ends the control received.
  sent.replace("\r", "");
  EXPECT_TRUE(sent.contains("O1234\nG0 X10. Y20.\nM30\n")) << got.constData();

  // Receive into a name of the app's: saved there without a question.
  r = curl(url(port, "?command=RECEIVE&machine=Lathe&filename=PART7"));
  EXPECT_EQ(r.status, 200);
  const QString saved = shop.root() + "received/PART7.NC";
  // This polls until M30, the program's last line, is in the file, because the file fills while
  // the reception runs.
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
  // Keeping this listener open makes the server's bind to the same port fail.
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
  Shop shop(QStringLiteral("Remote=1\nIPAddress=127.0.0.1\nIPPort=%1\n").arg(taken.serverPort()));
  ASSERT_TRUE(shop.start());
  // Once the failure is logged, the machines still start, as the Ready check below shows.
  EXPECT_TRUE(shop.wait_log("Bad IP Address or already in use")) << shop.log().toStdString();
  EXPECT_TRUE(shop.log().contains("DNC Remote: 127.0.0.1:" + QString::number(taken.serverPort())));
  EXPECT_TRUE(shop.wait_log("Mill: sim://mill Ready"));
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
  // Each case is a raw request and the status line it must get back; RESET is inside some of them
  // to show that nothing runs.
  const Case cases[] = {
      {"huge header", "GET /?command=STATUS HTTP/1.1\r\nX-Fill: " + QByteArray(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"too many headers", [] {
         QByteArray r = "GET / HTTP/1.1\r\n";
         // This sends 100 headers, each a few bytes long, so the size stays small and only their
         // count can cause the 431.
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
    // Only the first 200 bytes of a wrong reply are printed.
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
  // The blank line that ends the headers is never sent.
  slow.write("GET /?command=STATUS HTTP/1.1\r\nX-Slow: ");
  slow.waitForBytesWritten(1000);

  QElapsedTimer t;
  t.start();
  int answered = 0;
  QByteArray slow_reply;
  while (slow.state() == QAbstractSocket::ConnectedState && t.elapsed() < 20000) {
    // One byte per round keeps the connection from ever going idle, so an expected 408 shows the
    // limit applies to the headers as a whole, not to silence.
    slow.write("a");
    slow.waitForBytesWritten(200);
    // A normal client is served in every round while the slow one is still open; at least 5 must
    // be answered.
    if (curl(url(port, "?command=NOTIFY")).status == 200) ++answered;
    if (slow.waitForReadyRead(300)) slow_reply += slow.readAll();
  }
  slow_reply += slow.readAll();
  EXPECT_GE(answered, 5);
  EXPECT_TRUE(slow_reply.startsWith("HTTP/1.1 408")) << slow_reply.constData();
  // The close must come before 19 s, under the loop's 20 s cap, so the loop ended because the
  // server closed the socket.
  EXPECT_LT(t.elapsed(), 19000);
}

}  // namespace
}  // namespace lathmere::test
