// A table-driven shift-reduce (SLR) parser over a fixed arithmetic grammar:
//
//   1  E -> E + T        5  T -> T / F        9  S -> - U        13 U -> func ( E )
//   2  E -> E - T        6  T -> F           10  S -> U
//   3  E -> T            7  F -> S ^ F       11  U -> number
//   4  T -> T * F        8  F -> S           12  U -> ( E )
//
// Power is right-associative and binds looser than the single unary minus, so -2^2
// is (-2)^2. The parse stack is bounded (kMaxStack entries); a push beyond it is a
// syntax error, so no input can make it grow without limit.
#include "text/expression_evaluator.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace lathmere {
namespace {

// Token kinds (their codes are part of the evaluator's contract).
enum Tok : int {
  kPlus = 0,
  kMinus = 1,
  kTimes = 2,
  kDivide = 3,
  kPower = 4,
  kColon = 5,
  kOpen = 6,
  kClose = 7,
  kNumber = 8,
  kCellRef = 9,  // never produced
  kFunction = 10,
  kEnd = 11,
  kBad = 12,
  kTokenKinds = 13,
};

// Nonterminals, numbered after the terminals so one stack entry can hold either.
enum NonTerminal : int { kE = 0, kT = 1, kF = 2, kS = 3, kU = 4, kNonTerminals = 5 };

enum Func : int { kAbs, kAtan, kTan, kCotan, kCos, kExp, kLn, kRound, kSin, kSqrt, kSqr, kTrunc, kFix };

struct FuncName {
  const char* name;
  int length;
  Func func;
};

// Matched in this order: SQRT comes before SQR so that the longer name wins.
constexpr std::array<FuncName, 13> kFunctions{{
    {"ABS", 3, kAbs},
    {"ATAN", 4, kAtan},
    {"TAN", 3, kTan},
    {"COTAN", 5, kCotan},
    {"COS", 3, kCos},
    {"EXP", 3, kExp},
    {"LN", 2, kLn},
    {"ROUND", 5, kRound},
    {"SIN", 3, kSin},
    {"SQRT", 4, kSqrt},
    {"SQR", 3, kSqr},
    {"TRUNC", 5, kTrunc},
    {"FIX", 3, kFix},
}};

constexpr double kDegreesPerRadian = 57.2957795131;
constexpr int kMaxStack = 20;
constexpr int kStates = 26;

// Action encoding: 0 error, > 0 shift to state (value - 1), < 0 reduce by rule -value,
// kAccept accept.
constexpr int kAccept = 1000;
constexpr int S(int state) { return state + 1; }
constexpr int R(int rule) { return -rule; }

// Columns in token order: + - * / ^ : ( ) num cell func end bad
// clang-format off
constexpr int kAction[kStates][kTokenKinds] = {
  /* 0 */ {0,     S(5),  0,     0,     0,     0, S(8),  0,      S(7),  0, S(9),  0,       0},
  /* 1 */ {S(10), S(11), 0,     0,     0,     0, 0,     0,      0,     0, 0,     kAccept, 0},
  /* 2 */ {R(3),  R(3),  S(12), S(13), 0,     0, 0,     R(3),   0,     0, 0,     R(3),    0},
  /* 3 */ {R(6),  R(6),  R(6),  R(6),  0,     0, 0,     R(6),   0,     0, 0,     R(6),    0},
  /* 4 */ {R(8),  R(8),  R(8),  R(8),  S(14), 0, 0,     R(8),   0,     0, 0,     R(8),    0},
  /* 5 */ {0,     0,     0,     0,     0,     0, S(8),  0,      S(7),  0, S(9),  0,       0},
  /* 6 */ {R(10), R(10), R(10), R(10), R(10), 0, 0,     R(10),  0,     0, 0,     R(10),   0},
  /* 7 */ {R(11), R(11), R(11), R(11), R(11), 0, 0,     R(11),  0,     0, 0,     R(11),   0},
  /* 8 */ {0,     S(5),  0,     0,     0,     0, S(8),  0,      S(7),  0, S(9),  0,       0},
  /* 9 */ {0,     0,     0,     0,     0,     0, S(17), 0,      0,     0, 0,     0,       0},
  /*10 */ {0,     S(5),  0,     0,     0,     0, S(8),  0,      S(7),  0, S(9),  0,       0},
  /*11 */ {0,     S(5),  0,     0,     0,     0, S(8),  0,      S(7),  0, S(9),  0,       0},
  /*12 */ {0,     S(5),  0,     0,     0,     0, S(8),  0,      S(7),  0, S(9),  0,       0},
  /*13 */ {0,     S(5),  0,     0,     0,     0, S(8),  0,      S(7),  0, S(9),  0,       0},
  /*14 */ {0,     S(5),  0,     0,     0,     0, S(8),  0,      S(7),  0, S(9),  0,       0},
  /*15 */ {R(9),  R(9),  R(9),  R(9),  R(9),  0, 0,     R(9),   0,     0, 0,     R(9),    0},
  /*16 */ {S(10), S(11), 0,     0,     0,     0, 0,     S(23),  0,     0, 0,     0,       0},
  /*17 */ {0,     S(5),  0,     0,     0,     0, S(8),  0,      S(7),  0, S(9),  0,       0},
  /*18 */ {R(1),  R(1),  S(12), S(13), 0,     0, 0,     R(1),   0,     0, 0,     R(1),    0},
  /*19 */ {R(2),  R(2),  S(12), S(13), 0,     0, 0,     R(2),   0,     0, 0,     R(2),    0},
  /*20 */ {R(4),  R(4),  R(4),  R(4),  0,     0, 0,     R(4),   0,     0, 0,     R(4),    0},
  /*21 */ {R(5),  R(5),  R(5),  R(5),  0,     0, 0,     R(5),   0,     0, 0,     R(5),    0},
  /*22 */ {R(7),  R(7),  R(7),  R(7),  0,     0, 0,     R(7),   0,     0, 0,     R(7),    0},
  /*23 */ {R(12), R(12), R(12), R(12), R(12), 0, 0,     R(12),  0,     0, 0,     R(12),   0},
  /*24 */ {S(10), S(11), 0,     0,     0,     0, 0,     S(25),  0,     0, 0,     0,       0},
  /*25 */ {R(13), R(13), R(13), R(13), R(13), 0, 0,     R(13),  0,     0, 0,     R(13),   0},
};

// Next state after a reduction, by the state uncovered and the nonterminal: E T F S U.
// -1: no transition (cannot happen for a correct table).
constexpr int kGoto[kStates][kNonTerminals] = {
  /* 0 */ {1,  2,  3,  4,  6},
  /* 1 */ {-1, -1, -1, -1, -1},
  /* 2 */ {-1, -1, -1, -1, -1},
  /* 3 */ {-1, -1, -1, -1, -1},
  /* 4 */ {-1, -1, -1, -1, -1},
  /* 5 */ {-1, -1, -1, -1, 15},
  /* 6 */ {-1, -1, -1, -1, -1},
  /* 7 */ {-1, -1, -1, -1, -1},
  /* 8 */ {16, 2,  3,  4,  6},
  /* 9 */ {-1, -1, -1, -1, -1},
  /*10 */ {-1, 18, 3,  4,  6},
  /*11 */ {-1, 19, 3,  4,  6},
  /*12 */ {-1, -1, 20, 4,  6},
  /*13 */ {-1, -1, 21, 4,  6},
  /*14 */ {-1, -1, 22, 4,  6},
  /*15 */ {-1, -1, -1, -1, -1},
  /*16 */ {-1, -1, -1, -1, -1},
  /*17 */ {24, 2,  3,  4,  6},
  /*18 */ {-1, -1, -1, -1, -1},
  /*19 */ {-1, -1, -1, -1, -1},
  /*20 */ {-1, -1, -1, -1, -1},
  /*21 */ {-1, -1, -1, -1, -1},
  /*22 */ {-1, -1, -1, -1, -1},
  /*23 */ {-1, -1, -1, -1, -1},
  /*24 */ {-1, -1, -1, -1, -1},
  /*25 */ {-1, -1, -1, -1, -1},
};
// clang-format on

struct Rule {
  NonTerminal lhs;
  int length;
};
constexpr std::array<Rule, 14> kRules{{
    {kE, 0},  // unused (rules count from 1)
    {kE, 3}, {kE, 3}, {kE, 1},           // E
    {kT, 3}, {kT, 3}, {kT, 1},           // T
    {kF, 3}, {kF, 1},                    // F
    {kS, 2}, {kS, 1},                    // S
    {kU, 1}, {kU, 3}, {kU, 4},           // U
}};

// One parser stack entry.
struct TokenRec {
  int state = 0;
  int kind = 0;  // a token kind, or kTokenKinds + nonterminal
  double value = 0.0;
  Func func = kAbs;  // for function tokens
};

class Evaluator {
 public:
  explicit Evaluator(const QString& text) : text_(text) {}

