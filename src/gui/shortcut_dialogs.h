// Settings > Directories: the Directory Shortcuts dialog (the "Dirs" section of DNC.ini as
// a grid of description and path, with Add, Edit, Remove, Up, Down, Save and Cancel) and
// the Add/Edit Shortcut dialog for one row.
//
// Saving replaces the section in one atomic write (shortcuts.h); when that fails the
// system's message is shown, DNC.ini stays as it was and the dialog stays open with the
// grid as the operator left it. Cancel drops the rows moved with Up and Down since the
// last load (the grid is read again); added, edited and removed rows stay in the grid
// until the next save or load.
//
// Threading: GUI thread only.
#pragma once

#include "editor/shortcuts.h"

#include <QDialog>
#include <vector>

class QLineEdit;
class QTableWidget;

namespace lathmere::gui {

// One shortcut: "Description:", "Path:" with "Browse...", OK and Cancel. OK writes the
// path back normalized (a folder path gets its trailing separator).
class ShortcutDialog final : public QDialog {
  Q_OBJECT

 public:
  // `title`: "Add Shortcut" or "Edit Shortcut".
  ShortcutDialog(const QString& title, const DirShortcut& shortcut, QWidget* parent = nullptr);
  DirShortcut shortcut() const;
  QLineEdit* description_edit() const { return description_; }
  QLineEdit* path_edit() const { return path_; }

 public slots:
  void accept() override;

 private:
  QLineEdit* description_;
  QLineEdit* path_;
};

class DirectoriesDialog final : public QDialog {
  Q_OBJECT

 public:
  // `ini_path` is DNC.ini. The grid is loaded at once.
  explicit DirectoriesDialog(QString ini_path, QWidget* parent = nullptr);

  // The rows as the grid holds them.
  std::vector<DirShortcut> rows() const;
  // Reads the "Dirs" section into the grid.
  void load();
  // The buttons' actions (tests call them as the buttons do).
  void add_row(const DirShortcut& s);
  void replace_row(int row, const DirShortcut& s);
  void remove_row(int row);
  // Moves row `row` one place up or down; it stays selected. Nothing at the ends or
  // when the row's description is empty. Returns whether it moved.
  bool move_row(int row, int delta);
  // Save: true when written (the dialog is accepted); false: the error was shown and
  // the dialog stays open.
  bool save();
  QTableWidget* grid() const { return grid_; }
  // The last save's error (empty when it worked).
  QString last_error() const { return error_; }

 signals:
  // DNC.ini's shortcuts changed: the dropdown reads them again.
  void saved();

 public slots:
  void reject() override;

 private:
  void edit_selected();
  int selected_row() const;

  QString ini_path_;
  QTableWidget* grid_;
  bool moved_ = false;
  QString error_;
};

}  // namespace lathmere::gui
