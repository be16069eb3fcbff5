// Fuzz harness: the expression evaluator, with the texts that reach it from NC words and
// settings (10/4, 2*(3+4), SQRT(2), 1,5).
//
// The input is the text (UTF-8, or one character a byte when it is not UTF-8). Checked:
// the evaluator never throws or runs away, its status is one of the documented ones, a
// failure gives the value 0, an empty text is reported as empty, and the blanks of a text
// make no difference. (A valid sum or product may overflow to an infinity: the arithmetic
// is plain double precision.)
#include "text/expression_evaluator.h"
#include "support/fuzz_sandbox.h"

#include <QStringDecoder>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

constexpr char kHarness[] = "evaluator_fuzz";

QString decoded(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

bool is_status(int s) {
  using namespace lathmere;
  return s == kEvalSyntaxError || s == kEvalValid || s == kEvalValidMultiplicative ||
         s == kEvalValid + kEvalMathError || s == kEvalValidMultiplicative + kEvalMathError || s == kEvalEmpty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lathmere;
  using lathmere::fuzz::fail;
  const QString text = decoded(data, size);

  int status = -1;
  const double value = evaluate_expression(text, status);
  if (!is_status(status)) fail(kHarness, QStringLiteral("status %1 for \"%2\"").arg(status).arg(text));
  const bool valid = status == kEvalValid || status == kEvalValidMultiplicative;
  if (!valid && value != 0.0)
    fail(kHarness, QStringLiteral("status %1 with the value %2 for \"%3\"").arg(status).arg(value).arg(text));
  // Blanks are removed before anything else: only a text of blanks is empty, and the same
  // text without them evaluates alike.
  QString without = text;
  without.remove(QLatin1Char(' '));
  if ((status == kEvalEmpty) != without.isEmpty())
    fail(kHarness, QStringLiteral("status %1 for \"%2\"").arg(status).arg(text));
  int status2 = -1;
  const double value2 = evaluate_expression(without, status2);
  if (status2 != status || !(value2 == value || (std::isnan(value2) && std::isnan(value))))
    fail(kHarness, QStringLiteral("\"%1\" and \"%2\" evaluate differently").arg(text, without));
  if (evaluate_number(text) != value && !std::isnan(value))
    fail(kHarness, QStringLiteral("evaluate_number differs for \"%1\"").arg(text));
  return 0;
}
