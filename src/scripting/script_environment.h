// What the scripts of every channel share: the file browser's list (the Files tab), the
// workbook of the spreadsheet functions and the data folder.
//
// The workbook's path is the `ScriptWorkbook` key of [Lathmere] in DNC.ini (a relative
// path is taken in the data folder); it is read the first time a script reaches for a
// cell and then kept for the rest of the run, as the file it names. Changed cells are
// written back when the script run that changed them ends (flush()).
//
// Threading: every function may be called from any channel's thread; the file list has
// its own lock, the workbook is used under with_workbook's lock.
// Ownership: the program makes one (shared()); tests make their own. Hosts keep a
// reference: it must outlive them.
#pragma once

#include "editor/file_list.h"
#include "scripting/workbook.h"

#include <QString>
#include <functional>
#include <mutex>

namespace lathmere {

inline constexpr const char kWorkbookKey[] = "ScriptWorkbook";

class ScriptEnvironment {
 public:
  // data_folder ends with a separator. The file list starts in it.
  explicit ScriptEnvironment(const QString& data_folder);
  ScriptEnvironment(const ScriptEnvironment&) = delete;
  ScriptEnvironment& operator=(const ScriptEnvironment&) = delete;

  // The program's environment, made on first use with that data folder.
  static ScriptEnvironment& shared(const QString& data_folder);

  const QString& data_folder() const { return data_folder_; }
  FileList& file_list() { return files_; }

  // The workbook's path, as set or read from DNC.ini (empty: none configured).
  QString workbook_path();
  // Sets the path in place of the DNC.ini key (tests; a later settings dialog).
  void set_workbook_path(const QString& path);

  // Runs fn on the workbook under the lock when it is open or can be opened now. On the
  // first success *note is "Excel Start"; a failure leaves fn unrun and *note says why
  // ("Cannot Find Excel": no workbook is configured; "Excel Workbook Not Found": the file
  // is no readable workbook). Returns whether fn ran.
  bool with_workbook(const std::function<void(Workbook&)>& fn, QString* note);
  // Writes the workbook when it changed; false (and *error) when that failed.
  bool flush(QString* error = nullptr);

 private:
  QString data_folder_;
  FileList files_;
  std::mutex mutex_;
  bool path_known_ = false;
  QString workbook_path_;
  Workbook workbook_;
};

}  // namespace lathmere
