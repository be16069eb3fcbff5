// The mobile app's server under load: `lathmere --headless` with two simulated machines
// drip-fed a program while N clients ask STATUS as fast as the server answers, each on a
// keep-alive connection of its own. Prints requests per second and latency percentiles,
// then checks that both programs arrived character for character and how much of the
// line's time the sends used.
//
//   bench_remote_status [LATHMERE] [--clients 50] [--seconds 10] [--lines 4000] [--cps 1920]
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An empty array when the file cannot be opened.
QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One keep-alive client: request, read the whole reply, again, until `stop`.
void client(quint16 port, const std::atomic<bool>& stop, std::vector<double>* latencies_ms, long* failures) {
  // Each client thread writes only its own latency vector and failure counter.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ++*failures;
    ::close(fd);
    return;
  }
  // TCP_NODELAY sends each small request at once rather than holding it back, which would add to
  // the measured latency.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const QByteArray request = "GET /?command=STATUS&machine=Mill1&path=/tmp/ HTTP/1.1\r\nHost: bench\r\n\r\n";
  QByteArray buf;
  char chunk[8192];
  while (!stop.load(std::memory_order_relaxed)) {
    // The time runs from before the send to the end of the whole reply.
    const auto t0 = Clock::now();
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
      ++*failures;
      break;
    }
    // Headers, then Content-Length bytes of body.
    qsizetype need = -1;
    bool ok = true;
    // need stays -1 until the header is complete, then holds header, blank line and body: a header
    // ending at 120 with Content-Length 300 gives 424; with no Content-Length the body counts as
    // empty.
    for (;;) {
      if (need < 0) {
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end >= 0) {
          static const QRegularExpression re("content-length: *(\\d+)", QRegularExpression::CaseInsensitiveOption);
          const auto m = re.match(QString::fromLatin1(buf.left(end)));
          need = end + 4 + (m.hasMatch() ? m.captured(1).toLongLong() : 0);
        }
      }
      if (need >= 0 && buf.size() >= need) break;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // A closed or failed connection fails this client; there is no receive timeout, so recv
      // waits for the server's reply.
      if (n <= 0) {
        ok = false;
        break;
      }
      buf.append(chunk, n);
    }
    if (!ok || !buf.startsWith("HTTP/1.1 200")) {
      ++*failures;
      break;
    }
    // Only this reply is removed; any bytes after it stay for the next one.
    buf.remove(0, need);
    latencies_ms->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  ::close(fd);
}

