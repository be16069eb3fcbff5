/*
 * Tests the string functions that edit one NC line: reading and replacing an address value,
 * formatting numbers, offset, scale and conditional change, removing words, stripping and adding
 * blanks, and rotating X/Y and I/J pairs. It also covers comment handling with settable
 * delimiters, and apply_selection_operation, which runs the operation named in a param_rec over a
 * range of lines. Most tests are tables of address, values, input line and expected line.
 */
#include "editor/line_functions.h"

#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

namespace lathmere {
namespace {

// Short helper that builds a QString from a Latin-1 literal.
QString L(const char* s) { return QString::fromLatin1(s); }

TEST(GetValue, ValuesAndNotFound) {
  // The address matches regardless of case and may have several letters; blanks go first, the
  // comment is skipped, and the text after the address is evaluated, so X10/4 gives 2.5; no
  // address, no number or an empty input gives kValueNotFound.
  struct Case {
    const char* address;
    const char* line;
    double value;
  } cases[] = {
      {"X", "G01X10/4", 2.5},
      {"x", "G01 X-12.5 Y3", -12.5},
      {"X", "G01 X 5 Y2", 5},          // blanks removed first
      {"X", "G01X5(X7)", 5},           // the comment does not count
      {"G", "G01X5", 1},
      {"X", "G01X5.5Y2", 5.5},
      {"Z", "G01X1.", kValueNotFound},
      {"X", "G01X(5)", kValueNotFound},  // no number after the address
      {"", "G01X1", kValueNotFound},
      {"X", "", kValueNotFound},
      {"XY", "G01XY7", 7},             // the whole address
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(GetValue_S(L(c.address), L(c.line)), c.value) << c.address << " " << c.line;
}

TEST(FormatNumber, FourDecimalsTrimmed) {
  // FormatNumber rounds to four decimals and drops trailing zeros but keeps one digit after the
  // point, so 1.23456 becomes 1.2346; values that round to zero, negative ones included, print as
  // 0.0.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {10, "10.0"},     {100.25, "100.25"}, {12, "12.0"},     {10.5, "10.5"},
      {0.1234, "0.1234"}, {-3.25, "-3.25"}, {0, "0.0"},       {1.23456, "1.2346"},
      {0.00004, "0.0"}, {-0.00001, "0.0"},  {-1e-16, "0.0"},  {123456.5, "123456.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.value), L(c.text)) << c.value;
}

TEST(FormatGeneral, PlainDecimalForNcValues) {
  // format_general prints the plain decimal without a trailing point: 0.1 + 0.2 shows as 0.3, 1e-5
  // as 0.00001 and -0.0 as 0, while 1e22 uses exponent form.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {12, "12"},
      {2.5, "2.5"},
      {0.1 + 0.2, "0.3"},
      {0.0001, "0.0001"},
      {1e15, "1000000000000000"},
      {123456789012345.0, "123456789012345"},
      {-987654.321, "-987654.321"},
      {1e-5, "0.00001"},
      {-2.5e-6, "-0.0000025"},
      {0, "0"},
      {-0.0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_general(c.value), L(c.text)) << c.value;
  EXPECT_TRUE(format_general(1e22).contains(QLatin1Char('e')));
}

TEST(ReplaceValue, FirstLetterOfAddress) {
  // The value is written after the first letter of the address in FormatNumber style, replacing
  // the number there; a missing letter leaves the line as it is, a bare X gets the value, and the
  // comment is untouched.
  struct Case {
    const char* address;
    double value;
    const char* line;
    const char* result;
  } cases[] = {
      {"X", 2, "G01X10.5Y3", "G01X2.0Y3"},
      {"Z", 2, "G01X10.5Y3", "G01X10.5Y3"},
      {"X", 2, "G01X", "G01X2.0"},
      {"XY", 2, "G01X10Y3", "G01X2.0Y3"},
      {"X", -0.5, "X1(X9)", "X-0.5(X9)"},
      {"", 2, "G01X1", "G01X1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceValue_S(L(c.address), c.value, L(c.line)), L(c.result)) << c.line;
}

TEST(OffsetScale, Cases) {
  // Offset adds and scale multiplies, then the result is rounded to four decimals, so 0.33333 × 3
  // gives 1., and a whole result is printed with a trailing point, so 10 - 10 gives 0.; a zero
  // value, a missing address, a bare address under scale or a number that is an expression leave
  // the line, and a leading comment moves to the end.
  struct Case {
    bool scale;
    const char* address;
    double value;
    const char* line;
    const char* result;
  } cases[] = {
      {false, "X", 1.5, "G01X10.Y3(A)", "G01X11.5Y3(A)"},
      {false, "Z", 1, "G01X10.", "G01X10."},
      {false, "X", 0, "G01X10.", "G01X10."},
      {false, "X", 1, "G01X", "G01X1."},
      {false, "X", -10, "G01X10.", "G01X0."},
      {false, "X", 0.1, "X0.2", "X0.3"},
      {false, "X", 1, "(X5)G01X2", "G01X3.(X5)"},
      {false, "X", 1, "G01X10/4", "G01X10/4"},  // not a plain number: left alone
      {false, "X", 1, "G01(X5)", "G01(X5)"},    // only in the comment
      {false, "", 1, "G01X5", "G01X5"},
      {true, "X", 2, "G01X10.25Y3", "G01X20.5Y3"},
      {true, "X", 0, "G01X10.25", "G01X10.25"},
      {true, "X", 2, "G01X0Y3", "G01X0Y3"},
      {true, "X", 2, "G01XY3", "G01XY3"},
      {true, "X", 3, "X0.33333", "X1."},          // rounded to four decimals first
      {true, "X", 1.0 / 3, "X1.", "X0.3333"},
      {true, "Y", -1, "X1Y2.5(B)", "X1Y-2.5(B)"},
  };
  for (const Case& c : cases) {
    const QString got = c.scale ? Scale_S(L(c.address), c.value, L(c.line))
                                : Offset_S(L(c.address), c.value, L(c.line));
    EXPECT_EQ(got, L(c.result)) << (c.scale ? "scale " : "offset ") << c.line;
  }
}

TEST(ChangeV, StylesAndModes) {
  // num_format packs two choices: the last two digits pick the mode, and the hundreds digit picks
  // 1 to 4 implied decimals, 9 for none, or 0 for a plain number. Mode 0 replaces on equal, 2 on
  // less, 3 on greater; 1 replaced X3 though old_value was 0, and 5 rewrites the present value, so
  // 405 turns 1.5 into 1.5 × 10^4 = 15000 and 105 rounds -12.6 to -13.
  struct Case {
    const char* address;
    double old_value, new_value;
    int num_format;
    const char* line;
    const char* result;
  } cases[] = {
      {"T", 5, 7, 0, "T5M6", "T7.M6"},              // mode 0: equal
      {"T", 4, 7, 0, "T5M6", "T5M6"},
      {"X", 10, 2.5, 0, "X10/1", "X2.5"},           // the number is evaluated
      {"X", 5, 9, 2, "X3", "X9."},                  // mode 2: less
      {"X", 5, 9, 2, "X6", "X6"},
      {"X", 5, 9, 3, "X6", "X9."},                  // mode 3: greater
      {"X", 5, 9, 3, "X3", "X3"},
      {"X", 0, 1.5, 301, "G01X0Y2", "G01X1500Y2"},  // 3 decimals, mode 1
      {"T", 5, 12, 900, "T5M6", "T12M6"},           // 0 decimals, mode 0
      {"X", 0, 0, 405, "X1.5", "X15000"},           // 4 decimals, mode 5
      {"X", 0, 0, 205, "X10/4", "X250"},            // 2 decimals, mode 5
      {"X", 0, 0, 105, "X-1.26", "X-13"},           // 1 decimal, mode 5
      {"X", 0, 0, 5, "X2.50", "X2.5"},              // general, mode 5
      {"X", 0, 9, 1, "G01(X5)X3", "G01X9.(X5)"},    // comment detached
      {"X", 0, 9, 4, "G01(X5)X3", "G01(X9.)X3"},    // mode 4 searches the comment too
      {"X", 0, 9, 1, "X1(A)(B)", "X1(A)(B)"},       // a second comment: left alone
      {"X", 0, 9, 1, "G01X5)", "G01X9.)"},          // a stray end delimiter is no comment
      {"X", 0, 9, 7, "X0", "X0"},                   // unknown mode
      {"X", 0, 9, 450, "X0", "X0"},
      {"X", 0, 9, -1, "X0", "X0"},
      {"Z", 0, 9, 1, "X0", "X0"},
      {"TL", 1, 2, 1, "TL1M6", "TL2.M6"},           // the whole address
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChangeV_S(L(c.address), c.old_value, c.new_value, c.num_format, L(c.line)),
              L(c.result))
        << c.num_format << " " << c.line;
}

TEST(Remove, WordsAndComment) {
  // The word, its number and the blank after it go; '(' removes the comment, and an absent or
  // empty address leaves the line.
  struct Case {
    const char* address;
    const char* line;
    const char* result;
  } cases[] = {
      {"X", "G01 X10 Y5", "G01 Y5"},
      {"(", "G01X1(CUT)", "G01X1"},
      {"Z", "G01 X10(A)", "G01 X10(A)"},
      {"X", "G01X10Y5", "G01Y5"},  // the G01 before the word stays whole
      {"X", "X10 Y5 (A)", "Y5 (A)"},
      {"G", "G01", ""},
      {"", "G01", "G01"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Remove_S(L(c.address), L(c.line)), L(c.result)) << c.address << " " << c.line;
}

TEST(Spaces, StripAndAdd) {
  // StripSpaces_S removes blanks outside the comment, keeps those inside, and ends a non-empty
  // result with CR LF; AddSpaces_S puts a blank before each address and moves the comment to the
  // end.
  EXPECT_EQ(StripSpaces_S(QString()), QString());
  EXPECT_EQ(StripSpaces_S(L("G01 X5 Y6 (MY COMMENT)")), L("G01X5Y6(MY COMMENT)\r\n"));
  EXPECT_EQ(StripSpaces_S(L("G01 X5")), L("G01X5\r\n"));
  EXPECT_EQ(StripSpaces_S(L("\r\n")), L("\r\n"));
  EXPECT_EQ(StripSpaces_S(L(" (A) ")), L("(A)\r\n"));
  EXPECT_EQ(AddSpaces_S(L("G01X10.Y5.")), L("G01 X10. Y5."));
  EXPECT_EQ(AddSpaces_S(L("G01X1(T1X2)Y2")), L("G01 X1 Y2(T1X2)"));
}

TEST(Rotate, Cases) {
  // X/Y and I/J pairs turn about the origin and are written with FormatNumber, a missing partner
  // counting as 0 and being added; coordinates beyond 200000 give 0,0, and 45° on X10 gives 10 ×
  // cos 45° = 7.0711 for both.
  struct Case {
    double angle;
    const char* line;
    const char* result;
  } cases[] = {
      {90, "G01X10.Y0", "G01X0.0Y10.0"},
      {90, "X10.", "X0.0Y10.0"},
      {90, "G02I5.J0", "G02I0.0J5.0X0.0Y0.0"},
      {90, "G01X250000.Y10.", "G01X0.0Y0.0"},  // beyond 200000: 0,0
      {90, "G01X10.Y-250000.", "G01X0.0Y0.0"},
      {90, "X200000.Y0", "X0.0Y200000.0"},     // at the limit: rotated
      {90, "G01Z5.", "G01Z5."},
      {180, "X10.Y5.(PT)", "X-10.0Y-5.0(PT)"},
      {45, "X10.Y0", "X7.0711Y7.0711"},
      {-90, "X0Y10.", "X10.0Y0.0"},
      {90, "G03X0Y10.I-10.J0", "G03X-10.0Y0.0I0.0J-10.0"},
      {90, "", ""},
      // Letters of other words, or without a number, give nothing to rotate: the line
      // stays whole instead of receiving -9999.9999 values.
      {90, "IF[#1GT5]GOTO10", "IF[#1GT5]GOTO10"},
      {90, "WHILE[#1LT5]DO1", "WHILE[#1LT5]DO1"},
      {90, "G01 X Y5.", "G01 X Y5."},
      {90, "G01 X10. Y0 (PT)", "G01 X0.0 Y10.0 (PT)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rotate_S(c.angle, L(c.line)), L(c.result)) << c.angle << " " << c.line;
}

TEST(Comments, HasAddressGetAndStrip) {
  // HasAddress_S ignores case and the comment; GetComment_S runs from the start delimiter to the
  // end one, and gives nothing when the end comes first.
  EXPECT_TRUE(HasAddress_S(L("x"), L("G01X5")));
  EXPECT_FALSE(HasAddress_S(L("X"), L("G01(X5)")));
  EXPECT_FALSE(HasAddress_S(QString(), L("X")));
  EXPECT_FALSE(HasAddress_S(L("Z"), L("G01")));
  EXPECT_EQ(GetComment_S(L("G01(A)X5")), L("(A)"));
  EXPECT_EQ(StripComment_S(L("G01(A)X5")), L("G01X5"));
  EXPECT_EQ(GetComment_S(L("X5)(A)")), QString());  // end before start: none
  EXPECT_EQ(GetComment_S(L("G01")), QString());
  EXPECT_EQ(Front_S(L("/"), L("G01")), L("/G01"));
  EXPECT_EQ(Rear_S(L("M01"), L("G01")), L("G01M01"));
}

TEST(Comments, DelimitersKeepTheLastSetting) {
  // update keeps the previous delimiter for each empty argument; with ')' still the end, ';REST'
  // runs to the line end and ';A)' stops at the ')'.
  CommentDelimiters d;
  d.update(L(";"), QString());  // an empty end keeps ")"
  EXPECT_EQ(d.start, L(";"));
  EXPECT_EQ(d.end, L(")"));
  EXPECT_EQ(GetComment_S(L("G01;REST"), d), L(";REST"));
  EXPECT_EQ(StripComment_S(L("G01;A)X5"), d), L("G01X5"));
  d.update(QString(), QString());
  EXPECT_EQ(d.start, L(";"));
  EXPECT_EQ(Remove_S(L(";"), L("G01 ;NOTE"), d), L("G01 "));
}

TEST(SelectionOperation, AppliesToTheRangeOnly) {
  QStringList lines{"G00X0.", "G01X10.", "G01Y5.", "G01X20.", "M30"};
  param_rec op;
  op.operation = kOpOffset;
  op.address = L("X");
  op.value1 = 1;
  // Lines count from 1, so 2 to 4 covers the second to fourth; the Y line has no X and does not
  // count as changed, and reselect is set here though the one-line ranges below never set it.
  const SelectionResult r = apply_selection_operation(lines, 2, 4, op);
  EXPECT_EQ(lines, (QStringList{"G00X0.", "G01X11.", "G01Y5.", "G01X21.", "M30"}));
  EXPECT_EQ(r.changed, 2);
  EXPECT_TRUE(r.reselect);
}

TEST(SelectionOperation, EveryOperationCode) {
  struct Case {
    int op;
    const char* address;
    double v1, v2;
    int nf;
    const char* line;
    const char* result;
  } cases[] = {
      {kOpFront, "/", 0, 0, 0, "G01X1", "/G01X1"},
      {kOpRemove, "X", 0, 0, 0, "G01 X1 Y2", "G01 Y2"},
      {kOpRear, "M01", 0, 0, 0, "G01X1", "G01X1M01"},
      {kOpStripSpaces, "", 0, 0, 0, "G01 X1", "G01X1"},  // no line break kept in a line
      {kOpAddSpaces, "", 0, 0, 0, "G01X1Y2", "G01 X1 Y2"},
      {kOpStripComment, "", 0, 0, 0, "G01X1(A)", "G01X1"},
      {kOpChangeV, "T", 5, 7, 0, "T5M6", "T7.M6"},
      {kOpOffset, "X", 1, 0, 0, "X1.", "X2."},
      {kOpScale, "X", 2, 0, 0, "X1.5", "X3."},
      {kOpReplaceValue, "X", 4, 0, 0, "X1.", "X4.0"},
      {kOpRotate, "", 90, 0, 0, "X10.Y0", "X0.0Y10.0"},
      {kOpNone, "X", 1, 0, 0, "X1.", "X1."},
  };
  for (const Case& c : cases) {
    param_rec op;
    op.operation = c.op;
    op.address = L(c.address);
    op.value1 = c.v1;
    op.value2 = c.v2;
    op.num_format = c.nf;
    QStringList lines{L(c.line)};
    // Each operation code runs on a one-line range; kOpNone leaves the line as it was.
    const SelectionResult r = apply_selection_operation(lines, 1, 1, op);
    EXPECT_EQ(lines[0], L(c.result)) << c.op;
    EXPECT_FALSE(r.reselect);
  }
}

TEST(SelectionOperation, RangeLimitedToTheLines) {
  QStringList lines{"X1.", "X2."};
  param_rec op;
  op.operation = kOpFront;
  op.address = L("/");
  // Start 0 and end 99 are clipped to the two lines present, and an empty list changes nothing.
  apply_selection_operation(lines, 0, 99, op);
  EXPECT_EQ(lines, (QStringList{"/X1.", "/X2."}));
  QStringList empty;
  EXPECT_EQ(apply_selection_operation(empty, 1, 1, op).changed, 0);
}

}  // namespace
}  // namespace lathmere
