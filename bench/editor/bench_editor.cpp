// Renumbering and colouring a 100,000-line program.
#include "editor/highlight.h"
#include "editor/line_functions.h"
#include "editor/renumber.h"

#include <benchmark/benchmark.h>

namespace {

using namespace lathmere;

// Builds count + 3 lines: "%", "O1234 (BENCH)", count blocks, then a closing "%". The blocks cycle
// through the six templates by i % 6, with %1 set to i, %2 to i % 997 and %3 to i % 89. For
// example, i = 7 picks the second template and gives "G02 X7. Y7. I-5.25 J0 (ARC 7)", and i = 4
// gives "#4=#4+1". QString::replace changes every occurrence of a placeholder.
QStringList make_program(int count) {
  static const char* const kBlocks[] = {
      "N%1 G01 X%2.125 Y-%3.5 F250.", "G02 X%2. Y%3. I-5.25 J0 (ARC %1)",
      "/N%1 M08",                      "G00 Z25. (RETRACT)",
      "#%3=#%3+1",                     "N%1G1X%2Y%3Z-1.5",
  };
  QStringList lines;
  // Reserves room for the two header lines, the count blocks and the closing "%".
  lines.reserve(count + 3);
  lines << QStringLiteral("%") << QStringLiteral("O1234 (BENCH)");
  for (int i = 0; i < count; ++i)
    lines << QString::fromLatin1(kBlocks[i % 6])
                 .replace(QLatin1String("%1"), QString::number(i))
                 .replace(QLatin1String("%2"), QString::number(i % 997))
                 .replace(QLatin1String("%3"), QString::number(i % 89));
  lines << QStringLiteral("%");
  return lines;
}

// The function-local static is built on the first call only. Every benchmark then shares the same
// 100,003 lines, so the cost of generating them is paid once.
const QStringList& program() {
  static const QStringList p = make_program(100000);
  return p;
}

void BM_Renumber100k(benchmark::State& state) {
  RenumberOptions o;
  o.RenumberStart = 10;
  o.RenumberIncrement = 10;
  // Argument 0 runs without AddSpaces and argument 1 runs with it, giving two timed variants.
  o.AddSpaces = state.range(0) != 0;
  o.IncludeComments = true;
  o.StartCommentChar = QStringLiteral("(");
  o.EndCommentChar = QStringLiteral(")");
  for (auto _ : state) {
    // Timing is paused while the shared program is copied. detach() makes the copy's own list
    // storage here, so copy-on-write cost does not land inside renumber_lines' timed call. Each
    // iteration also starts from the unchanged static program.
    state.PauseTiming();
    QStringList lines = program();
    lines.detach();
    state.ResumeTiming();
    const RenumberResult r = renumber_lines(lines, o);
    benchmark::DoNotOptimize(r.numbered);
  }
  // Items are counted as iterations × 100,003 lines.
  state.SetItemsProcessed(state.iterations() * program().size());
}
BENCHMARK(BM_Renumber100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Sets rules for the addresses X, Y, Z, G and N, plus the comment rule at kCommentRule, with "("
// and ")" as comment delimiters.
void BM_Highlight100k(benchmark::State& state) {
  HighlightSettings s;
  s.address_rules[0] = make_address_rule(QStringLiteral("X"), 1, false, 0);
  s.address_rules[1] = make_address_rule(QStringLiteral("Y"), 2, false, 0);
  s.address_rules[2] = make_address_rule(QStringLiteral("Z"), 4, true, 0);
  s.address_rules[3] = make_address_rule(QStringLiteral("G"), 5, false, 0);
  s.address_rules[4] = make_address_rule(QStringLiteral("N"), 6, false, 7);
  s.address_rules[kCommentRule] = make_comment_rule(4, false, 3);
  s.StartCommentChar = QStringLiteral("(");
  s.EndCommentChar = QStringLiteral(")");
  const QStringList& lines = program();
  for (auto _ : state) {
    qsizetype total = 0;
    // Adds up the result sizes so that no build_highlight call can be dropped as unused.
    for (const QString& line : lines) total += build_highlight(s, line).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * lines.size());
}
BENCHMARK(BM_Highlight100k)->Unit(benchmark::kMillisecond);

void BM_Offset100k(benchmark::State& state) {
  param_rec op;
  op.operation = kOpOffset;
  op.address = QStringLiteral("X");
  op.value1 = 0.5;
  for (auto _ : state) {
    // Each iteration gets an untouched copy, taken outside the timed region as in BM_Renumber100k.
    state.PauseTiming();
    QStringList lines = program();
    lines.detach();
    state.ResumeTiming();
    const SelectionResult r = apply_selection_operation(lines, 1, int(lines.size()), op);
    benchmark::DoNotOptimize(r.changed);
  }
  state.SetItemsProcessed(state.iterations() * program().size());
}
BENCHMARK(BM_Offset100k)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main(), which runs every benchmark registered above.
BENCHMARK_MAIN();