  int run(double& value);

 private:
  struct Token {
    int kind = kEnd;
    double value = 0.0;
    Func func = kAbs;
  };

  Token next_token();
  Token read_number();
  bool push(const TokenRec& entry);
  bool reduce(int rule);
  double apply_function(Func f, double x);

  QString text_;
  qsizetype pos_ = 0;
  std::array<TokenRec, kMaxStack> stack_{};
  int depth_ = 0;
  bool syntax_error_ = false;
  bool math_error_ = false;
  bool multiplicative_ = false;
};

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool is_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

Evaluator::Token Evaluator::read_number() {
  Token tok;
  std::string number;
  const qsizetype n = text_.size();
  if (text_.at(pos_) == u'.') number.push_back('0');
  bool seen_point = false;
  bool seen_digit = false;
  while (pos_ < n) {
    const char16_t c = text_.at(pos_).unicode();
    if (is_digit(c)) {
      seen_digit = true;
    } else if (c == u'.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
    number.push_back(static_cast<char>(c));
    ++pos_;
  }
  if (!seen_digit) {  // nothing but "."
    tok.kind = kBad;
    return tok;
  }
  // Exponent: a capital E, an optional sign, at most three digits.
  bool exponent_negative = false;
  long exponent = 0;
  if (pos_ < n && text_.at(pos_) == u'E') {
    number.push_back('E');
    ++pos_;
    if (pos_ < n && (text_.at(pos_) == u'+' || text_.at(pos_) == u'-')) {
      exponent_negative = text_.at(pos_) == u'-';
      number.push_back(static_cast<char>(text_.at(pos_).unicode()));
      ++pos_;
    }
    for (int i = 0; i < 3 && pos_ < n && is_digit(text_.at(pos_).unicode()); ++i) {
      exponent = exponent * 10 + (text_.at(pos_).unicode() - u'0');
      number.push_back(static_cast<char>(text_.at(pos_).unicode()));
      ++pos_;
    }
  }
  tok.kind = kNumber;
  // from_chars does not accept a leading "+" in the exponent; drop it.
  std::string conv = number;
  if (const auto e = conv.find("E+"); e != std::string::npos) conv.erase(e + 1, 1);
  double v = 0.0;
  const char* first = conv.data();
  const char* last = conv.data() + conv.size();
  const auto res = std::from_chars(first, last, v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small to represent is zero. The decimal magnitude
    // tells which: digits before the point (less leading zeros) plus the exponent.
    long magnitude = 0;
    bool leading = true;
    long zeros_after_point = 0;
    bool after_point = false;
    for (char ch : number) {
      if (ch == 'E') break;
      if (ch == '.') {
        after_point = true;
        continue;
      }
      if (leading && ch == '0') {
        if (after_point) ++zeros_after_point;
        continue;
      }
      if (leading) {
        leading = false;
        if (after_point) magnitude = -zeros_after_point;
      }
      if (!after_point) ++magnitude;
    }
    magnitude += exponent_negative ? -exponent : exponent;
    if (magnitude > 0) math_error_ = true;
    tok.value = 0.0;
  } else if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v)) {
    math_error_ = true;  // e.g. "1E" or "1E-" without exponent digits
    tok.value = 0.0;
  } else {
    tok.value = v;
  }
  return tok;
}

