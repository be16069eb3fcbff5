/*
 * Checks the word helpers for NC text by feeding tables of input lines through each function and
 * comparing the results with the expected text. The tables cover blanks between words, cutting out
 * a comment found by configurable delimiters, and splitting off or removing an address word.
 */
#include "editor/nc_words.h"

#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

namespace lathmere {
namespace {

// A blank goes between a number and the capital letter after it, so "X5.Y-2." becomes "X5. Y-2.".
// Text inside parentheses, small letters and symbols such as "#" or "=" get no blank.
TEST(WordSpacing, BlankAfterNumberBeforeCapital) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"N10G01X5.Y-2.F100", "N10 G01 X5. Y-2. F100"},
      {"G01X10.Y5.", "G01 X10. Y5."},
      {"N10 G01 X5", "N10 G01 X5"},              // already spaced: unchanged
      {"G01(T1X2)X5", "G01(T1X2)X5"},            // nothing added inside parentheses
      {"G01(T1)X5Y6", "G01(T1)X5 Y6"},           // protection ends at ")"
      {"g01x5y6", "g01x5y6"},                    // small letters are no words
      {"#1=#2+1", "#1=#2+1"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(add_word_spaces(QLatin1String(c.in)), QLatin1String(c.out)) << c.in;
  // remove_all_spaces drops leading, trailing and doubled blanks alike, so " N10 G01  X5 "
  // collapses to "N10G01X5".
  EXPECT_EQ(remove_all_spaces(QStringLiteral(" N10 G01  X5 ")), QStringLiteral("N10G01X5"));
}

// Each row checks both functions on one line. The comment runs from the first start delimiter up
// to and including the next end delimiter, or to the end of the line when none follows. The
// stripped line has that one comment cut out, or loses everything from the start delimiter on when
// the end delimiter is empty. An empty start delimiter finds nothing.
TEST(Comments, ExtractAndStripByDelimiters) {
  struct Case {
    const char* line;
    const char* start;
    const char* end;
    const char* comment;
    const char* stripped;
  } cases[] = {
      {"G01X5(CUT)", "(", ")", "(CUT)", "G01X5"},
      {"G01(A)X5(B)", "(", ")", "(A)", "G01X5(B)"},
      {"G01X5(OPEN", "(", ")", "(OPEN", "G01X5"},
      {"G01X5", "(", ")", "", "G01X5"},
      // An end delimiter before the start: no comment at all.
      {"X5)(A)", "(", ")", "", "X5)(A)"},
      // Without an end delimiter the comment is cut to the end of the line, while the
      // extracted comment still ends at ")".
      {"G01(A)X5", "(", "", "(A)", "G01"},
      {"G01 ;REST", ";", "", ";REST", "G01 "},
      {"G01(A)", "", ")", "", "G01(A)"},
  };
  for (const Case& c : cases) {
    const QString line = QLatin1String(c.line), s = QLatin1String(c.start), e = QLatin1String(c.end);
    EXPECT_EQ(extract_comment(line, s, e), QLatin1String(c.comment)) << c.line;
    EXPECT_EQ(strip_comment(line, s, e), QLatin1String(c.stripped)) << c.line;
  }
}

// split_n_word takes a leading N and the digits, dots and slashes after it as the number, skips
// the blanks that follow and returns the rest. A line with its N elsewhere stays whole, and "NEXT"
// loses only its N.
TEST(SequenceWord, SplitNWord) {
  struct Case {
    const char* line;
    const char* number;
    const char* rest;
  } cases[] = {
      {"N10G01", "10", "G01"},
      {"N10   G01 X5", "10", "G01 X5"},
      {"N", "", ""},
      {"NEXT", "", "EXT"},
      {"G01N10", "", "G01N10"},
      {"N1.5/2G0", "1.5/2", "G0"},
  };
  for (const Case& c : cases) {
    const NWord w = split_n_word(QLatin1String(c.line));
    EXPECT_EQ(w.number, QLatin1String(c.number)) << c.line;
    EXPECT_EQ(w.rest, QLatin1String(c.rest)) << c.line;
  }
}

// Removing the N word also moves the first comment to the end of the line. The blanks around the
// comment stay, so "N40 G01 (N7) X5" gives "G01  X5(N7)" with two blanks. Trailing blanks are
// dropped, and a letter that is not present changes nothing.
TEST(SequenceWord, RemoveAddressWordKeepsCommentAtEnd) {
  const QString s = QStringLiteral("("), e = QStringLiteral(")");
  EXPECT_EQ(remove_address_word(QLatin1Char('N'), QStringLiteral("N40 G01 X5 "), s, e),
            QStringLiteral("G01 X5"));
  EXPECT_EQ(remove_address_word(QLatin1Char('N'), QStringLiteral("N40 G01 (N7) X5"), s, e),
            QStringLiteral("G01  X5(N7)"));
  EXPECT_EQ(remove_address_word(QLatin1Char('Z'), QStringLiteral("G01 X5"), s, e),
            QStringLiteral("G01 X5"));
}

}  // namespace
}  // namespace lathmere
