/*
 * Checks the arithmetic that lays program text out on a printed page. compute_print_layout turns a
 * column count and a page size into font, line height, margin and column width. plan_print_pages
 * then places each source line on a page, column and line number using that layout.
 * find_print_title and print_page_header supply the optional title and the header text.
 */
#include "editor/print_layout.h"

#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

namespace lathmere {
namespace {

// A Letter page at 600 dpi: 5100 x 6600 pixels, 215.9 mm wide.
PrintLayout letter(int columns, int margin = 0) {
  // The last argument adds that many line heights to the two-line left margin, as
  // MarginSeparatorsAndColumns shows with 275 pixels.
  return compute_print_layout(columns, 5100, 6600, 215.9, margin);
}

// Worked for one column: 11 * 600 / 72 * 1.1 = 100.833 pixels per line. The margin is 2 * 100.833,
// rounded to 202, and 6600 / 100.833 - 4 = 61.45 is kept as 61 lines. The column is 5100 - 202 =
// 4898 wide. With two columns the width is (5100 - 183) / 2 = 2458 after the half is dropped.
TEST(PrintLayout, NumbersByColumnCount) {
  struct Case {
    int columns;
    int font_size;
    double line_height;
    int left_margin;
    int lines_per_page;
    int column_width;
  } cases[] = {
      // line height = font * 600 / 72 * 1.1; margin = 2 * line height; lines = 6600 / lh - 4
      {1, 11, 100.8333, 202, 61, 4898},
      {2, 10, 91.6667, 183, 68, 2458},
      {3, 8, 73.3333, 147, 86, 1651},
      {4, 6, 55.0, 110, 116, 1247},
  };
  for (const Case& c : cases) {
    const PrintLayout l = letter(c.columns);
    EXPECT_NEAR(l.dpi, 600.0, 1e-9);
    EXPECT_EQ(l.pen_width, 3);
    EXPECT_EQ(l.font_size, c.font_size) << c.columns;
    EXPECT_NEAR(l.line_height, c.line_height, 1e-3) << c.columns;
    EXPECT_EQ(l.left_margin, c.left_margin) << c.columns;
    EXPECT_EQ(l.lines_per_page, c.lines_per_page) << c.columns;
    EXPECT_EQ(l.column_width, c.column_width) << c.columns;
  }
}

// Here 3 extra line heights on top of the usual 2 make 5 * 55 = 275 pixels, leaving (5100 - 275) /
// 4 = 1206 per column. separator_x(n) lies 5 pixels left of where column n + 1 begins.
TEST(PrintLayout, MarginSeparatorsAndColumns) {
  const PrintLayout l = letter(4, 3);  // margin (3 + 2) line heights
  EXPECT_EQ(l.left_margin, 275);
  EXPECT_EQ(l.column_width, (5100 - 275) / 4);
  EXPECT_EQ(l.separator_x(1), l.column_width + 275 - 5);
  EXPECT_EQ(l.separator_x(3), 3 * l.column_width + 275 - 5);
  EXPECT_EQ(l.column_x(1), 275);
  EXPECT_EQ(l.column_x(2), 275 + l.column_width);
  // Column counts outside the table are clamped: 0 becomes one column, and 9 takes the 4-column
  // font size of 6.
  EXPECT_EQ(letter(0).columns, 1);
  EXPECT_EQ(letter(9).font_size, 6);
}

// The title is the text after "PN" in the first line that opens a parenthesised comment with it,
// without the blank or the closing parenthesis. Only the first max_lines lines are searched unless
// max_lines is 0, so the tenth line is found only then.
TEST(PrintTitle, FirstCommentWithPN) {
  struct Case {
    QStringList lines;
    int max_lines;
    bool found;
    const char* text;
  } cases[] = {
      {{"%", "O1", "(PN BRACKET-12)", "G0"}, 9, true, "BRACKET-12"},
      {{"(PNX)", "(PN B)"}, 9, true, "X"},
      {{"PN NO PAREN", "(ONLY PAREN)"}, 9, false, ""},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "(PN LATE)"}, 9, false, ""},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "(PN LATE)"}, 0, true, "LATE"},
      {{"(PN OPEN"}, 9, true, "OPEN"},
  };
  for (const Case& c : cases) {
    const PrintTitle t = find_print_title(c.lines, c.max_lines);
    EXPECT_EQ(t.found, c.found) << c.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(t.text, QLatin1String(c.text));
  }
}