Evaluator::Token Evaluator::next_token() {
  Token tok;
  if (pos_ >= text_.size()) {
    tok.kind = kEnd;
    return tok;
  }
  const char16_t c = text_.at(pos_).unicode();
  if (is_digit(c) || c == u'.') return read_number();
  if (is_letter(c)) {
    for (const FuncName& f : kFunctions) {
      if (pos_ + f.length > text_.size()) continue;
      bool match = true;
      for (int i = 0; i < f.length; ++i) {
        if (text_.at(pos_ + i).unicode() != static_cast<char16_t>(f.name[i])) {
          match = false;
          break;
        }
      }
      if (match) {
        pos_ += f.length;
        tok.kind = kFunction;
        tok.func = f.func;
        return tok;
      }
    }
    tok.kind = kBad;  // not a function name: nothing consumed, the parse stops
    return tok;
  }
  switch (c) {
    case u'+': tok.kind = kPlus; break;
    case u'-': tok.kind = kMinus; break;
    case u'*': tok.kind = kTimes; multiplicative_ = true; break;
    case u'/': tok.kind = kDivide; multiplicative_ = true; break;
    case u'^': tok.kind = kPower; break;
    case u':': tok.kind = kColon; break;
    case u'(': tok.kind = kOpen; break;
    case u')': tok.kind = kClose; break;
    default: tok.kind = kBad; return tok;
  }
  ++pos_;
  return tok;
}

bool Evaluator::push(const TokenRec& entry) {
  if (depth_ >= kMaxStack) {
    syntax_error_ = true;
    return false;
  }
  stack_[static_cast<std::size_t>(depth_++)] = entry;
  return true;
}

