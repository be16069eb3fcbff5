// A direct-file send and a direct-file reception of any size (1 GB by default) over
// pseudo-terminals, lathmere-sim at the other end: the process's peak resident memory
// during each, and the line's utilisation (characters per second over the configured
// rate). The sent file is made in a temporary folder; the control punches a generated
// program made as it goes out; both sides compare SHA-1 sums, nothing is held whole.
//
//   bench_direct_transfer [--mb N] [--baud B] [--send-only | --receive-only]
#include "app/channel.h"
#include "channel_call.h"
#include "pty_machine.h"
#include "sim_process.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace lathmere;
using namespace lathmere::test;

namespace {

// Returns the number after `key` in /proc/self/status, in the kB unit the kernel reports there, or
// -1 when the file cannot be opened or no line starts with the key. Example: "VmHWM:   52340 kB"
// gives "52340 kB" after trimming, and its first blank-separated field gives 52340.
std::int64_t status_kb(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// The kernel's peak-RSS mark back to the present (VmHWM := VmRSS).
void reset_peak() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  // If clear_refs cannot be opened, the peak is not reset and VmHWM then covers everything since
  // the process started.
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

QByteArray sha1_of_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha1);
  // Feeds the hash from the device, so a file of any size is read in pieces rather than held
  // whole.
  h.addData(&f);
  return h.result().toHex();
}

// Appends numbered NC lines from N1 and flushes them in pieces of about 1 MiB, so memory stays
// bounded. It also hashes exactly the bytes written. The last piece is flushed once the total
// reaches `bytes`, so the file can overshoot by part of one line, which is why the caller takes
// the size from the file. On an open failure it returns an empty digest and writes nothing.
QByteArray write_program(const QString& path, std::int64_t bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  QCryptographicHash sha(QCryptographicHash::Sha1);
  QByteArray piece;
  std::int64_t written = 0;
  for (std::int64_t n = 1; written < bytes; ++n) {
    // Example: n = 100 gives "N100 G01 X3.5 Y-47 F250\r\n" (100 % 97 = 3, 100 % 53 = 47).
    piece += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 97) + ".5 Y-" +
             QByteArray::number(n % 53) + " F250\r\n";
    if (piece.size() >= (1 << 20) || written + piece.size() >= bytes) {
      f.write(piece);
      sha.addData(piece);
      written += piece.size();
      piece.clear();
    }
  }
  return sha.result().toHex();
}

// Each early return leaves seconds at 0 and exact at false, so a failed run prints as "CONTENT
// DIFFERS" at 0 chars/s.
struct Figures {
  std::int64_t bytes = 0;
  double seconds = 0;
  std::int64_t rss_before_kb = 0;
  std::int64_t peak_kb = 0;
  bool exact = false;
};

void print(const char* what, const Figures& f, int baud) {
  const double cps = f.seconds > 0 ? static_cast<double>(f.bytes) / f.seconds : 0;
  // Example: the default 20000000 baud gives 2000000 characters a second.
  const double line_cps = baud / 10.0;  // 8N1: 10 bits a character
  std::printf("%-8s %8.1f MB in %8.1f s: %8.0f chars/s of %8.0f configured (%.1f %%); resident %lld KB before, "
              "peak %lld KB (+%lld KB); %s\n",
              what, static_cast<double>(f.bytes) / 1048576.0, f.seconds, cps, line_cps, 100.0 * cps / line_cps,
              static_cast<long long>(f.rss_before_kb), static_cast<long long>(f.peak_kb),
              static_cast<long long>(f.peak_kb - f.rss_before_kb), f.exact ? "byte for byte" : "CONTENT DIFFERS");
  std::fflush(stdout);
}

bool wait_status(Channel& c, const QString& text, int timeout_ms) {
  return SimProcess::wait_for([&] { return c.snapshot().status == text; }, timeout_ms);
}

