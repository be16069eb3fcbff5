// The send and receive engines on the virtual line and virtual clock: line utilisation,
// characters written after an XOFF, and receiving a long program.
#include "virtual_clock.h"
#include "engine_rig.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace lathmere;
using namespace lathmere::test;

namespace {

QStringList program_of(int lines) {
  QStringList p;
  for (int i = 1; i <= lines; ++i) p << QStringLiteral("N%1 G01 X%2.5 Y-%3.25 F300").arg(i).arg(i % 300).arg(i % 77);
  return p;
}

// Virtual transfer time against characters x bits per character / baud.
void BM_LineUtilisation(benchmark::State& state) {
  const int baud = static_cast<int>(state.range(0));
  double utilisation = 0;
  for (auto _ : state) {
    MachineSettingsRecord r = sending_record();
    r.comm_baud_rate = baud;
    Rig rig(r);
    const QStringList prog = program_of(baud >= 100000 ? 4000 : 400);
    qsizetype chars = 0;
    for (const QString& l : prog) chars += l.size() + 2;
    rig.program_lines(prog);
    const std::int64_t t0 = rig.clock.now_ms();
    rig.engine->send_button();
    rig.run_until([&] { return rig.machine->got.size() >= chars; }, 3600000);
    const double ms = static_cast<double>(rig.clock.now_ms() - t0);
    const double ideal = static_cast<double>(chars) * 10.0 * 1000.0 / baud;  // 8N1
    utilisation = 100.0 * ideal / ms;
    state.counters["chars"] = static_cast<double>(chars);
    state.counters["virtual_ms"] = ms;
    state.counters["ideal_ms"] = ideal;
  }
  state.counters["utilisation_pct"] = utilisation;
}
BENCHMARK(BM_LineUtilisation)->Arg(9600)->Arg(115200)->Iterations(1)->Unit(benchmark::kMillisecond);

// A control with a buffer that sends XOFF with `margin` characters to spare.
//
// What reaches the control after it sent XOFF has two shares: what crossed the XOFF on the
// wire (the XOFF's own transit, which the virtual line rounds up to its 1 ms clock tick: about
// 12 characters at 115200 baud, one at 9600), and what the PC still had queued when it took
// the XOFF in. The engine answers only for the second: it writes nothing once it has seen
// the XOFF (held_writes) and never has more than its queue bound waiting in the port, so
// after_xoff_seen <= queue_bound. beyond_bound is measured on that share.
struct MarginMachine : PortListener {
  VirtualPort& port;
  VirtualClock& clock;
  int capacity = 256, fill = 0, margin = 16;
  bool held = false;
  qsizetype after_xoff = 0, max_after_xoff = 0, overflow = 0, received = 0;
  // received when the PC took in the XOFF (-1: not yet), and the most that arrived after it.
  qsizetype received_when_seen = -1, max_after_seen = 0;
  TimerId drain = 0;
  MarginMachine(VirtualPort& p, VirtualClock& c, int m) : port(p), clock(c), margin(m) {
    port.SetListener(this);
    drain = clock.repeating(10, [this] {
      fill = std::max(0, fill - 2);  // 200 characters per second: slower than either line
      if (held && fill <= capacity / 4) {
        held = false;
        max_after_xoff = std::max(max_after_xoff, after_xoff);
        if (received_when_seen >= 0) max_after_seen = std::max(max_after_seen, received - received_when_seen);
        received_when_seen = -1;
        port.WriteByte(17);
      }
    });
  }
  ~MarginMachine() override {
    clock.cancel(drain);
    port.SetListener(nullptr);
  }
  void OnRxChar(int) override {
    const QByteArray b = port.ReadBytes();
    for (qsizetype i = 0; i < b.size(); ++i) {
      ++received;
      if (held) ++after_xoff;
      if (fill < capacity) ++fill;
      else ++overflow;
      if (!held && fill >= capacity - margin) {
        held = true;
        after_xoff = 0;
        port.WriteByte(19);
      }
    }
  }
  void OnCTSChange(bool) override {}
  void OnBreak() override {}
  void OnError(PortErrorKind, const QString&) override {}
};

// The PC side's XON indicator goes off when the engine takes in the machine's XOFF.
struct XoffSeen : ChannelObserver {
  MarginMachine& m;
  explicit XoffSeen(MarginMachine& machine) : m(machine) {}
  void xon_indicator(int, bool on) override {
    if (!on && m.held && m.received_when_seen < 0) m.received_when_seen = m.received;
  }
};

void BM_CharactersAfterXoff(benchmark::State& state) {
  const int baud = static_cast<int>(state.range(0));
  const int margin = static_cast<int>(state.range(1));
  for (auto _ : state) {
    MachineSettingsRecord r = sending_record();
    r.comm_baud_rate = baud;
    Rig rig(r);
    rig.machine.reset();
    MarginMachine m(rig.line.b(), rig.clock, margin);
    XoffSeen seen(m);
    rig.engine->set_observer(&seen);
    const QStringList prog = program_of(300);
    qsizetype chars = 0;
    for (const QString& l : prog) chars += l.size() + 2;
    rig.program_lines(prog);
    rig.engine->send_button();
    rig.run_until([&] { return m.received >= chars; }, 36000000);
    state.counters["queue_bound"] = rig.engine->queue_bound();
    state.counters["after_xoff_sent"] = static_cast<double>(m.max_after_xoff);
    state.counters["after_xoff_seen"] = static_cast<double>(m.max_after_seen);
    state.counters["overflow"] = static_cast<double>(m.overflow);
    state.counters["beyond_bound"] = static_cast<double>(m.max_after_seen - rig.engine->queue_bound());
    state.counters["held_writes"] = static_cast<double>(rig.engine->chars_written_while_held());
  }
}
// 16 characters of margin; at 115200 also 48, which covers the bound and a 1 ms transit.
BENCHMARK(BM_CharactersAfterXoff)
    ->Args({9600, 16})
    ->Args({115200, 16})
    ->Args({115200, 48})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Receiving a 100,000-line program: wall time and the process's peak memory.
void BM_Receive100kLines(benchmark::State& state) {
  QByteArray data;
  for (int i = 1; i <= 100000; ++i) data += "N" + QByteArray::number(i) + " G01 X1.234 Y5.678 Z-0.5 F300\r\n";
  data += '\x14';
  for (auto _ : state) {
    Rig rig;
    rig.engine->receive_button();
    for (qsizetype pos = 0; pos < data.size(); pos += 4000) rig.engine->on_rx_bytes(data.mid(pos, 4000));
    rig.run(10);
    if (rig.engine->buffer().editor_line_count() != 100000) state.SkipWithError("lines lost");
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.counters["bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_Receive100kLines)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
