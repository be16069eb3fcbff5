// Arithmetic expressions such as 10/4, 2*(3+4), SQRT(2) or 1,5 turned into a value.
#pragma once

#include <QString>

namespace lathmere {

enum EvalStatus : int {
  kEvalSyntaxError = 0,
  kEvalValid = 1,
  kEvalValidMultiplicative = 2,  // the text contains "*" or "/"
  kEvalMathError = 4,            // added to 1 or 2
  kEvalEmpty = 9,
};

// Never throws. On any failure the value is 0 and status tells why.
double evaluate_expression(const QString& text, int& status);
double evaluate_number(const QString& text);

}  // namespace lathmere
