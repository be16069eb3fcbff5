// The file browser's model: one folder, a name filter, the items shown (folders first,
// then files, each group by name without regard to case), the focused item and the
// selected files in the order they were selected. The Files tab shows it; scripts walk
// it (FirstListFile, NextListFile, ...); headless the model is all there is.
//
// Threading: every function may be called from any thread (the channels' scripts and the
// window share one model); a mutex guards the state. The listener is called on the thread
// that made the change, after the change, without the lock held.
// Errors: a folder that cannot be read shows no items; nothing throws.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

namespace lathmere {

struct FileListItem {
  QString name;   // the file or folder name, without the folder; a volume's root in the
                  // drives view ("/", "/media/usb/")
  bool folder = false;
  qint64 size = 0;       // bytes (files)
  QDateTime modified;    // last change (invalid in the drives view)
};

class FileList {
 public:
  FileList() = default;
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  // Shows `folder` (re-reads it; the focus and selection are cleared). Returns true when
  // the folder exists.
  bool set_folder(const QString& folder);
  // The folder shown; empty in the drives view.
  QString folder() const;
  // The drives view: the mounted volumes (mounted_volume_roots()) as folders, no files.
  // folder() is empty there and path_of(i) is the volume's root.
  void show_drives();
  bool drives_view() const;
  // The name filter ("*.nc", "*12*.nc"; empty: every file); re-reads the folder. Folders
  // are listed whatever the filter.
  void set_filter(const QString& filter);
  QString filter() const;
  // Reads the folder again, keeping the focused item and the selection where they still
  // exist.
  void refresh();

  int count() const;  // items, folders included
  std::vector<FileListItem> items() const;

  // The focused item (-1: none). Focusing an item makes it the only selected one.
  int focused() const;
  void focus(int index);
  // Focuses the first item that is not a folder after `index` (-1: from the start);
  // returns false (nothing changes) when there is none.
  bool focus_next_file(int after);
  // Adds the item to the selection (the window's Ctrl+click); the focus moves to it.
  void add_to_selection(int index);
  // The selection as a view has it: `in_order` in the order it was made, the focus on
  // `focused` (-1: none). Indices that name no item are left out.
  void set_selection(const std::vector<int>& in_order, int focused);
  // The selected items, folders included, in selection order.
  std::vector<int> selection() const;
  // The full paths of the selected files (folders left out), in selection order.
  QStringList selected_paths() const;
  // The full path of item `index`; empty when there is none.
  QString path_of(int index) const;

  // Told after every change (a view redraws).
  void set_listener(std::function<void()> l);

 private:
  void read_locked();
  void notify();

  mutable std::mutex mutex_;
  QString folder_;
  QString filter_;
  bool drives_ = false;
  std::vector<FileListItem> items_;
  int focused_ = -1;
  std::vector<int> selected_;
  std::function<void()> listener_;
};

}  // namespace lathmere
