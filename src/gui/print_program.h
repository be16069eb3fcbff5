// Printing a program in one to four columns (Qt Print Support): the Print Columns dialog
// and the print job itself, drawn by the layout of editor/print_layout.h (font size by
// columns, the header on every page, the title line under it, column separators, and the
// editor's address colours when PrintColor is on).
//
// Threading: GUI thread only. print_program draws synchronously onto the printer it is
// given; the printer system takes the job when it returns.
// Errors: a printer that cannot start a job makes print_program return false with the
// reason; nothing is retried.
#pragma once

#include "editor/highlight.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QPrinter;
class QRadioButton;

namespace lathmere::gui {

// What a print job prints.
struct PrintJob {
  QString title_or_path;  // the header's "File:" text and the job's title
  QStringList lines;
  qint64 char_count = 0;  // the header's "Chars=": the editor's text length or the file's size
  bool from_editor = false;  // the title line is looked for in the first 9 lines only
  int print_margin = 0;      // PrintMargin
  // The address colours (PrintColor, from the editor only): colour each line by them.
  bool colour = false;
  HighlightSettings colours;
};

// A job for a file on disk: its lines (CR LF, LF or CR), its size. False (and *error)
// when it cannot be read.
bool print_job_from_file(const QString& path, int print_margin, PrintJob* job, QString* error);

// Draws the job onto `printer` in `columns` columns (1..4). Returns the number of pages
// printed, or 0 and *error when the printer would not start.
int print_program(QPrinter& printer, const PrintJob& job, int columns, QString* error = nullptr);

// "Print Columns": the radio buttons "1".."4" in "Number of Columns:", "Print" and
// "Cancel". Print accepts the dialog; columns() is the choice.
class PrintColumnsDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit PrintColumnsDialog(QWidget* parent = nullptr);
  int columns() const;
  // Presets the choice; a value outside 1..4 leaves it as it is.
  void set_columns(int columns);
  QRadioButton* radio(int columns) const;

 private:
  QRadioButton* radios_[4];
};

}  // namespace lathmere::gui
