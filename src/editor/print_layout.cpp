/*
 * Turns the column count and the page size into printer-pixel metrics. It then plans which source
 * line lands on which page, column and line slot, finds an optional title and builds the header
 * text. plan_print_pages fills the slots up to lines_per_page from compute_print_layout, so the
 * layout must be computed first.
 */
#include "editor/print_layout.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace lathmere {

namespace {
// Halves to the even neighbour.
int round_even(double v) { return int(std::nearbyint(v)); }
}  // namespace

PrintLayout compute_print_layout(int columns, int page_width_px, int page_height_px,
                                 double page_width_mm, int print_margin) {
  PrintLayout l;
  l.columns = std::clamp(columns, 1, 4);
  l.page_height = page_height_px;
  // Pixels per inch: 4960 px over 210 mm is 8.27 in, about 600 dpi. A width of 0 mm gives dpi 0,
  // so line_height is 0 and lines_per_page is 0.
  l.dpi = page_width_mm > 0 ? page_width_px / (page_width_mm / 25.4) : 0;
  l.pen_width = round_even(l.dpi * 0.005);
  static constexpr int kSizes[4] = {11, 10, 8, 6};
  l.font_size = kSizes[l.columns - 1];
  // At 600 dpi with one column: 11 * 600 / 72 * 1.1 = 100.83 px. With print_margin 0 the margin is
  // 2 * 100.83, rounded to 202. A 7016 px page gives 69.58 - 4, rounded to 66 lines.
  l.line_height = l.font_size * l.dpi / 72.0 * 1.1;
  l.left_margin = round_even((print_margin + 2) * l.line_height);
  l.lines_per_page = l.line_height > 0 ? round_even(page_height_px / l.line_height - 4) : 0;
  // Integer division, so a remainder of pixels is left unused at the right edge.
  l.column_width = (page_width_px - l.left_margin) / l.columns;
  return l;
}

PrintTitle find_print_title(const QStringList& lines, int max_lines) {
  PrintTitle t;
  const int n = max_lines > 0 ? std::min<int>(max_lines, int(lines.size())) : int(lines.size());
  for (int i = 0; i < n; ++i) {
    const QString& line = lines.at(i);
    const int pn = int(line.indexOf(QLatin1String("PN")));
    // The "(" may stand anywhere in the line. "(PN PART-7)" gives "PART-7".
    if (pn < 0 || !line.contains(QLatin1Char('('))) continue;
    QString text = line.mid(pn + 2).trimmed();
    if (text.endsWith(QLatin1Char(')'))) text.chop(1);
    t.found = true;
    t.text = text.trimmed();
    break;
  }
  return t;
}

QString print_page_header(const QString& title_or_path, int page, bool first_page,
                          const QDateTime& now, qint64 char_count, const QLocale& locale) {
  QString h = QStringLiteral("File:") + title_or_path + QStringLiteral("  Page ") +
              QString::number(page);
  if (first_page) {
    h += QLatin1Char(' ') + locale.dayName(now.date().dayOfWeek(), QLocale::LongFormat) +
         QLatin1Char(' ') + locale.toString(now.date(), QLocale::ShortFormat) +
         QLatin1Char(' ') + locale.toString(now.time(), QLocale::LongFormat) +
         QStringLiteral(" Chars=") + QString::number(char_count);
  }
  return h;
}

PrintPlan plan_print_pages(int line_count, const PrintLayout& layout, bool has_title) {
  PrintPlan plan;
  // Slots run from counter through lines_per_page + 1 inclusive. With 66 lines per page and no
  // title, the first column takes slots 3..67, which is 65 lines.
  const int last_line = layout.lines_per_page + 1;
  int next = 0;
  int page_number = 1;
  auto new_page = [&]() {
    PrintPage page;
    page.number = page_number++;
    int counter = 1;  // the header
    if (has_title) {
      page.title_line = 2;
      counter += 2;
    }
    counter += 2;
    return std::pair<PrintPage, int>(std::move(page), counter);
  };
  PrintPage page;
  int counter = 0;
  std::tie(page, counter) = new_page();
  // No source lines still give one page, holding the header only.
  if (line_count <= 0) {
    plan.pages.push_back(std::move(page));
    return plan;
  }
  while (next < line_count) {
    const int before = next;
    for (int column = 1; column <= layout.columns; ++column) {
      for (int n = counter; n <= last_line; ++n) {
        if (next < line_count) page.lines.push_back({next++, column, n});
      }
      // Later columns begin at slot 3, whatever the title.
      counter = 3;
    }
    plan.pages.push_back(std::move(page));
    // A pass that places nothing, for example when last_line is below the first slot, would repeat
    // forever, so it ends the plan. The empty page is still kept.
    if (next == before) {
      plan.fits = false;
      break;
    }
    // A new page is opened only while lines remain, so no empty page is left at the end.
    if (next < line_count) std::tie(page, counter) = new_page();
  }
  return plan;
}

}  // namespace lathmere
