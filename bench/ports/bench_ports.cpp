// Writing through the local serial backend into a pseudo-terminal, beside `cat` writing
// into the same kind of pseudo-terminal. A reader thread empties the other end.
//   bench_ports --benchmark_counters_tabular=true
// Counters: bytes_per_second, cpu_ns_per_byte (CPU of the writing side only).
#include "ports/port_local.h"

#include <QCoreApplication>
#include <QTemporaryFile>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

// Returns the CPU time of the calling thread alone, in nanoseconds, so the reader thread that
// drains the master end is left out of cpu_ns_per_byte.
double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// Adds user and system time of every child that has been waited for, so each cat counts only after
// waitpid reaps it; e.g. 1 s 500000 us user plus 0 s 250000 us system gives 1e9 + 750000e3 =
// 1.75e9 ns.
double children_cpu_ns() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e9 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e3;
}

// A pseudo-terminal whose master end is drained by a thread that counts the bytes.
struct DrainedPty {
  // Both stay -1 until openpty fills them, and name receives the slave's path, which is the device
  // the port under test opens.
  int master = -1, slave = -1;
  char name[256] = {};
  // Atomic because the reader thread adds to it while the benchmark thread polls it in wait_for.
  std::atomic<long long> received{0};
  std::atomic<bool> stop{false};
  std::thread reader;
  // The slave is put in raw mode before any writer opens it, so the terminal passes bytes through
  // without translating them and the count at the master matches the bytes written.
  DrainedPty() {
    openpty(&master, &slave, name, nullptr, nullptr);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    reader = std::thread([this] {
      char buf[65536];
      while (!stop) {
        const ssize_t n = read(master, buf, sizeof buf);
        // A blocked read is not ended by stop alone; the loop leaves on an error other than EINTR
        // or EAGAIN, such as the EIO that closing the slave causes.
        if (n > 0) received += n;
        else if (n < 0 && errno != EINTR && errno != EAGAIN) break;
      }
    });
  }
  // The order matters: stop is set and the slave closed to wake the blocked read, the thread
  // joined, and only then the master closed, so the reader never reads a closed descriptor.
  ~DrainedPty() {
    stop = true;
    close(slave);  // wakes the reader with EIO
    reader.join();
    close(master);
  }
  // False when the bytes did not all arrive within 10 s.
  bool wait_for(long long total) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // received is cumulative, so total must be the running sum of everything written since this
    // pty was made.
    while (received.load() < total) {
      if (std::chrono::steady_clock::now() > until) {
        fprintf(stderr, "stuck: %lld of %lld\n", received.load(), total);
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  }
};

void BM_LocalPortChunks(benchmark::State& state) {
  // The chunk length in bytes; 64 KiB are written per iteration, e.g. 65536 writes of 1 byte or 64
  // writes of 1024.
  const int chunk = static_cast<int>(state.range(0));
  DrainedPty pty;
  lathmere::LocalSerialPort port(QString::fromLocal8Bit(pty.name));
  lathmere::PortSettings s = port.Settings();
  s.BaudRate = 115200;
  port.ApplySettings(s);
  if (!port.Open()) {
    state.SkipWithError("cannot open the pseudo-terminal");
    return;
  }
  const QByteArray data(chunk, 'G');
  const int per_iteration = 64 * 1024;
  long long total = 0;
  const double cpu0 = thread_cpu_ns();
  for (auto _ : state) {
    // Each Arg divides 65536 exactly, so the bytes written match per_iteration added to total
    // below.
    for (int sent = 0; sent < per_iteration; sent += chunk) {
      port.WriteAnsiString(data);
      // Keeps the port's backlog near 4096 bytes by waiting in flush_for before queueing more.
      if (port.outputWaiting() > 4096) port.flush_for(1000);
    }
    // The result is used only in the diagnostic printed when bytes go missing.
    const bool flushed = port.flush_for(5000);
    total += per_iteration;
    if (!pty.wait_for(total)) {
      fprintf(stderr, "flushed %d, waiting %d\n", flushed, port.outputWaiting());
      state.SkipWithError("bytes went missing");
      break;
    }
  }
  const double cpu = thread_cpu_ns() - cpu0;
  state.SetBytesProcessed(total);
  state.counters["cpu_ns_per_byte"] = cpu / static_cast<double>(total);
}
// UseRealTime makes wall time the measure, since each iteration also waits for the reader thread.
BENCHMARK(BM_LocalPortChunks)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalPortWriteByte(benchmark::State& state) {
  DrainedPty pty;
  lathmere::LocalSerialPort port(QString::fromLocal8Bit(pty.name));
  if (!port.Open()) {
    state.SkipWithError("cannot open the pseudo-terminal");
    return;
  }
  const int per_iteration = 16 * 1024;
  long long total = 0;
  const double cpu0 = thread_cpu_ns();
  for (auto _ : state) {
    // As the send engine does: one byte, then make sure it left for the driver.
    for (int i = 0; i < per_iteration; ++i) {
      port.WriteByte(static_cast<std::uint8_t>('A' + (i % 26)));
      // Flushing after every byte makes each byte a separate trip to the driver.
      port.flush_for(1000);
    }
    total += per_iteration;
    if (!pty.wait_for(total)) {
      state.SkipWithError("bytes went missing");
      break;
    }
  }
  const double cpu = thread_cpu_ns() - cpu0;
  state.SetBytesProcessed(total);
  state.counters["cpu_ns_per_byte"] = cpu / static_cast<double>(total);
}
BENCHMARK(BM_LocalPortWriteByte)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatIntoPty(benchmark::State& state) {
  DrainedPty pty;
  QTemporaryFile file;
  // A 1 MiB file is written once and fed to a fresh cat in every iteration.
  file.open();
  const QByteArray block(1024 * 1024, 'G');
  file.write(block);
  file.flush();
  const QByteArray path = file.fileName().toLocal8Bit();
  long long total = 0;
  const double cpu0 = children_cpu_ns();
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      // In the child, stdout becomes the slave end, so cat writes into the same drained pty.
      dup2(pty.slave, STDOUT_FILENO);
      execlp("cat", "cat", path.constData(), static_cast<char*>(nullptr));
      // _exit leaves without running the parent's exit handlers in the child; with no exec no
      // bytes arrive and wait_for reports it.
      _exit(127);
    }
    int status = 0;
    // Reaping the child is what adds its CPU time to RUSAGE_CHILDREN before it is read at the end.
    waitpid(pid, &status, 0);
    total += block.size();
    if (!pty.wait_for(total)) {
      state.SkipWithError("bytes went missing");
      break;
    }
  }
  const double cpu = children_cpu_ns() - cpu0;
  state.SetBytesProcessed(total);
  state.counters["cpu_ns_per_byte"] = cpu / static_cast<double>(total);
}
BENCHMARK(BM_CatIntoPty)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The application object lives for the whole run, before any benchmark makes a port.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
