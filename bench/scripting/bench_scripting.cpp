// A send-line script that rewrites every line of a 100,000-line program: the CPU it adds
// per line (the script run alone, as the send filter makes it), and a whole send on the
// virtual line at 115200 baud with and without it (CPU of the send, line utilisation).
#include "script_rig.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <sys/resource.h>

using namespace lathmere;
using namespace lathmere::test;

namespace {

constexpr int kLines = 100000;

QStringList program_of(int lines) {
  QStringList p;
  for (int i = 1; i <= lines; ++i)
    p << QStringLiteral("N%1 G01 X%2.5 Y-%3.25 Z-%4. F300").arg(i).arg(i % 300).arg(i % 77).arg(i % 9);
  return p;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The rewriting scripts: Lua's own string functions, and a library function.
const char* const kScripts[] = {
    // renumber N in steps of 10 and change F300 to F250
    "local l = GetIOLine() Global1 = Global1 + 10\n"
    "SetIOLine((l:gsub('^N%d+', 'N' .. Global1, 1):gsub('F300', 'F250')))\n",
    // move Z by 0.25 (end of block kept last)
    "local l = GetIOLine() local eob = l:match('[\\r\\n]*$')\n"
    "SetIOLine(Offset_S('Z', 0.25, l:sub(1, #l - #eob)) .. eob)\n",
};

// The script run by the send filter on each prepared line.
void BM_ScriptPerLine(benchmark::State& state) {
  ScriptRig rig;
  rig.script("rewrite.lua", kScripts[state.range(0)]);
  rig.host->load(ScriptSlot::SendLine, "rewrite.lua");
  QStringList lines = program_of(kLines);
  for (QString& l : lines) l += QStringLiteral("\r\n");
  MachineSettingsRecord& r = rig.rec();
  qsizetype out = 0;
  const double c0 = cpu_seconds();
  for (auto _ : state) {
    for (const QString& l : lines) {
      r.global_basic_line = l;
      rig.host->run(ScriptSlot::SendLine);
      out += r.global_basic_line.size();
    }
  }
  benchmark::DoNotOptimize(out);
  state.counters["cpu_us_per_line"] = (cpu_seconds() - c0) * 1e6 / (double(kLines) * double(state.iterations()));
}
BENCHMARK(BM_ScriptPerLine)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// A whole send at 115200 baud on the virtual line: 0 without a script, 1 and 2 with the
// scripts above. CPU of the process for the send, and line time against the ideal.
void BM_SendWithScript(benchmark::State& state) {
  const int which = int(state.range(0));
  // The least CPU of the runs: a busy machine only ever adds to it.
  double cpu = 1e9, utilisation = 0;
  for (auto _ : state) {
    MachineSettingsRecord r = sending_record();
    r.comm_baud_rate = 115200;
    if (which > 0) r.SendLineScript = "rewrite.lua";
    ScriptRig rig(r);
    if (which > 0) rig.script("rewrite.lua", kScripts[which - 1]);
    rig.program_lines(program_of(kLines));
    const std::int64_t t0 = rig.clock.now_ms();
    const double c0 = cpu_seconds();
    qsizetype chars = 0;
    rig.engine->send_button();
    rig.run_until([&] { return rig.has_note("Finished Sending"); }, 36000000);
    chars = rig.machine->got.size();
    cpu = std::min(cpu, cpu_seconds() - c0);
    const double ms = double(rig.clock.now_ms() - t0);
    utilisation = 100.0 * (double(chars) * 10.0 * 1000.0 / 115200.0) / ms;
    state.counters["chars"] = double(chars);
    state.counters["virtual_s"] = ms / 1000.0;
  }
  state.counters["cpu_us_per_line"] = cpu * 1e6 / kLines;
  state.counters["utilisation_pct"] = utilisation;
}
BENCHMARK(BM_SendWithScript)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
