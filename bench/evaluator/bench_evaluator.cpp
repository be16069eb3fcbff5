// Evaluating the kinds of numbers found after NC address letters and in typed fields.
#include "text/expression_evaluator.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using lathmere::evaluate_expression;

// A single status variable serves every call. DoNotOptimize keeps each result, and each iteration
// counts as one item.
void run(benchmark::State& state, const QString& text) {
  int status = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(evaluate_expression(text, status));
  }
  state.SetItemsProcessed(state.iterations());
}

// The cases cover a plain number, a decimal comma, a division, a formula with brackets and a
// function, trig functions, blanks inside a number, and text with address letters.
void BM_PlainNumber(benchmark::State& state) { run(state, QStringLiteral("125.375")); }
void BM_DecimalComma(benchmark::State& state) { run(state, QStringLiteral("-12,5")); }
void BM_Division(benchmark::State& state) { run(state, QStringLiteral("10/4")); }
void BM_Formula(benchmark::State& state) { run(state, QStringLiteral("2*(3+4)-SQRT(2)/3")); }
void BM_Trig(benchmark::State& state) { run(state, QStringLiteral("50*COS(30)+25*SIN(30)")); }
void BM_WithBlanks(benchmark::State& state) { run(state, QStringLiteral(" 1 2 . 5 * 2 ")); }
void BM_SyntaxError(benchmark::State& state) { run(state, QStringLiteral("X10Y20")); }

// A typical mix: the address values of one NC program line after another.
void BM_NcLineMix(benchmark::State& state) {
  // Eight values per iteration, so items processed are iterations × 8.
  const std::array<QString, 8> values{
      QStringLiteral("100"),     QStringLiteral("-25.4"), QStringLiteral("0.125"),
      QStringLiteral("1500"),    QStringLiteral("12,7"),  QStringLiteral("3.5/2"),
      QStringLiteral("45+12.5"), QStringLiteral("ROUND(2.5)")};
  int status = 0;
  for (auto _ : state) {
    for (const QString& v : values) benchmark::DoNotOptimize(evaluate_expression(v, status));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}

BENCHMARK(BM_PlainNumber);
BENCHMARK(BM_DecimalComma);
BENCHMARK(BM_Division);
BENCHMARK(BM_Formula);
BENCHMARK(BM_Trig);
BENCHMARK(BM_WithBlanks);
BENCHMARK(BM_SyntaxError);
BENCHMARK(BM_NcLineMix);

}  // namespace

BENCHMARK_MAIN();
