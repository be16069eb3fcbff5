#include "text/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace lathmere {
namespace {

struct Case {
  const char* text;
  int status;
  double value;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << '"' << c.text << "\" -> status " << c.status << ", value " << c.value;
}

class EvaluateExpression : public ::testing::TestWithParam<Case> {};

TEST_P(EvaluateExpression, GivesStatusAndValue) {
  const Case& c = GetParam();
  int status = -1;
  const double value = evaluate_expression(QString::fromUtf8(c.text), status);
  EXPECT_EQ(status, c.status);
  EXPECT_NEAR(value, c.value, 1e-9 * std::max(1.0, std::fabs(c.value)));
}

// Status: 9 empty, 0 syntax error, 1 valid, 2 valid with "*" or "/", +4 math error.
const Case kCases[] = {
    // Arithmetic and the multiplicative status.
    {"10/4", 2, 2.5},
    {"2+3", 1, 5},
    {"2*(3+4)", 2, 14},
    {"2+3*4", 2, 14},
    {"(2+3)*4", 2, 20},
    {"10-4-3", 1, 3},
    {"100/10/5", 2, 2},
    {"6/3*2", 2, 4},
    {"2*3^2", 2, 18},
    {"5*0", 2, 0},
    {"42", 1, 42},
    // Preparation: blanks, decimal comma, empty text.
    {"1,5", 1, 1.5},
    {"1 0", 1, 10},
    {" 2 + 3 ", 1, 5},
    {"", 9, 0},
    {"   ", 9, 0},
    {"1,5,3", 0, 0},
    // Numbers.
    {".5", 1, 0.5},
    {"1.", 1, 1},
    {".", 0, 0},
    {"1.2.3", 0, 0},
    {"1E3", 1, 1000},
    {"1E+2", 1, 100},
    {"1E-2", 1, 0.01},
    {"2.5E1", 1, 25},
    {"1e3", 0, 0},
    {"1E", 5, 0},
    {"1E-", 5, 0},
    {"1E1234", 0, 0},  // at most three exponent digits: "4" is left over
    {"1E400", 5, 0},
    {"1E-400", 1, 0},
    // Power and unary minus.
    {"2^3^2", 1, 512},
    {"2^-1", 1, 0.5},
    {"-2^2", 5, 0},
    {"0^2", 5, 0},
    {"2^100", 1, 1.2676506002282294e30},
    {"2^128", 5, 0},
    {"3*-2", 2, -6},
    {"3--2", 1, 5},
    {"-(2+3)", 1, -5},
    {"-2", 1, -2},
    {"--2", 0, 0},
    {"+2", 0, 0},
    {"-ABS(-3)", 1, -3},
    // Functions (angles in degrees).
    {"SIN(30)", 1, 0.5},
    {"COS(60)", 1, 0.5},
    {"TAN(45)", 1, 1},
    {"COTAN(45)", 1, 1},
    {"COTAN(0)", 5, 0},
    {"ATAN(1)", 1, 45},
    {"ABS(-3)", 1, 3},
    {"EXP(1)", 1, 2.718281828459045},
    {"EXP(89)", 5, 0},
    {"EXP(-89)", 5, 0},
    {"LN(1)", 1, 0},
    {"LN(0)", 5, 0},
    {"SQRT(2)", 1, 1.4142135623730951},
    {"SQRT(16)+1", 1, 5},
    {"SQRT(-1)", 5, 0},
    {"SQR(3)", 1, 9},
    {"SQR(2E18)", 5, 0},
    {"ROUND(2.5)", 1, 2},
    {"ROUND(3.5)", 1, 4},
    {"ROUND(-2.5)", 1, -2},
    {"ROUND(2.6)", 1, 3},
    {"ROUND(2E9)", 5, 0},
    {"TRUNC(-2.7)", 1, -2},
    {"FIX(-2.7)", 1, -2},
    {"TRUNC(2E9)", 5, 0},
    {"SQRT(SQR(3)*4)", 2, 6},
    // Math errors keep the multiplicative status.
    {"1/0", 6, 0},
    {"2*(3/0)+1", 6, 0},
    {"1/(2-2)", 6, 0},
    // Syntax errors.
    {"abs(2)", 0, 0},
    {"X10", 0, 0},
    {"SQRTX(4)", 0, 0},
    {"SIN 30", 0, 0},  // blanks go first: SIN30 lacks the parentheses
    {"1+", 0, 0},
    {"(1+2", 0, 0},
    {"1+2)", 0, 0},
    {"()", 0, 0},
    {"2(3)", 0, 0},
    {"2:3", 0, 0},
    {"1#", 0, 0},
    {"1\t2", 0, 0},
    {"(1/0", 0, 0},  // a syntax error wins over a math error
    {"\xC2\xBD", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, EvaluateExpression, ::testing::ValuesIn(kCases));

TEST(EvaluateNumber, IsTheValueAlone) {
  EXPECT_DOUBLE_EQ(evaluate_number("10/4"), 2.5);
  EXPECT_DOUBLE_EQ(evaluate_number("1/0"), 0.0);
  EXPECT_DOUBLE_EQ(evaluate_number("nonsense"), 0.0);
}

QString nested_parentheses(int depth) {
  return QString(depth, u'(') + QStringLiteral("7") + QString(depth, u')');
}

QString power_chain(int carets) {
  QString s = QStringLiteral("2");
  for (int i = 0; i < carets; ++i) s += QStringLiteral("^1");
  return s;
}

// The parse stack holds 20 entries. The innermost group needs the start state, one
// entry per open parenthesis, its expression and its ")": 17 levels fit, and the
// 18th is a syntax error rather than a write past the end.
TEST(EvaluateExpressionStack, NestedParenthesesUpToTheLimit) {
  int status = -1;
  EXPECT_DOUBLE_EQ(evaluate_expression(nested_parentheses(17), status), 7.0);
  EXPECT_EQ(status, 1);
  for (int depth : {18, 19, 50, 100000}) {
    SCOPED_TRACE(depth);
    EXPECT_DOUBLE_EQ(evaluate_expression(nested_parentheses(depth), status), 0.0);
    EXPECT_EQ(status, 0);
  }
}

// A right-associative power chain keeps two entries per level on the stack.
TEST(EvaluateExpressionStack, PowerChainUpToTheLimit) {
  int status = -1;
  EXPECT_DOUBLE_EQ(evaluate_expression(power_chain(9), status), 2.0);
  EXPECT_EQ(status, 1);
  EXPECT_DOUBLE_EQ(evaluate_expression(power_chain(10), status), 0.0);
  EXPECT_EQ(status, 0);
}

// Left-associative chains are reduced as they go and never deepen the stack.
TEST(EvaluateExpressionStack, LongFlatChainsAreNotLimited) {
  QString sum = QStringLiteral("1");
  QString product = QStringLiteral("1");
  for (int i = 0; i < 999; ++i) {
    sum += QStringLiteral("+1");
    product += QStringLiteral("*1");
  }
  int status = -1;
  EXPECT_DOUBLE_EQ(evaluate_expression(sum, status), 1000.0);
  EXPECT_EQ(status, 1);
  EXPECT_DOUBLE_EQ(evaluate_expression(product, status), 1.0);
  EXPECT_EQ(status, 2);
}

TEST(EvaluateExpressionStack, DeepNestingInsideFunctionsAndMinus) {
  QString s;
  for (int i = 0; i < 1000; ++i) s += QStringLiteral("-SQRT(");
  s += QStringLiteral("4");
  s += QString(1000, u')');
  int status = -1;
  EXPECT_DOUBLE_EQ(evaluate_expression(s, status), 0.0);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace lathmere
