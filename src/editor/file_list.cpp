/*
 * Keeps the browser's state behind one mutex. Each mutator takes the lock, changes the fields and
 * rebuilds items_ with read_locked when the folder, view or filter changed. It then releases the
 * lock before calling notify, which copies the listener under the lock and calls it outside.
 * focused_ and selected_ are indices into items_, so every re-read either clears them or, in
 * refresh, maps them back by name.
 */
#include "editor/file_list.h"

#include "editor/file_filters.h"
#include "editor/volumes.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace lathmere {

bool FileList::set_folder(const QString& folder) {
  bool exists;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = folder;
    drives_ = false;
    focused_ = -1;
    selected_.clear();
    read_locked();
    // Checked after the read: a folder that does not exist is still kept as the folder shown, with
    // no items.
    exists = QFileInfo(folder).isDir();
  }
  notify();
  return exists;
}

QString FileList::folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_;
}

void FileList::show_drives() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_.clear();
    drives_ = true;
    focused_ = -1;
    selected_.clear();
    read_locked();
  }
  notify();
}

bool FileList::drives_view() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drives_;
}

void FileList::set_filter(const QString& filter) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    filter_ = filter;
    focused_ = -1;
    selected_.clear();
    read_locked();
  }
  notify();
}

QString FileList::filter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return filter_;
}

void FileList::refresh() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Remembered by name because read_locked replaces items_, and old indices may point to other
    // items or past the end.
    const QString focused_name = focused_ >= 0 ? items_[focused_].name : QString();
    QStringList selected_names;
    for (int i : selected_) selected_names << items_[i].name;
    read_locked();
    auto index_of = [this](const QString& name) {
      for (int i = 0; i < int(items_.size()); ++i)
        if (items_[i].name == name) return i;
      return -1;
    };
    // Names no longer present are dropped; the selection keeps its old order.
    focused_ = focused_name.isEmpty() ? -1 : index_of(focused_name);
    selected_.clear();
    for (const QString& n : selected_names)
      if (const int i = index_of(n); i >= 0) selected_.push_back(i);
  }
  notify();
}

// Caller holds mutex_. Rebuilds items_ from scratch; folders are never filtered out, and files go
// through matches_list_filter.
void FileList::read_locked() {
  items_.clear();
  if (drives_) {
    // Volume roots become folder items with size 0 and an invalid date.
    for (const QString& root : mounted_volume_roots()) items_.push_back({root, true, 0, {}});
    return;
  }
  if (folder_.isEmpty()) return;
  const QDir dir(folder_);
  if (!dir.exists()) return;
  const QFileInfoList entries =
      dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
  std::vector<FileListItem> folders, files;
  for (const QFileInfo& fi : entries) {
    if (fi.isDir())
      folders.push_back({fi.fileName(), true, 0, fi.lastModified()});
    else if (matches_list_filter(fi.fileName(), filter_))
      files.push_back({fi.fileName(), false, fi.size(), fi.lastModified()});
  }
  items_ = std::move(folders);
  items_.insert(items_.end(), files.begin(), files.end());
}

int FileList::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(items_.size());
}

std::vector<FileListItem> FileList::items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

int FileList::focused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return focused_;
}

void FileList::focus(int index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= int(items_.size())) return;
    focused_ = index;
    selected_.assign(1, index);
  }
  notify();
}

bool FileList::focus_next_file(int after) {
  int found = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // std::max lets after = -1 start the search from item 0.
    for (int i = std::max(after + 1, 0); i < int(items_.size()); ++i)
      if (!items_[i].folder) {
        found = i;
        break;
      }
    if (found < 0) return false;
    focused_ = found;
    selected_.assign(1, found);
  }
  notify();
  return true;
}

void FileList::add_to_selection(int index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= int(items_.size())) return;
    focused_ = index;
    // Adding an item already selected only moves the focus, and the selection order is unchanged.
    if (std::find(selected_.begin(), selected_.end(), index) == selected_.end()) selected_.push_back(index);
  }
  notify();
}

void FileList::set_selection(const std::vector<int>& in_order, int focused) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    selected_.clear();
    // Out-of-range and repeated indices are skipped: {3, 1, 3, 99} over five items gives {3, 1}.
    for (int i : in_order)
      if (i >= 0 && i < int(items_.size()) && std::find(selected_.begin(), selected_.end(), i) == selected_.end())
        selected_.push_back(i);
    focused_ = focused >= 0 && focused < int(items_.size()) ? focused : -1;
  }
  notify();
}

std::vector<int> FileList::selection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return selected_;
}

QStringList FileList::selected_paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  QStringList out;
  const QDir dir(folder_);
  // selected_ can hold folders through set_selection or add_to_selection; they are left out here.
  for (int i : selected_)
    if (!items_[i].folder) out << dir.filePath(items_[i].name);
  return out;
}

QString FileList::path_of(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || index >= int(items_.size())) return {};
  // In the drives view the name already is the volume's full root path.
  if (drives_) return items_[index].name;
  return QDir(folder_).filePath(items_[index].name);
}

void FileList::set_listener(std::function<void()> l) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(l);
}

void FileList::notify() {
  // The copy lets set_listener replace the listener while a call to the old one runs.
  std::function<void()> l;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    l = listener_;
  }
  if (l) l();
}

}  // namespace lathmere