// Strips carriage returns and surrounding whitespace, so CRLF and LF endings compare alike.
QByteArray normalized(QByteArray b) {
  b.replace("\r", "");
  return b.trimmed();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  // The program under test: the first argument, else the one built beside this benchmark.
  const QString program_path =
      args.size() > 1 && !args[1].startsWith(QLatin1String("--")) ? args[1] : QStringLiteral(LATHMERE_PATH);
  auto opt = [&](const char* name, int def) {
    const qsizetype i = args.indexOf(QString::fromLatin1(name));
    return i > 0 && i + 1 < args.size() ? args[i + 1].toInt() : def;
  };
  const int clients = opt("--clients", 50), seconds = opt("--seconds", 10), lines = opt("--lines", 4000),
            cps = opt("--cps", 1920);

  QTemporaryDir dir;
  const QString root = dir.path() + "/";
  QByteArray program = "%\nO0001\n";
  for (int i = 1; i <= lines; ++i) program += QStringLiteral("N%1 G01 X%2 Y%3 F250.\n").arg(i).arg(i % 97).arg(i % 53).toLatin1();
  program += "M30\n%\n";
  write_file(root + "programs/BIG.NC", program);
  const QByteArray machine = "CommBaudRate=19200\nCommParity=NONE\nCommDataBits=8\nCommStopBits=1\nCommHandshake=0\n"
                             "PunchType=1\nDefaultDir=programs/\nDefaultSaveDir=received/\nDefaultExt=.NC\n"
                             "WaitForSignal=0\nEndSecondPercent=1\n";
  QByteArray ini = "[Lathmere]\nMultiServer=1\nSaveLastMachine=0\nRemote=1\nIPAddress=127.0.0.1\nIPPort=0\n";
  // The machine names become the INI section names, and their lowercase forms name the simulation
  // files.
  for (const char* m : {"Mill1", "Mill2"}) {
    const QString lower = QString::fromLatin1(m).toLower();
    // The simulation writes what it receives to the output file read back at the end.
    write_file(root + "sim/" + lower + ".json",
               QStringLiteral(R"({"mode": "drip", "buffer": 256, "rate": %1, "flow": "xon", "output": "%2-got.nc"})")
                   .arg(cps)
                   .arg(lower)
                   .toUtf8());
    ini += "\n[" + QByteArray(m) + "]\nCommDevice=sim://" + lower.toLatin1() + "\n" + machine;
  }
  write_file(root + "DNC.ini", ini);

  QProcess lathmere;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Set only in the started process's environment; it lists a send of BIG.NC for each machine.
  env.insert("LATHMERE_DEMO_START", "send:Mill1:programs/BIG.NC;send:Mill2:programs/BIG.NC");
  lathmere.setProcessEnvironment(env);
  // Merged channels put both output streams into one log, where the port line and the send lines
  // are searched.
  lathmere.setProcessChannelMode(QProcess::MergedChannels);
  lathmere.start(program_path, {"--headless", "--data-dir", root});
  if (!lathmere.waitForStarted(10000)) return 1;
  QString log;
  QElapsedTimer clock;
  clock.start();
  qint64 send_started_ms = -1;
  // Waits up to 50 ms for output and records the first time "Sending Data" appears;
  // send_started_ms stays -1 until then.
  auto pump_log = [&] {
    lathmere.waitForReadyRead(50);
    log += QString::fromLocal8Bit(lathmere.readAll());
    if (send_started_ms < 0 && log.contains("Sending Data")) send_started_ms = clock.elapsed();
  };
  static const QRegularExpression port_re("serving the mobile app on [^ ]+ port (\\d+)");
  quint16 port = 0;
  // The port is taken from the server's log line, with a 20 s limit.
  while (port == 0 && clock.elapsed() < 20000) {
    pump_log();
    const auto m = port_re.match(log);
    if (m.hasMatch()) port = quint16(m.captured(1).toUInt());
  }
  if (port == 0) {
    std::fprintf(stderr, "the server did not start:\n%s\n", qPrintable(log));
    return 1;
  }

  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::vector<long> failures(static_cast<size_t>(clients), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back(client, port, std::cref(stop), &latencies[size_t(i)], &failures[size_t(i)]);
  // The main thread keeps reading the log during the load, so the child's output is drained and
  // the send start is caught.
  const qint64 load_start = clock.elapsed();
  while (clock.elapsed() - load_start < seconds * 1000) pump_log();
  stop = true;
  for (std::thread& t : threads) t.join();
  // The measured span includes joining the client threads after stop.
  const double load_s = double(clock.elapsed() - load_start) / 1000.0;

  std::vector<double> all;
  long failed = 0;
  for (size_t i = 0; i < latencies.size(); ++i) {
    all.insert(all.end(), latencies[i].begin(), latencies[i].end());
    failed += failures[i];
  }
  std::sort(all.begin(), all.end());
  // Index floor(p times count), clamped to the last; with 1000 latencies p 0.99 gives index 990.
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * double(all.size())))]; };
  std::printf("STATUS, %d clients, %.1f s while two machines send: %zu requests, %.0f req/s, p50 %.2f ms, p99 %.2f ms, "
              "max %.2f ms, %ld failed\n",
              clients, load_s, all.size(), double(all.size()) / load_s, pct(0.50), pct(0.99), all.empty() ? 0.0 : all.back(),
              failed);

  // The sends: every character arrived, and how long they took against the line's time.
  while (log.count("Finished Sending") < 2 && clock.elapsed() < 600000) pump_log();
  // Measured from the first "Sending Data" to the second "Finished Sending", or to the 600 s
  // limit.
  const qint64 send_ms = clock.elapsed() - send_started_ms;
  bool exact = true;
  for (const char* m : {"mill1", "mill2"}) {
    const QByteArray got = read_file(root + "sim/" + m + "-got.nc");
    // The program's lines from O0001 to M30 (the end-of-program characters around them
    // follow the machine's settings).
    auto body = [](const QByteArray& b) {
      // Returns the text from O0001 up to but not including M30, or an empty array when either is
      // missing.
      const QByteArray n = normalized(b);
      const qsizetype from = n.indexOf("O0001"), to = n.indexOf("M30");
      return from < 0 || to < 0 ? QByteArray() : n.mid(from, to - from);
    };
    // The program's body must be non-empty, so two empty bodies never count as the same.
    const bool same = !body(program).isEmpty() && body(got) == body(program);
    std::printf("%s: %lld bytes arrived, %s\n", m, static_cast<long long>(got.size()),
                same ? "every line as sent" : "DIFFERENT from the program");
    exact = exact && same;
  }
  // E.g. a 100000-byte program of 4000 lines at 1920 cps gives 104004 / 1920, about 54.2 s.
  const double line_s = double(program.size() + lines + 4) / double(cps);  // CR added per line
  std::printf("sends took %.1f s for %.1f s of line time at %d cps: utilisation %.1f %%\n", double(send_ms) / 1000.0,
              line_s, cps, 100.0 * line_s / (double(send_ms) / 1000.0));
  ::kill(pid_t(lathmere.processId()), SIGTERM);
  // After SIGTERM the child has up to 20 s to exit.
  lathmere.waitForFinished(20000);
  // Exits 0 only when both received programs match and no client failed.
  return exact && failed == 0 ? 0 : 1;
}
