// The workbook that scripts write cells into (ExcelAdd, ExcelGet, ExcelColor): an .xlsx
// file that common spreadsheet programs open, read once and kept in memory, written back
// whole (beside the file, then renamed over it) by save().
//
// Read rules: the first worksheet of the workbook; cell values as text (shared strings,
// inline strings and numbers as written); a cell's fill colour from its style. Other
// sheets, formulas' results and styles are not kept: save() writes one sheet.
// Colours are colour index numbers of the classic 56-colour palette (3 red, 4 green,
// 6 yellow ...); written as the matching RGB fill.
//
// Threading: not thread-safe; ScriptEnvironment guards the one workbook of the program.
// Errors: open() and save() return false with a reason; nothing throws.
#pragma once

#include <QString>
#include <map>
#include <utility>

namespace lathmere {

class Workbook {
 public:
  // Reads `path`; a file that does not exist gives an empty workbook with one sheet
  // (written at the first save). False (and *error) when the file exists but is no
  // workbook that can be read.
  bool open(const QString& path, QString* error = nullptr);
  bool is_open() const { return open_; }
  const QString& path() const { return path_; }
  // The sheet's name ("Sheet1" for a new workbook).
  const QString& sheet_name() const { return sheet_; }

  // Row and column from 1. Setting a value marks the workbook changed.
  void set_value(int row, int col, const QString& value);
  QString value(int row, int col) const;
  // The colour index of the cell's fill (0: none).
  void set_colour(int row, int col, int colour_index);
  int colour(int row, int col) const;

  bool changed() const { return changed_; }
  // Writes the workbook (only when changed); false (and *error) when it could not be written.
  bool save(QString* error = nullptr);

  // The RGB of a colour index ("FF0000" for 3); empty outside 1..56.
  static QString rgb_of_index(int colour_index);
  // The colour index nearest to an RGB ("FF0000" gives 3).
  static int index_of_rgb(const QString& rgb);

 private:
  struct Cell {
    QString value;
    bool number = false;
    int colour = 0;
  };
  std::map<std::pair<int, int>, Cell> cells_;
  QString path_;
  QString sheet_ = QStringLiteral("Sheet1");
  bool open_ = false;
  bool changed_ = false;
};

}  // namespace lathmere
