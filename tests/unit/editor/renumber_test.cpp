/*
 * Checks renumber_lines, which rewrites a list of program lines in place with fresh N words. It
 * reports whether anything changed and how many lines it numbered. Fixture programs are compared
 * line by line with expected files, then renumbered again to show the output is stable. Single
 * lines cover program numbers, macro statements, comments, block delete and the limits on start
 * and increment. Options come from the local helper or from a machine settings record through
 * renumber_options.
 */
#include "editor/renumber.h"

#include "settings/machine_settings.h"

#include <QFile>
#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

namespace lathmere {
namespace {

// Reads a fixture as Latin-1 from the folder named by EDITOR_FIXTURES_DIR and splits it into
// lines. A missing file is recorded as a failure and gives an empty list.
QStringList read_fixture(const char* name) {
  QFile f(QStringLiteral(EDITOR_FIXTURES_DIR "/") + QLatin1String(name));
  if (!f.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "missing fixture " << name;
    return {};
  }
  QString text = QString::fromLatin1(f.readAll());
  text.remove(QLatin1Char('\r'));
  // Removing CR makes both break styles split alike. Dropping one final newline keeps a trailing
  // empty line out of the list.
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text.split(QLatin1Char('\n'));
}

// Builds options with parentheses as the comment delimiters; existing_only defaults to off.
RenumberOptions options(int start, int step, bool add_spaces, bool include_comments,
                        bool existing_only = false) {
  RenumberOptions o;
  o.RenumberStart = start;
  o.RenumberIncrement = step;
  o.AddSpaces = add_spaces;
  o.IncludeComments = include_comments;
  o.ExistingOnly = existing_only;
  o.StartCommentChar = QStringLiteral("(");
  o.EndCommentChar = QStringLiteral(")");
  return o;
}

void expect_lines(const QStringList& got, const QStringList& want) {
  // The ASSERT on size stops the loop from indexing past the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (int i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], want[i]) << "line " << (i + 1);
}

struct ProgramCase {
  const char* name;
  const char* input;
  const char* expected;
  RenumberOptions options;
};

class RenumberProgram : public ::testing::TestWithParam<ProgramCase> {};

// Each fixture must change, match its expected file, and stay the same when renumbered again with
// the same options.
TEST_P(RenumberProgram, LineByLine) {
  const ProgramCase& c = GetParam();
  QStringList lines = read_fixture(c.input);
  const RenumberResult r = renumber_lines(lines, c.options);
  EXPECT_TRUE(r.changed);
  expect_lines(lines, read_fixture(c.expected));
  // Renumbering the result again gives the same text.
  QStringList again = lines;
  renumber_lines(again, c.options);
  expect_lines(again, lines);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RenumberProgram,
    ::testing::Values(
        ProgramCase{"MillCompact", "mill.nc", "mill.renumbered.nc", options(10, 10, false, false)},
        ProgramCase{"MillSpacedWithComments", "mill.nc", "mill.renumbered-spaced.nc",
                    options(10, 10, true, true)},
        ProgramCase{"LatheBlockDelete", "lathe.nc", "lathe.renumbered.nc",
                    options(10, 10, true, false)},
        ProgramCase{"MacroLines", "macro.nc", "macro.renumbered.nc",
                    options(10, 10, false, false)}),
    [](const ::testing::TestParamInfo<ProgramCase>& p) { return std::string(p.param.name); });

TEST(Renumber, ExampleProgram) {
  QStringList lines{"G90 G54", "N5 G00 X0 Y0 (APPROACH)", "M30"};
  const RenumberResult r = renumber_lines(lines, options(10, 10, false, true));
  expect_lines(lines, {"N10G90G54", "N20G00X0Y0(APPROACH)", "N30M30"});
  EXPECT_EQ(r.numbered, 3);
  QStringList spaced{"G90 G54"};
  renumber_lines(spaced, options(10, 10, true, true));
  EXPECT_EQ(spaced[0], QStringLiteral("N10 G90 G54"));
}

// Some rows stay untouched: program numbers with O or ":", "%", "$" lines, IF statements, NB words
// and blank lines. Lines with a comment lose their N unless comments are included. With
// existing_only, lines without an N keep their blanks. NEXT and END get a new N in front of their
// own, and "/" stays ahead of it. An increment of 0 removes the N word but still compacts the
// line.
TEST(Renumber, SingleLineRules) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
    RenumberOptions o;
  } cases[] = {
      {"increment 0 removes the number", "N10G01", "G01", options(10, 0, false, false)},
      {"increment 0, no number", "G01 X5", "G01X5", options(10, 0, false, false)},
      {"program number", "O1234", "O1234", options(10, 10, false, false)},
      {"tape mark", "%", "%", options(10, 10, false, false)},
      {"colon program number", ":1234", ":1234", options(10, 10, false, false)},
      {"dollar line", "$PART", "$PART", options(10, 10, false, false)},
      {"IF line", "IF[#1GT5]GOTO10", "IF[#1GT5]GOTO10", options(10, 10, false, false)},
      {"NB line", "NB10", "NB10", options(10, 10, false, false)},
      {"comment loses N", "N40 G01 X5 (FINISH)", "G01 X5(FINISH)", options(10, 10, false, false)},
      {"comment only", "(FINISH)", "(FINISH)", options(10, 10, false, false)},
      {"comment only, included", "(FINISH)", "N10(FINISH)", options(10, 10, false, true)},
      {"existing only keeps blanks", "  G01  X5", "  G01  X5", options(10, 10, false, false, true)},
      {"existing only numbers N lines", "N7 G01  X5", "N10G01X5", options(10, 10, false, false, true)},
      {"existing only, comment", "N7 X5 (A)", "N7 X5 (A)", options(10, 10, false, false, true)},
      {"existing only, comment, step 0", "N7 X5 (A)", "X5(A)", options(10, 0, false, false, true)},
      {"NEXT keeps its N", "NEXT", "N10NEXT", options(10, 10, false, false)},
      {"END keeps its N", "END1", "N10END1", options(10, 10, false, false)},
      {"numbered END", "N5 END2", "N10END2", options(10, 10, false, false)},
      {"leading blanks", "   G01", "N10G01", options(10, 10, false, false)},
      {"blank line", "   ", "   ", options(10, 10, false, false)},
      {"block delete", "/G01X5", "/N10G01X5", options(10, 10, false, false)},
      {"block delete numbered", "/N20G01X5", "/N10G01X5", options(10, 10, false, false)},
      {"block delete spaced", "/ N20 G01 X5", "/N10 G01 X5", options(10, 10, true, false)},
      {"block delete NEXT", "/NEXT", "/N10NEXT", options(10, 10, false, false)},
      {"block delete step 0", "/N20G01", "/G01", options(10, 0, false, false)},
      {"one blank before comment", "N5 X1   (A)", "N10 X1 (A)", options(10, 10, true, true)},
  };
  for (const Case& c : cases) {
    QStringList lines{QLatin1String(c.in)};
    renumber_lines(lines, c.o);
    EXPECT_EQ(lines[0], QLatin1String(c.out)) << c.name;
  }
}

