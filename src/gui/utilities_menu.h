// The outside programs the desktop starts: the ten utilities of the File menu
// (DNCUtilities.ini), the setup sheet (Corliss) and the compare tool (Brindle, from the
// Check File dialog).
//
// Every program is started detached with QProcess and an argument list (each argument
// reaches the program exactly as given; no shell reads it); a utility script (.lua) runs
// once in the current machine's script host instead. What is missing (a file, the
// program) is reported through message() and nothing is started.
//
// Threading: GUI thread only.
#pragma once

#include "editor/utilities.h"

#include <QDialog>
#include <QObject>
#include <QStringList>
#include <array>

class QAction;
class QMenu;

namespace lathmere::gui {

// Starts `program` detached in `working_dir` (empty: the current folder) with
// `arguments`. False and *error when it could not be started.
bool start_program(const QString& program, const QStringList& arguments, const QString& working_dir,
                   QString* error = nullptr);

class UtilitiesMenu final : public QObject {
  Q_OBJECT

 public:
  // What a utility works on when it runs.
  struct Context {
    QString nc_filename;          // the current machine's file
    QStringList selected_files;   // the file browser's selection
  };

  // Adds the items Utility1..Utility10 to `menu` (hidden until load() shows them).
  // `app_dir` is where a program named without a folder is looked for.
  UtilitiesMenu(QMenu* menu, QString data_folder, QString app_dir, QObject* parent = nullptr);

  // Reads DNCUtilities.ini of the data folder: each item with a value shows its caption.
  void load();
  const UtilityTable& table() const { return table_; }
  QAction* item(int n) const;  // 1..10

  // Runs utility n (1..10) as the menu item does. Returns what was started (the program
  // and its argument), or an empty launch when something was missing (and said).
  UtilityLaunch run(int n, const Context& context);

 signals:
  void message(const QString& title, const QString& text, int type);
  // A utility script for the current machine's script host.
  void run_script(const QString& path);
  // Asks for the context just before a utility runs (the window fills it in).
  void context_needed(Context* context);

 private:
  QString data_folder_;
  QString app_dir_;
  UtilityTable table_;
  std::array<QAction*, kUtilityCount> items_{};
};

// The Check File dialog of a program that differs from its file: "Files Are Different",
// "Run Compare" (the compare tool, started with "/B") and "Cancel".
class CompareDialog final : public QDialog {
  Q_OBJECT

 public:
  // `ini_path` (DNC.ini) may name the compare tool's folder (BrindlePath).
  CompareDialog(QString ini_path, QString app_dir, QWidget* parent = nullptr);
  // Run Compare: true when the tool was started; otherwise message() said why.
  bool run_compare();

 signals:
  void message(const QString& title, const QString& text, int type);

 private:
  QString ini_path_;
  QString app_dir_;
};

}  // namespace lathmere::gui
