/*
 * Turns a program's text into printed pages. print_job_from_file builds a PrintJob from a file on
 * disk, and print_program asks the layout code for the font size, column positions and page plan,
 * then draws each planned page. Each page is drawn in a fixed order: header, then the optional
 * title line, then the column separators, then every planned line. draw_line prints each line
 * either in plain black or character by character from the highlight codes. PrintColumnsDialog
 * only supplies the column count (1 to 4) that print_program takes.
 */
#include "gui/print_program.h"

#include "editor/print_layout.h"
#include "settings/language.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QFile>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace lathmere::gui {

namespace {

// Splits on CR, LF or CR LF, and a CR directly followed by LF counts as one break, so "a\r\nb\nc"
// gives a, b, c. Text after the last break becomes a final line, but a trailing break adds no
// empty line: "a\n" yields one line and empty input yields none. Bytes are read as Latin-1, so
// each byte becomes exactly one character.
QStringList split_lines(const QByteArray& bytes) {
  QStringList out;
  const QString text = QString::fromLatin1(bytes);
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
    out << text.mid(start, i - start);
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
    start = i + 1;
  }
  if (start < text.size()) out << text.mid(start);
  return out;
}

// RgbColor packs red in bits 16-23, green in 8-15 and blue in 0-7; for example 0x336699 gives (51,
// 102, 153).
QColor to_qcolor(RgbColor c) { return QColor(int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)); }

// Text is placed by its top edge at y, as the layout counts lines.
void draw_text(QPainter& p, double x, double y, const QString& text) {
  // QPainter::drawText takes a baseline point, so the font's ascent on this device is added to
  // turn the top edge y into that baseline.
  p.drawText(QPointF(x, y + QFontMetricsF(p.font(), p.device()).ascent()), text);
}

void draw_line(QPainter& p, const PrintJob& job, double x, double y, const QString& line) {
  // Highlight codes are built only when colouring is on; an empty code string, whether colour is
  // off or nothing was built, prints the whole line in black with one call.
  const QString codes = job.colour ? build_highlight(job.colours, line) : QString();
  if (codes.isEmpty()) {
    p.setPen(Qt::black);
    draw_text(p, x, y, line);
    return;
  }
  const QFont plain = p.font();
  // Each character is drawn on its own so it can carry its own boldness and colours, and x
  // advances by its width in the font actually used, so bold characters push the rest of the line
  // right. Positions past the end of the codes decode code 0.
  for (int i = 0; i < line.size(); ++i) {
    const DecodedHighlight h = decode_highlight(i < codes.size() ? codes.at(i).unicode() : 0);
    QFont f = plain;
    f.setBold(h.bold);
    p.setFont(f);
    const QFontMetricsF fm(f, p.device());
    const QString ch(line.at(i));
    const double w = fm.horizontalAdvance(ch);
    // A background index of 0 paints nothing; any other index fills the character cell, one font
    // height tall, before the glyph is drawn over it. A foreground index of 0 means black.
    if (h.bg != 0) p.fillRect(QRectF(x, y, w, fm.height()), to_qcolor(index_to_color(h.bg)));
    p.setPen(h.fg == 0 ? QColor(Qt::black) : to_qcolor(index_to_color(h.fg)));
    draw_text(p, x, y, ch);
    x += w;
  }
  // Restores the caller's font and pen, because print_program goes on drawing later lines and
  // separators with the same painter.
  p.setFont(plain);
  p.setPen(Qt::black);
}

}  // namespace

// On failure the job is left untouched. char_count is the raw byte count including line breaks,
// and colouring is always off for file jobs.
bool print_job_from_file(const QString& path, int print_margin, PrintJob* job, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = f.errorString();
    return false;
  }
  const QByteArray bytes = f.readAll();
  job->title_or_path = path;
  job->lines = split_lines(bytes);
  job->char_count = bytes.size();
  job->from_editor = false;
  job->print_margin = print_margin;
  job->colour = false;
  return true;
}