Figures bench_send(const QString& dir, std::int64_t bytes, int baud) {
  Figures fig;
  const QString link = dir + "/tty-send";
  const QString file = dir + "/large.nc";
  const QByteArray sha = write_program(file, bytes);
  fig.bytes = QFileInfo(file).size();
  SimProcess sim(link, {"--mode", "drip", "--buffer", "65536", "--rate", "0", "--flow", "xon", "--digest",
                        "--idle-ms", "3600000", "--once"});
  if (!sim.ok()) return fig;
  ProgramState program;
  program.data_folder = dir + "/";
  MachineSettingsRecord r = pty_record(link, kHandshakeXonXoff, baud);
  r.send_queue_ms = 50;
  Channel ch(0, QStringLiteral("Mill"), r, program, default_port_maker(program.data_folder), nullptr);
  call(ch, [](ChannelEngine& e) { e.open_comm_port(); });
  // The baseline is taken after the port is open, and reset_peak lowers VmHWM to it, so peak minus
  // before is what the transfer itself adds.
  fig.rss_before_kb = status_kb("VmRSS:");
  reset_peak();
  QElapsedTimer t;
  t.start();
  ch.send_direct(file);
  // Allows up to a day. On timeout the large file stays in the temporary folder until that folder
  // is removed.
  if (!wait_status(ch, "Finished Sending Direct", 24 * 3600 * 1000)) return fig;
  fig.seconds = static_cast<double>(t.elapsed()) / 1000.0;
  fig.peak_kb = status_kb("VmHWM:");
  // After "end", the simulator's "received" event carries its SHA-1 and character count. Both must
  // match what was written. The count comes as a JSON double.
  sim.command("end");
  const QJsonObject report = sim.wait_event("received", 60000);
  fig.exact = report.value("sha1").toString().toLatin1() == sha &&
              static_cast<std::int64_t>(report.value("chars").toDouble()) == fig.bytes;
  // Frees the disk space before the receive run uses the same folder.
  QFile::remove(file);
  return fig;
}

Figures bench_receive(const QString& dir, std::int64_t bytes, int baud) {
  Figures fig;
  const QString link = dir + "/tty-receive";
  const QString target = dir + "/captured.nc";
  // The control punches at the configured rate once the channel's Receive has emptied its
  // input; the program ends at its second "%".
  SimProcess sim(link, {"--punch-generate", QString::number(bytes), "--eob", "crlf", "--end", "none",
                        "--start-on", "purge", "--start-delay-ms", "0", "--punch-rate", QString::number(baud / 10)});
  if (!sim.ok()) return fig;
  ProgramState program;
  program.data_folder = dir + "/";
  MachineSettingsRecord r = pty_record(link, kHandshakeXonXoff, baud);
  r.EndSecondPercent = true;
  Channel ch(0, QStringLiteral("Lathe"), r, program, default_port_maker(program.data_folder), nullptr);
  call(ch, [](ChannelEngine& e) { e.open_comm_port(); });
  fig.rss_before_kb = status_kb("VmRSS:");
  reset_peak();
  ch.receive_direct(target);
  // The timer starts only after the control reports it began punching, so the start-up wait is not
  // counted. A missing event (empty object) also makes the result inexact.
  const QJsonObject started = sim.wait_event("punch_start", 60000);
  QElapsedTimer t;
  t.start();
  if (!wait_status(ch, "Finished Receiving Direct", 24 * 3600 * 1000)) return fig;
  fig.seconds = static_cast<double>(t.elapsed()) / 1000.0;
  fig.peak_kb = status_kb("VmHWM:");
  const QJsonObject punched = sim.wait_event("punched", 60000);
  // The byte count comes from the simulator's punched report, not from the captured file.
  fig.bytes = static_cast<std::int64_t>(punched.value("chars").toDouble());
  fig.exact = !started.isEmpty() && sha1_of_file(target) == punched.value("sha1").toString().toLatin1();
  if (!fig.exact)
    std::printf("captured %lld bytes, SHA-1 %s; punched %lld bytes, SHA-1 %s\n",
                static_cast<long long>(QFileInfo(target).size()), sha1_of_file(target).constData(),
                static_cast<long long>(fig.bytes), punched.value("sha1").toString().toLatin1().constData());
  // A mismatched capture is kept as a copy only when BENCH_KEEP is set; otherwise it is deleted
  // like a good one.
  if (fig.exact || !qEnvironmentVariableIsSet("BENCH_KEEP")) QFile::remove(target);
  else QFile::copy(target, QStringLiteral("/tmp/bench-captured.nc"));
  return fig;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::int64_t mb = 1024;
  int baud = 20000000;
  bool send = true, receive = true;
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    // An option given without its value fails every test and falls to the usage message with exit
    // code 2.
    if (args[i] == "--mb" && i + 1 < args.size()) mb = args[++i].toLongLong();
    else if (args[i] == "--baud" && i + 1 < args.size()) baud = args[++i].toInt();
    else if (args[i] == "--send-only") receive = false;
    else if (args[i] == "--receive-only") send = false;
    else {
      std::fprintf(stderr, "usage: bench_direct_transfer [--mb N] [--baud B] [--send-only | --receive-only]\n");
      return 2;
    }
  }
  // The folder and whatever is left in it are removed when `dir` goes out of scope at the end of
  // main.
  QTemporaryDir dir;
  std::printf("direct-file transfer of %lld MB at %d baud over pseudo-terminals\n", static_cast<long long>(mb), baud);
  // mb << 20 turns megabytes into bytes, so the default 1024 gives 1073741824.
  if (send) print("send", bench_send(dir.path(), mb << 20, baud), baud);
  if (receive) print("receive", bench_receive(dir.path(), mb << 20, baud), baud);
  return 0;
}
