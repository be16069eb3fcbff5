// The main window: the machine list and the file browser (the Files tab) on the left, the
// machine dropdown and one frame per channel on the right, the menus, the caption and
// task bar title, the splitter, Help, and the closing sequence.
//
// The window is a view of the Workspace: it listens to the workspace's forwarded channel
// events and drives the channels and the workspace through their commands; the choices
// (current machine, single- or multi-machine selection, the message rule, the not-saved
// question, the [Lathmere] keys at close) are the workspace's. It never waits for a
// channel, except in the close itself, after the operator has answered.
//
// Threading: GUI thread only. The workspace and the relay must outlive the window.
#pragma once

#include "app/question_relay.h"
#include "app/workspace.h"
#include "gui/find_dialog.h"
#include "gui/machine_frame.h"
#include "gui/machine_list.h"

#include <QMainWindow>
#include <vector>

class QAction;
class QComboBox;
class QSplitter;
class QStackedWidget;
class QTabWidget;

namespace lathmere::gui {

class AppSettingsDialog;
class ConfigurationDialog;
class MachinesDialog;

struct MainWindowOptions {
  double screen_ppi = 0;  // 0: the screen's
  QString data_folder;    // for the caption's folder when a machine has none
};

class FileBrowser;
class UtilitiesMenu;
struct PrintJob;

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(Workspace& workspace, QuestionRelay& relay, MainWindowOptions options = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Builds the frames, the list and the dropdown for the workspace's channels, selects
  // the current machine and shows its frame. Call after Workspace::load and after the
  // channels were rebuilt.
  void build_channels();

  // Selects a machine as the dropdown does (index of Workspace::machine_names()).
  void select_machine(int index);
  // select_machine of the machine with that name (0 when not found; nothing without machines).
  void select_machine_by_name(const QString& name);
  // A later start's command line: a file (relative to `folder`) opened on the named or
  // current machine; the window restored and raised.
  void take_command_line(const QStringList& args, const QString& folder);

  // A message through the program's rule: a status note while the remote app is in use
  // (type 5 excepted), else the message box, opened without waiting.
  void show_message(const QString& title, const QString& text, int type);

  // Help > Index: the manual in the desktop browser; "Can't Find Help File" when missing.
  void open_help();
  // Where the manual is looked for first (the name the missing-file message gives).
  static QString manual_path();

  // ---- the Files tab and the File menu's tools ----
  // File > Load...: refused with a box while the machine serves automatically; otherwise
  // the open dialog, then the chosen file into the current machine.
  void load_dialog();
  // The file browser's "Load" of a file, and a file of the list dropped onto an editor.
  void load_from_browser(const QString& path);
  void drop_from_browser(int channel, const QString& path);
  // File > Renumber, File > Check File, File > Setup Sheet, Settings > Directories.
  void renumber();
  void check_file();
  void setup_sheet();
  void open_directories();
  // The frame's Print (the current machine's editor) and "Print File" (a file): the Print
  // Columns dialog, then the job on the default printer (or into a PDF).
  void print_editor();
  void print_file(const QString& path);
  // Prints `job` in `columns` columns as the dialog's Print does; returns the pages.
  int print_job(const PrintJob& job, int columns);
  // Prints go into this PDF file instead of the default printer (tests, tools; a desk
  // without a printer asks for a file instead). Empty: the printer.
  void set_print_to_pdf(const QString& file) { print_to_pdf_ = file; }
  // Settings > Configuration, Machines, App Settings: the dialogs, shown modal without
  // waiting (open()). The dialogs are made once and kept.
  void open_configuration();
  void open_machines();
  void open_app_settings();
  // After the machines of DNC.ini changed: the channels rebuilt from the file (the
  // machine `select` chosen when it still exists), frames, list and dropdown with them,
  // and the ports opened.
  void rebuild_machines(const QString& select);
  // The workspace's editor look given to every machine's editor (colours, font).
  void apply_editor_look();
  ConfigurationDialog* configuration_dialog() const { return configuration_; }
  MachinesDialog* machines_dialog() const { return machines_; }
  AppSettingsDialog* app_settings_dialog() const { return app_settings_; }

  // What tests and tools look at.
  FileBrowser* file_browser() const { return browser_; }
  UtilitiesMenu* utilities() const { return utilities_; }
  MachineFrame* frame(int channel) const;
  MachineFrame* current_frame() const;
  int frame_count() const { return static_cast<int>(frames_.size()); }
  QComboBox* machine_dropdown() const { return dropdown_; }
  QListView* machine_list() const { return list_; }
  MachineListModel* machine_list_model() const { return model_; }
  QStackedWidget* pages() const { return pages_; }
  QSplitter* splitter() const { return splitter_; }
  QString application_title() const { return app_title_; }
  QAction* action(const QString& name) const;
  bool large_glyphs() const { return large_; }
  double ui_scale() const { return ui_scale_; }

 signals:
  // The App Settings dialog saved new web server settings: the server is to be restarted
  // (or stopped) as DNC.ini now says.
  void web_settings_changed();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void build_menus();
  void listen();
  void show_selection();
  // The text entries of the File menu follow the current machine's file type.
  void apply_file_type_menus();
  void apply_titles();
 public:
  // The mobile app's server runs: the title carries "-R".
  void set_web_server_active(bool active) {
    web_server_active_ = active;
    apply_titles();
  }

 private:
  void ask(quint64 id, const Question& q);
  void finish_close();
  QAction* later(QMenu* menu, const QString& text, const QString& what);
  void start_print(const PrintJob& job);
  QString ini_path() const;

  Workspace& ws_;
  QuestionRelay& relay_;
  MainWindowOptions options_;
  double ui_scale_ = 1.0;
  bool large_ = false;
  QString app_title_;
  bool web_server_active_ = false;
  std::vector<MachineFrame*> frames_;
  QTabWidget* left_;
  QListView* list_;
  MachineListModel* model_;
  QComboBox* dropdown_;
  QStackedWidget* pages_;
  QSplitter* splitter_;
  FindDialog* find_ = nullptr;
  // The File menu's entries that work on a program's text: Load..., Save As..., Renumber,
  // Vantor, Check File. Off while the current machine is binary (apply_file_type_menus).
  std::vector<QAction*> text_actions_;
  FileBrowser* browser_ = nullptr;
  UtilitiesMenu* utilities_ = nullptr;
  QString print_to_pdf_;
  ConfigurationDialog* configuration_ = nullptr;
  MachinesDialog* machines_ = nullptr;
  AppSettingsDialog* app_settings_ = nullptr;
  QAction* select_start_ = nullptr;
  bool close_asked_ = false;
  bool close_ready_ = false;
};

}  // namespace lathmere::gui
