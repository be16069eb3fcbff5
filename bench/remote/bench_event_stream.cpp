// The event stream under load: N machines (simulated controls on sim:// ports) drip-fed a
// program at once, with M clients reading /api/v1/events. Measures the time from a status
// note on a channel (the channel's thread gives it; the time is taken there, just before)
// to its arrival at each client, and the sends' line utilisation with the clients against
// the same sends without them.
//
//   bench_event_stream [--machines 32] [--clients 50] [--lines 400] [--cps 1920] [--notes 10]
//
// --notes: bench notes per second and machine, besides the notes the sends make.
#include "app/workspace.h"
#include "remote/remote_access.h"
#include "remote/web_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace lathmere;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Creates the parent directories first; false when the file cannot be opened or fewer bytes were
// written.
bool write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Answers every question without a person: fixed replies and interactive() false.
class NoOperator final : public Prompter {
 public:
  int show_program_message(const QString&, const QString&, int) override { return 0; }
  int ask_save_text() override { return 7; }
  QString ask_save_file_name(const QString&, const QString&, const QString&) override { return {}; }
  bool interactive() const override { return false; }
};

// When each bench note was given on its channel.
struct NoteTimes {
  // Guards given, which channel threads write in their posted tasks and client threads read.
  std::mutex mutex;
  // Keyed by note text, which is unique because its sequence number rises with every note.
  std::unordered_map<std::string, SteadyClock::time_point> given;
};

struct ClientResult {
  std::vector<double> latencies_ms;
  long events = 0;
  bool connected = false;
};

// One event-stream client: reads until `stop`, timing the bench notes.
void client(quint16 port, const QByteArray& token, NoteTimes& times, const std::atomic<bool>& stop, ClientResult* out) {
  // Each client thread writes only the ClientResult it is given.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return;
  }
  // A 200 ms receive timeout makes recv return on a quiet stream, so the loop can see stop;
  // without it join could wait forever.
  timeval tv{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const QByteArray request = "GET /api/v1/events HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
  QByteArray buf;
  char chunk[65536];
  while (!stop.load(std::memory_order_relaxed)) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) break;
    if (n < 0) continue;
    // Taken once per recv, before parsing, so every note in one chunk gets the chunk's arrival
    // time.
    const auto now = SteadyClock::now();
    buf.append(chunk, n);
    // Bytes are buffered until the response header ends; connected is set only for a 200 status,
    // and the header is dropped either way.
    if (!out->connected) {
      const qsizetype head = buf.indexOf("\r\n\r\n");
      if (head < 0) continue;
      out->connected = buf.startsWith("HTTP/1.1 200");
      buf.remove(0, head + 4);
    }
    qsizetype end;
    // Events end with a blank line; an unfinished one stays in buf for the next recv, and blocks
    // with no event line are not counted.
    while ((end = buf.indexOf("\n\n")) >= 0) {
      const QByteArray block = buf.left(end);
      buf.remove(0, end + 2);
      if (!block.contains("event: ")) continue;
      ++out->events;
      if (!block.contains("event: note")) continue;
      const qsizetype data = block.indexOf("data: ");
      // The note's JSON runs from after "data: " to the end of the block, and its text field holds
      // the bench-note label.
      const QString text = QJsonDocument::fromJson(block.mid(data + 6)).object().value("text").toString();
      if (!text.startsWith(QLatin1String("bench-note "))) continue;
      std::lock_guard<std::mutex> lock(times.mutex);
      const auto it = times.given.find(text.toStdString());
      // Notes with no recorded time, such as those not given by the bench timer, are counted but
      // not timed.
      if (it != times.given.end())
        out->latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
    }
  }
  ::close(fd);
}

