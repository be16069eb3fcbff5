// Whole transfers over pseudo-terminals with lathmere-sim at the other end: CPU per
// character sent and received, and 32 machines sending at once.
#include "app/channel.h"
#include "app/workspace.h"
#include "settings/ini_file.h"
#include "pty_machine.h"
#include "channel_call.h"
#include "sim_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace lathmere;
using namespace lathmere::test;

namespace {

// Adds user and system time for who. Seconds and microseconds are summed separately and the
// microseconds divided by 1e6, so 0.9 s + 0.3 s of microseconds still comes out as 1.2.
double cpu_seconds(int who) {
  struct rusage ru {};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Takes pty_record's settings for link and additionally sets EndChar20.
MachineSettingsRecord record(const QString& link) {
  MachineSettingsRecord r = pty_record(link, 0);
  r.EndChar20 = true;
  return r;
}

// Starts with "%\r\n" and appends N blocks until the size reaches bytes, then closes with "%\r\n".
// The result overshoots bytes by up to one block plus the three closing characters.
QByteArray program(qsizetype bytes) {
  QByteArray p = "%\r\n";
  for (int n = 1; p.size() < bytes; ++n) p += "N" + QByteArray::number(n) + " G01 X12.345 Y-6.789 F250\r\n";
  return p + "%\r\n";
}

// Polls the channel's snapshot status until it equals s. Returns false if ms passes first.
bool wait_status(Channel& c, const QString& s, int ms) {
  return SimProcess::wait_for([&] { return c.snapshot().status == s; }, ms);
}

// Each iteration writes the program to p.nc in a fresh temporary directory. It starts one
// drip-mode lathmere-sim per machine, with a 4096 buffer and XON flow control, each writing what
// it got to o<i>, and makes one Channel per machine. CPU is counted only from after this setup to
// the end of the transfers.
void run_senders(benchmark::State& state, int machines, qsizetype bytes) {
  for (auto _ : state) {
    QTemporaryDir dir;
    ProgramState program_state;
    program_state.data_folder = dir.path() + "/";
    const QByteArray prog = program(bytes);
    QFile f(dir.filePath("p.nc"));
    f.open(QIODevice::WriteOnly);
    f.write(prog);
    f.close();
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::unique_ptr<Channel>> chans;
    for (int i = 0; i < machines; ++i) {
      const QString link = dir.filePath(QStringLiteral("tty%1").arg(i));
      sims.push_back(std::make_unique<SimProcess>(
          link, QStringList{"--mode", "drip", "--buffer", "4096", "--rate", "0", "--flow", "xon", "--output",
                            dir.filePath(QStringLiteral("o%1").arg(i)), "--idle-ms", "1000"}));
      chans.push_back(std::make_unique<Channel>(i, QString::number(i), record(link), program_state,
                                                default_port_maker(program_state.data_folder), nullptr));
    }
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const QString file = dir.filePath("p.nc");
    // Each channel's engine loads the file and presses Send inside the posted call.
    for (auto& c : chans) c->post([file](ChannelEngine& e) {
        e.load_file_into_editor(file);
        e.send_button();
      });
    bool ok = true;
    // Because of &&, once one wait fails the later channels are not waited on. ok then stays
    // false.
    for (auto& c : chans) ok = ok && wait_status(*c, "Finished Sending", 600000);
    // Each simulator must also report a "received" event within 30 s.
    for (auto& s : sims) ok = ok && !s->wait_event("received", 30000).isEmpty();
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    int exact = 0;
    // Counts machines whose output file matches the sent program byte for byte.
    for (int i = 0; i < machines; ++i) {
      QFile o(dir.filePath(QStringLiteral("o%1").arg(i)));
      if (o.open(QIODevice::ReadOnly) && o.readAll() == prog) ++exact;
    }
    if (!ok) state.SkipWithError("a transfer did not finish");
    state.counters["machines"] = machines;
    state.counters["byte_exact"] = exact;
    state.counters["engine_cpu_s"] = cpu;
    // CPU is divided by every character sent. For example, 0.5 s for one machine and 524,288
    // characters gives about 954 ns per character.
    state.counters["cpu_ns_per_char"] = cpu * 1e9 / static_cast<double>(prog.size() * machines);
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // On Linux, ru_maxrss is in kilobytes, so dividing by 1024 gives MB.
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_PtySendOneMachine(benchmark::State& state) { run_senders(state, 1, 512 << 10); }
BENCHMARK(BM_PtySendOneMachine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 64 KiB to each of 32 machines, which is 2 MiB in all, against 512 KiB to the single machine.
void BM_PtySend32Machines(benchmark::State& state) { run_senders(state, 32, 64 << 10); }
BENCHMARK(BM_PtySend32Machines)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PtyReceiveOneMachine(benchmark::State& state) {
  for (auto _ : state) {
    QTemporaryDir dir;
    ProgramState program_state;
    program_state.data_folder = dir.path() + "/";
    const QByteArray prog = program(512 << 10);
    QFile f(dir.filePath("punch.nc"));
    f.open(QIODevice::WriteOnly);
    f.write(prog);
    f.close();
    const QString link = dir.filePath("tty");
    // The simulator punches punch.nc as is and ends with DC4, starting after a 1000 ms delay.
    SimProcess sim(link, {"--mode", "punch", "--punch", dir.filePath("punch.nc"), "--eob", "asis", "--end", "dc4",
                          "--baud", "256000", "--start-delay-ms", "1000"});
    Channel c(0, "M", record(link), program_state, default_port_maker(program_state.data_folder), nullptr);
    // Receive is pressed before the CPU baseline is taken. Only the reception itself is counted.
    call(c, [](ChannelEngine& e) { e.receive_button(); });
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    if (!wait_status(c, "Finished Receiving", 600000)) state.SkipWithError("reception did not finish");
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    int lines = 0;
    call(c, [&](ChannelEngine& e) { lines = e.buffer().editor_line_count(); });
    state.counters["lines"] = lines;
    state.counters["cpu_ns_per_char"] = cpu * 1e9 / static_cast<double>(prog.size());
  }
}
BENCHMARK(BM_PtyReceiveOneMachine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The QCoreApplication is created before the benchmarks run, for the Qt objects the channels and
  // simulator processes use.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