double Evaluator::apply_function(Func f, double x) {
  switch (f) {
    case kAbs: return std::fabs(x);
    case kAtan: return std::atan(x) * kDegreesPerRadian;
    case kTan: return std::tan(x / kDegreesPerRadian);
    case kCotan: {
      if (x == 0.0) {
        math_error_ = true;
        return 0.0;
      }
      return 1.0 / std::tan(x / kDegreesPerRadian);
    }
    case kCos: return std::cos(x / kDegreesPerRadian);
    case kSin: return std::sin(x / kDegreesPerRadian);
    case kExp:
      if (x < -88.0 || x > 88.0) {
        math_error_ = true;
        return 0.0;
      }
      return std::exp(x);
    case kLn:
      if (x <= 0.0) {
        math_error_ = true;
        return 0.0;
      }
      return std::log(x);
    case kSqrt:
      if (x < 0.0) {
        math_error_ = true;
        return 0.0;
      }
      return std::sqrt(x);
    case kSqr:
      if (x < -1e18 || x > 1e18) {
        math_error_ = true;
        return 0.0;
      }
      return x * x;
    case kRound: {
      if (x < -1e9 || x > 1e9) {
        math_error_ = true;
        return 0.0;
      }
      const double lower = std::floor(x);
      const double diff = x - lower;
      if (diff < 0.5) return lower;
      if (diff > 0.5) return lower + 1.0;
      return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;  // halves to even
    }
    case kTrunc:
    case kFix:
      if (x < -1e9 || x > 1e9) {
        math_error_ = true;
        return 0.0;
      }
      return std::trunc(x);
  }
  return 0.0;
}

bool Evaluator::reduce(int rule) {
  const Rule& r = kRules[static_cast<std::size_t>(rule)];
  const TokenRec* rhs = &stack_[static_cast<std::size_t>(depth_ - r.length)];
  double v = 0.0;
  switch (rule) {
    case 1: v = rhs[0].value + rhs[2].value; break;
    case 2: v = rhs[0].value - rhs[2].value; break;
    case 4: v = rhs[0].value * rhs[2].value; break;
    case 5:
      if (rhs[2].value == 0.0) {
        math_error_ = true;
        v = 0.0;
      } else {
        v = rhs[0].value / rhs[2].value;
      }
      break;
    case 7: {
      const double base = rhs[0].value;
      const double exponent = rhs[2].value;
      if (base <= 0.0) {
        math_error_ = true;
        v = 0.0;
        break;
      }
      const double t = exponent * std::log(base);
      if (!(t >= -88.0 && t <= 88.0)) {
        math_error_ = true;
        v = 0.0;
        break;
      }
      v = std::exp(t);
      break;
    }
    case 9: v = -rhs[1].value; break;
    case 12: v = rhs[1].value; break;
    case 13: v = apply_function(rhs[0].func, rhs[2].value); break;
    default: v = rhs[0].value; break;  // unit rules pass the value on
  }
  depth_ -= r.length;
  const int uncovered = stack_[static_cast<std::size_t>(depth_ - 1)].state;
  const int next = kGoto[uncovered][r.lhs];
  if (next < 0) {
    syntax_error_ = true;
    return false;
  }
  TokenRec entry;
  entry.state = next;
  entry.kind = static_cast<int>(kTokenKinds) + static_cast<int>(r.lhs);
  entry.value = v;
  return push(entry);
}

int Evaluator::run(double& value) {
  value = 0.0;
  // Preparation: blanks removed, an empty text reported, decimal commas accepted.
  if (text_.contains(u' ')) text_.remove(u' ');
  if (text_.isEmpty()) return kEvalEmpty;
  if (text_.contains(u',')) text_.replace(u',', u'.');

  TokenRec start;
  start.state = 0;
  push(start);
  Token tok = next_token();
  for (;;) {
    const int state = stack_[static_cast<std::size_t>(depth_ - 1)].state;
    const int action = kAction[state][tok.kind];
    if (action == kAccept) break;
    if (action == 0) {
      syntax_error_ = true;
      break;
    }
    if (action > 0) {
      TokenRec entry;
      entry.state = action - 1;
      entry.kind = tok.kind;
      entry.value = tok.value;
      entry.func = tok.func;
      if (!push(entry)) break;
      tok = next_token();
    } else if (!reduce(-action)) {
      break;
    }
  }

  if (syntax_error_) return kEvalSyntaxError;
  int status = multiplicative_ ? kEvalValidMultiplicative : kEvalValid;
  if (math_error_) return status + kEvalMathError;
  value = stack_[static_cast<std::size_t>(depth_ - 1)].value;
  return status;
}

}  // namespace

double evaluate_expression(const QString& text, int& status) {
  double value = 0.0;
  try {
    Evaluator evaluator(text);
    status = evaluator.run(value);
  } catch (...) {  // only an allocation failure can get here
    status = kEvalSyntaxError;
    value = 0.0;
  }
  return value;
}

double evaluate_number(const QString& text) {
  int status = 0;
  return evaluate_expression(text, status);
}

}  // namespace lathmere