// The first page header adds the weekday, the locale's short date and long time, and the character
// count. QLocale::c() keeps the expected text independent of the machine's locale.
TEST(PrintHeader, FirstAndLaterPages) {
  const QDateTime when(QDate(2026, 12, 16), QTime(7, 5, 9));
  const QLocale c = QLocale::c();
  const QString first = print_page_header(QStringLiteral("/nc/part.nc"), 1, true, when, 1234, c);
  EXPECT_EQ(first, QStringLiteral("File:/nc/part.nc  Page 1 Wednesday ") +
                       c.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                       c.toString(when.time(), QLocale::LongFormat) + QStringLiteral(" Chars=1234"));
  // Later pages carry only the file name and the page number.
  EXPECT_EQ(print_page_header(QStringLiteral("BRACKET"), 3, false), QStringLiteral("File:BRACKET  Page 3"));
}

TEST(PrintPlan, PagesColumnsAndStartLines) {
  PrintLayout l = letter(2);
  l.lines_per_page = 9;  // lines 1..10 on a page
  // Without a title: column 1 from line 3, later columns from line 3 -> 8 + 8 per page.
  PrintPlan p = plan_print_pages(20, l, false);
  ASSERT_EQ(p.pages.size(), 2u);
  ASSERT_EQ(p.pages[0].lines.size(), 16u);
  EXPECT_EQ(p.pages[0].lines.front().line_number, 3);
  EXPECT_EQ(p.pages[0].lines[7].line_number, 10);
  EXPECT_EQ(p.pages[0].lines[8].column, 2);
  EXPECT_EQ(p.pages[0].lines[8].line_number, 3);
  EXPECT_EQ(p.pages[1].number, 2);
  EXPECT_EQ(p.pages[1].lines.front().source, 16);
  EXPECT_EQ(p.pages[1].lines.back().source, 19);

  // With a title: the first column of each page starts at line 5, the others at 3.
  p = plan_print_pages(20, l, true);
  EXPECT_EQ(p.pages[0].title_line, 2);
  EXPECT_EQ(p.pages[0].lines.front().line_number, 5);
  EXPECT_EQ(p.pages[0].lines[6].column, 2);  // 6 lines (5..10) in column 1
  EXPECT_EQ(p.pages[0].lines[6].line_number, 3);
  ASSERT_EQ(p.pages.size(), 2u);
  EXPECT_EQ(p.pages[1].lines.front().line_number, 5);
  EXPECT_TRUE(p.fits);
}

TEST(PrintPlan, EveryLineOnceInOrder) {
  const PrintLayout l = letter(4);
  const PrintPlan p = plan_print_pages(1000, l, true);
  int expected = 0;
  for (const PrintPage& page : p.pages)
    for (const PrintedLine& pl : page.lines) {
      EXPECT_EQ(pl.source, expected++);
      // Line numbers never pass lines_per_page + 1, the last usable row.
      EXPECT_LE(pl.line_number, l.lines_per_page + 1);
    }
  EXPECT_EQ(expected, 1000);
  // Even an empty program yields one page, which carries the header.
  EXPECT_EQ(plan_print_pages(0, l, false).pages.size(), 1u);  // the header page
}

// With one line per page the last row is 2, above the first printable row 3. Planning stops after
// one page and reports that the text does not fit.
TEST(PrintPlan, PageTooSmallStops) {
  PrintLayout l = letter(1);
  l.lines_per_page = 1;
  const PrintPlan p = plan_print_pages(10, l, false);
  EXPECT_FALSE(p.fits);
  EXPECT_EQ(p.pages.size(), 1u);
}

}  // namespace
}  // namespace lathmere