// With no start delimiter nothing counts as a comment. Blanks inside parentheses are removed as
// well, and a comment-only line gets a number.
TEST(Renumber, NoCommentDelimiterNumbersEverything) {
  RenumberOptions o = options(10, 10, false, false);
  o.StartCommentChar.clear();
  QStringList lines{"X1 (A B)", "(C)"};
  renumber_lines(lines, o);
  expect_lines(lines, {"N10X1(AB)", "N20(C)"});
}

// An empty end delimiter behaves as ")", so the comment is still found and moved to the end. The
// two blanks that surrounded it stay.
TEST(Renumber, EmptyEndDelimiterMeansParenthesis) {
  RenumberOptions o = options(10, 10, false, false);
  o.EndCommentChar.clear();
  QStringList lines{"N5 X1 (A) Y2"};
  renumber_lines(lines, o);
  EXPECT_EQ(lines[0], QStringLiteral("X1  Y2(A)"));
}

// Only the second line is checked, since it shows both start and increment. 5000 is held to 1000,
// giving 1010, and -3 becomes 0, giving 10. 500 is held to 100, giving 110, and -1 becomes 5,
// giving 15.
TEST(Renumber, StartAndIncrementLimits) {
  struct Case {
    int start, step;
    const char* second;
  } cases[] = {
      {5000, 10, "N1010G01"},  // start at most 1000
      {-3, 10, "N10G01"},      // negative start is 0
      {10, 500, "N110G01"},    // increment at most 100
      {10, -1, "N15G01"},      // negative increment is 5
  };
  for (const Case& c : cases) {
    QStringList lines{"G00", "G01"};
    renumber_lines(lines, options(c.start, c.step, false, false));
    EXPECT_EQ(lines[1], QLatin1String(c.second)) << c.start << "/" << c.step;
  }
}

// When every line is skipped, changed stays false and the count stays 0.
TEST(Renumber, UnchangedProgramIsNotModified) {
  QStringList lines{"%", "O100", "(ONLY COMMENTS)", ""};
  const RenumberResult r = renumber_lines(lines, options(10, 10, false, false));
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(r.numbered, 0);
}

// With AddSpaces off and comments included, no numbered line may have a blank before its first
// "(".
TEST(Renumber, CompactOutputHasNoBlanksOutsideComments) {
  QStringList lines = read_fixture("mill.nc");
  const QStringList before = lines;
  renumber_lines(lines, options(1, 1, false, true));
  for (int i = 0; i < lines.size(); ++i) {
    if (!lines[i].startsWith(QLatin1Char('N'))) continue;
    QString code = lines[i];
    const int p = int(code.indexOf(QLatin1Char('(')));
    if (p >= 0) code.truncate(p);
    EXPECT_FALSE(code.contains(QLatin1Char(' '))) << lines[i].toStdString();
  }
}

// renumber_options carries start, increment, spacing and the start delimiter over from the record.
// Numbering therefore starts at 100 and steps by 2, with blanks between words.
TEST(Renumber, OptionsFromMachineRecord) {
  MachineSettingsRecord m;
  m.RenumberStart = 100;
  m.RenumberIncrement = 2;
  m.AddSpaces = true;
  m.StartCommentChar = QStringLiteral("(");
  const RenumberOptions o = renumber_options(m);
  QStringList lines{"G01X1", "G02X2"};
  renumber_lines(lines, o);
  expect_lines(lines, {"N100 G01 X1", "N102 G02 X2"});
}

}  // namespace
}  // namespace lathmere