double pct(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  // Reads the value after a flag; i > 0 skips the program's own name, and a missing flag or value
  // gives def.
  auto opt = [&](const char* name, int def) {
    const qsizetype i = args.indexOf(QString::fromLatin1(name));
    return i > 0 && i + 1 < args.size() ? args[i + 1].toInt() : def;
  };
  const int machines = opt("--machines", 32), clients = opt("--clients", 50), lines = opt("--lines", 400),
            cps = opt("--cps", 1920), note_rate = opt("--notes", 10);

  QTemporaryDir dir;
  const QString root = dir.path() + "/";
  QByteArray program = "%\nO0001\n";
  for (int i = 1; i <= lines; ++i) program += QStringLiteral("N%1 G01 X%2 Y%3 F250.\n").arg(i).arg(i % 97).arg(i % 53).toLatin1();
  program += "M30\n%\n";
  write_file(root + "programs/BIG.NC", program);
  // Port 0 is given here and in the server settings; the real port is read back from the server
  // after start.
  QByteArray ini = "[Lathmere]\nMultiServer=1\nSaveLastMachine=0\nRemote=1\nIPAddress=127.0.0.1\nIPPort=0\n";
  for (int m = 0; m < machines; ++m) {
    const QByteArray name = "m" + QByteArray::number(m);
    write_file(root + "sim/" + name + ".json",
               QStringLiteral(R"({"mode": "drip", "buffer": 256, "rate": %1, "flow": "xon"})").arg(cps).toUtf8());
    ini += "\n[Machine " + QByteArray::number(m) + "]\nCommDevice=sim://" + name +
           "\nCommBaudRate=19200\nCommParity=NONE\nCommDataBits=8\nCommStopBits=1\nCommHandshake=0\nPunchType=1\n"
           "DefaultDir=programs/\nDefaultSaveDir=received/\nWaitForSignal=0\nEndSecondPercent=1\n";
  }
  write_file(root + "DNC.ini", ini);

  NoOperator prompter;
  Workspace ws(root, &prompter);
  ws.load();
  ws.open_all_ports();
  RemoteAccess remote(ws);
  WebServerSettings settings;
  settings.Remote = true;
  settings.IPAddress = QStringLiteral("127.0.0.1");
  settings.IPPort = 0;
  settings.TLSCertFile = root + "none.pem";
  settings.TLSKeyFile = root + "none.key";
  remote.start(settings);
  // Read after start, the port the clients connect to.
  const quint16 port = remote.server().http_port();
  QFile token_file(root + "api-token");
  token_file.open(QIODevice::ReadOnly);
  // The token sent by every client as its bearer token.
  const QByteArray token = token_file.readAll().trimmed();

  // Runs the Qt event loop in slices of up to 20 ms until done is true or the timeout passes; the
  // channels' signals and timers only progress inside it.
  auto run_loop_until = [&](const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  };
  // Waits up to 20 s for every channel's port to report open before any send.
  run_loop_until([&] {
    for (int m = 0; m < ws.channel_count(); ++m)
      if (!ws.channel(m).snapshot().port_open) return false;
    return true;
  }, 20000);

  NoteTimes times;
  long note_seq = 0;
  QTimer notes;
  // Integer milliseconds: 10 notes per second gives 100 ms, 3 gives 333 ms, and 0 is raised to 1,
  // giving 1000 ms.
  notes.setInterval(1000 / std::max(1, note_rate));
  QObject::connect(&notes, &QTimer::timeout, [&] {
    for (int m = 0; m < ws.channel_count(); ++m) {
      // note_seq is shared by all machines, so each tick adds channel_count notes and no text
      // repeats.
      const QString text = QStringLiteral("bench-note %1-%2").arg(m).arg(++note_seq);
      // The task runs on the channel's own thread; the time is recorded just before note, so the
      // latency covers the note's whole path to each client.
      ws.channel(m).post([&times, text](ChannelEngine& e) {
        {
          std::lock_guard<std::mutex> lock(times.mutex);
          times.given[text.toStdString()] = SteadyClock::now();
        }
        e.note(text);
      });
    }
  });

  // One round of sends: every machine at once; the utilisation of each (line time of the
  // bytes at `cps` over the transfer's wall time).
  auto round = [&](const char* what) {
    std::vector<double> util;
    // The context object ends the connection when the round returns, so a later round's transfers
    // never reach this round's util.
    QObject context;
    QObject::connect(&ws.events(), &ChannelEvents::transfer_ended, &context, [&](int, const TransferEnd& end) {
      if (end.kind != TransferKind::Send) return;
      // Line time is bytes over cps: 19200 bytes at 1920 cps are 10 s, and a 12.5 s wall time
      // gives 80 %.
      const double wall = double(end.started_utc.msecsTo(end.ended_utc)) / 1000.0;
      util.push_back(wall > 0 ? 100.0 * (double(end.bytes) / cps) / wall : 0);
    });
    notes.start();
    for (int m = 0; m < ws.channel_count(); ++m) ws.channel(m).send_file(root + "programs/BIG.NC", kOriginCommandLine);
    // Waits up to 600 s for one ended Send per channel.
    run_loop_until([&] { return int(util.size()) >= ws.channel_count(); }, 600000);
    notes.stop();
    double sum = 0;
    for (double u : util) sum += u;
    // The byte count printed adds one byte per program line to the file's size.
    std::printf("%s: %zu sends of %lld bytes, line utilisation mean %.1f %%, lowest %.1f %%\n", what, util.size(),
                static_cast<long long>(program.size() + lines), util.empty() ? 0.0 : sum / double(util.size()),
                util.empty() ? 0.0 : *std::min_element(util.begin(), util.end()));
  };

  // The baseline runs before any client is started.
  round("without event-stream clients");

  std::atomic<bool> stop{false};
  // Sized before the threads start and never resized, so each thread's pointer into it stays
  // valid.
  std::vector<ClientResult> results(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back(client, port, token, std::ref(times), std::cref(stop), &results[size_t(i)]);
  // Waits up to 10 s for every client to see a 200 header.
  run_loop_until([&] {
    return std::all_of(results.begin(), results.end(), [](const ClientResult& r) { return r.connected; });
  }, 10000);
  // Only notes given from here on can reach the clients, which started after the first round.
  const long notes_before = note_seq;
  round(qPrintable(QStringLiteral("with %1 event-stream clients").arg(clients)));
  // Half a second more of event processing lets the last notes reach the clients before they stop.
  run_loop_until([] { return false; }, 500);
  stop = true;
  for (std::thread& t : threads) t.join();

  std::vector<double> all;
  long events = 0;
  int connected = 0;
  for (ClientResult& r : results) {
    all.insert(all.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    events += r.events;
    connected += r.connected ? 1 : 0;
  }
  // Every connected client should get every note of the second round; e.g. 320 notes and 50
  // clients make 16000.
  const size_t expected = size_t(note_seq - notes_before) * size_t(connected);
  std::sort(all.begin(), all.end());
  std::printf("%d machines, %d/%d clients connected: %ld events delivered; bench notes %zu of %zu arrived\n", machines,
              connected, clients, events, all.size(), expected);
  std::printf("note on a channel -> client: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(all, 0.5),
              pct(all, 0.9), pct(all, 0.99), all.empty() ? 0.0 : all.back());
  remote.stop();
  ws.close();
  // Exits 1 unless every client connected.
  return connected == clients ? 0 : 1;
}
