// The arithmetic of printing a program in one to four columns: sizes in printer pixels,
// the title line, page headers and where every line goes.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <vector>

namespace lathmere {

struct PrintLayout {
  int columns = 1;          // 1..4
  double dpi = 0;           // printer dots per inch
  int pen_width = 0;        // dpi * 0.005, rounded
  int font_size = 11;       // points: 1 column 11, 2: 10, 3: 8, 4: 6
  double line_height = 0;   // font size * dpi / 72 * 1.1
  int left_margin = 0;      // (PrintMargin + 2) * line height, rounded
  int lines_per_page = 0;   // page height / line height - 4, rounded
  int column_width = 0;     // (page width - left margin) div columns
  int page_height = 0;

  // x of column c (1-based) and of the separator after column k (1..columns-1).
  int column_x(int column) const { return left_margin + (column - 1) * column_width; }
  int separator_x(int k) const { return column_width * k + left_margin - 5; }
  // y of line number n (1-based) on the page.
  double line_y(int n) const { return n * line_height; }
};

inline constexpr const char kPrintFontFamily[] = "Arial";
inline constexpr int kPrintTitleFontSize = 14;

// Columns outside 1..4 are taken as the nearest of them. page_width_mm is the physical
// width of the page.
PrintLayout compute_print_layout(int columns, int page_width_px, int page_height_px,
                                 double page_width_mm, int print_margin);

// The title: the text after "PN" in the first line holding "(" and "PN", less a last ")",
// trimmed. max_lines limits the search (9 for the editor; <= 0 for the whole file).
struct PrintTitle {
  bool found = false;
  QString text;
};
PrintTitle find_print_title(const QStringList& lines, int max_lines);

// "File:" title_or_path "  Page " n, and on the first page " " weekday " " date " " time
// " Chars=" count.
QString print_page_header(const QString& title_or_path, int page, bool first_page,
                          const QDateTime& now = QDateTime(), qint64 char_count = 0,
                          const QLocale& locale = QLocale::system());

// Where the lines of a source of line_count lines go.
struct PrintedLine {
  int source = 0;       // 0-based line of the source
  int column = 1;       // 1-based
  int line_number = 0;  // 1-based line on the page: y = line_number * line height
};
struct PrintPage {
  int number = 1;
  int title_line = 0;   // line of the title text (0: none)
  std::vector<PrintedLine> lines;
};
struct PrintPlan {
  std::vector<PrintPage> pages;
  bool fits = true;  // false: the page holds no line at all (nothing more is planned)
};
PrintPlan plan_print_pages(int line_count, const PrintLayout& layout, bool has_title);

}  // namespace lathmere
