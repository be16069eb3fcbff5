// The Files tab: the directory shortcut dropdown, the file list, the name filter with its
// clear button, and the buttons "Up One Level", "Load", "Print File" and (when shown)
// "Setup Sheet".
//
// The list is a view of the program's one FileList (editor/file_list.h), the model the
// scripts' file-list functions walk too: a folder a script opens shows here, and the file
// selected here is the one a script's SelectedFile finds. FileListModel adapts it to Qt's
// item views; the widget turns the operator's choices into FileList changes and tells
// the window what to do with files through its signals. The rules (filters, shortcuts,
// column widths) are the editor layer's; the widget only applies them.
//
// Threading: GUI thread only. The FileList may be changed from any thread (a script on a
// channel's thread); the model redraws on the GUI thread. The FileList must outlive the
// widget.
// Errors: a shortcut folder that cannot be shown leaves the dropdown on its blank item; a
// folder that cannot be read shows no items (FileList's rule).
// The folder shown is watched: a file saved into it (a received program) appears.
#pragma once

#include "editor/shortcuts.h"

#include <QAbstractTableModel>
#include <QFileIconProvider>
#include <QWidget>
#include <array>
#include <vector>

class QComboBox;
class QFileSystemWatcher;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeView;

namespace lathmere {
class FileList;
struct MachineSettingsRecord;
}  // namespace lathmere

namespace lathmere::gui {

// The FileList as a table of four columns: name, size, type, modified. In the drives
// view the columns 2..4 have no captions. Items drag as local files (with the marker
// kFileListMime, so an editor can tell them from the desktop's).
class FileListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit FileListModel(FileList& list, QObject* parent = nullptr);
  ~FileListModel() override;

  FileList& list() const { return list_; }
  bool drives_view() const { return drives_; }
  // Reads the list again (the listener does this after every change).
  void reload();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

 signals:
  // After a reload, once the view's rows are new.
  void reloaded();

 private:
  FileList& list_;
  std::vector<struct FileListRow> rows_;
  QString folder_;
  bool drives_ = false;
  QFileIconProvider icons_;
};

inline constexpr const char kFileListMime[] = "application/x-lathmere-file-list";

class FileBrowser final : public QWidget {
  Q_OBJECT

 public:
  // `ini_path` is DNC.ini (the shortcuts). The column widths follow `column_sizes` (the
  // ColumnSizes value) and `ui_scale`.
  FileBrowser(FileList& list, QString ini_path, const QString& column_sizes, double ui_scale,
              QWidget* parent = nullptr);
  ~FileBrowser() override;

  // The current machine changed (or its settings): its filter (FilterFiles,
  // DefaultExtension) applies, and the list shows its DefaultReadDirectory when that
  // matches a shortcut or exists.
  void set_machine(const MachineSettingsRecord& machine);
  // MultiSelectFiles: several files may be selected (Ctrl+click, Shift+click).
  void set_multi_select(bool on);
  // FileFontSize (12: large, else small) and FileBold.
  void set_list_font(int size, bool bold);

  // ---- the operator's actions (the buttons and keys call these) ----
  // Shows `folder` in the list (programmatic: no shortcut change of its own).
  void show_folder(const QString& folder);
  void show_drives();
  // "Up One Level": the parent folder; above a volume's root, the drives view.
  void level_up();
  // The clear button and F2: the filter edit emptied and the machine's filter applied.
  void clear_filter();
  // Chooses dropdown item k (0: the blank item, the drives view), as the operator does.
  void choose_shortcut(int k);
  // Selects the shortcut whose folder is `folder` and shows it (Check_Shortcut): true
  // when one matched and the folder exists.
  bool check_shortcut(const QString& folder);
  // Reads the "Dirs" section again (after the Directory Shortcuts dialog saved).
  void load_shortcuts();
  // "Load": the selected folder opens; a selected file goes out as load_requested;
  // nothing selected: message "No File Selected".
  void load_selected();

  // ---- what the window and the tests read ----
  QString folder() const;         // empty in the drives view
  bool drives_view() const;
  QString filter() const;         // the list filter in force
  // The focused item's path (a file or a folder; empty: none).
  QString selected_item() const;
  bool selected_item_is_folder() const;
  // The selected files, in the order they were selected.
  QStringList selected_files() const;
  const std::vector<DirShortcut>& shortcuts() const { return shortcuts_; }
  std::array<int, 4> column_widths() const;
  QString column_sizes() const;  // the ColumnSizes value

  QComboBox* shortcut_dropdown() const { return dropdown_; }
  QTreeView* view() const { return view_; }
  QLineEdit* filter_edit() const { return filter_; }
  QPushButton* button(const QString& object_name) const;
  FileListModel* model() const { return model_; }

 signals:
  // A file to load into the current machine's editor ("Load").
  void load_requested(const QString& path);
  // "Print File" with a file selected; "Setup Sheet".
  void print_requested(const QString& path);
  void setup_sheet_requested();
  // A message through the program's rule (title, text, type).
  void message(const QString& title, const QString& text, int type);
  // The list shows another folder (the window's caption follows).
  void folder_changed(const QString& folder);

 private:
  void apply_filter();
  void apply_widths(const std::array<int, 4>& widths);
  void path_changed();
  void sync_selection_from_list();
  void selection_changed();
  void set_dropdown(int k);
  void watch_folder();

  FileList& list_;
  QString ini_path_;
  FileListModel* model_;
  QComboBox* dropdown_;
  QTreeView* view_;
  QLineEdit* filter_;
  QToolButton* clear_;
  QPushButton* up_;
  QPushButton* load_;
  QPushButton* print_;
  QPushButton* setup_;
  QFileSystemWatcher* watcher_;
  std::vector<DirShortcut> shortcuts_;
  std::array<int, 4> widths_{};
  bool filter_files_ = false;
  QString extension_;
  QString shown_folder_;
  bool shown_drives_ = false;
  bool programmatic_ = false;
  bool syncing_ = false;
  std::vector<int> order_;  // the view's selection in the order it was made
};

}  // namespace lathmere::gui