int print_program(QPrinter& printer, const PrintJob& job, int columns, QString* error) {
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setDocName(job.title_or_path);
  QPainter p;
  // When the printer cannot start, 0 pages are returned with a message and nothing has been drawn.
  if (!p.begin(&printer)) {
    if (error) *error = QStringLiteral("The printer did not start the job");
    return 0;
  }
  // Page sizes are in device units; the millimetre width is passed as well so the layout can
  // relate them to physical size.
  const int page_w = printer.width();
  const int page_h = printer.height();
  const PrintLayout layout = compute_print_layout(columns, page_w, page_h, printer.widthMM(), job.print_margin);
  // Editor jobs pass 9 as the title search limit, file jobs pass 0; whether a title was found
  // decides how the plan places lines.
  const PrintTitle title = find_print_title(job.lines, job.from_editor ? 9 : 0);
  const PrintPlan plan = plan_print_pages(int(job.lines.size()), layout, title.found);

  QFont body(QString::fromLatin1(kPrintFontFamily));
  body.setPointSizeF(layout.font_size);
  QFont title_font(QString::fromLatin1(kPrintFontFamily));
  title_font.setPointSizeF(kPrintTitleFontSize);
  QPen separator(Qt::black);
  separator.setWidth(std::max(1, layout.pen_width));
  // One timestamp is taken for the whole job so every page header shows the same time.
  const QDateTime now = QDateTime::currentDateTime();

  int printed = 0;
  for (const PrintPage& page : plan.pages) {
    // QPainter::begin already opened the first page, so newPage is called only before the second
    // and later pages; otherwise a blank page would lead the job.
    if (printed > 0) printer.newPage();
    ++printed;
    p.setFont(body);
    p.setPen(Qt::black);
    draw_text(p, layout.left_margin, layout.line_y(1),
              print_page_header(job.title_or_path, page.number, page.number == 1, now, job.char_count));
    // title_line is 0 on pages the plan gives no title; otherwise the title is drawn in its own
    // font and the body font is restored for the lines below it.
    if (page.title_line > 0) {
      p.setFont(title_font);
      draw_text(p, layout.left_margin, layout.line_y(page.title_line), title.text);
      p.setFont(body);
    }
    p.setPen(separator);
    // With n columns, n-1 separators run the full page height; a single column draws none.
    for (int k = 1; k < layout.columns; ++k) p.drawLine(layout.separator_x(k), 0, layout.separator_x(k), page_h);
    p.setPen(Qt::black);
    // Each planned line names its column, its line on the page and its index into job.lines.
    for (const PrintedLine& l : page.lines)
      draw_line(p, job, layout.column_x(l.column), layout.line_y(l.line_number), job.lines.at(l.source));
  }
  p.end();
  return printed;
}

// ---------------------------------------------------------------- the dialog

PrintColumnsDialog::PrintColumnsDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TPrint_Columns"));
  setWindowTitle(lang(T_PRINT_COLUMNS));
  auto* group = new QGroupBox(lang(T_NUMBER_OF_COLUMNS) + QLatin1Char(':'), this);
  auto* radios = new QHBoxLayout(group);
  auto* buttons = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    radios_[i] = new QRadioButton(QString::number(i + 1), group);
    radios_[i]->setObjectName(QStringLiteral("Columns%1").arg(i + 1));
    buttons->addButton(radios_[i], i + 1);
    radios->addWidget(radios_[i]);
  }
  radios_[0]->setChecked(true);
  auto* print = new QPushButton(lang(T_PRINT), this);
  print->setObjectName(QStringLiteral("PrintButton"));
  print->setDefault(true);
  auto* cancel = new QPushButton(lang(T_CANCEL), this);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  connect(print, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(print);
  row->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(row);
}

int PrintColumnsDialog::columns() const {
  for (int i = 0; i < 4; ++i)
    if (radios_[i]->isChecked()) return i + 1;
  return 1;
}

void PrintColumnsDialog::set_columns(int columns) {
  if (columns >= 1 && columns <= 4) radios_[columns - 1]->setChecked(true);
}

QRadioButton* PrintColumnsDialog::radio(int columns) const {
  return columns >= 1 && columns <= 4 ? radios_[columns - 1] : nullptr;
}

}  // namespace lathmere::gui
