/*
 * Holds what the scripts of every channel share: the data folder, the file list that starts in it,
 * and one workbook. workbook_path reads its path once from DNC.ini. with_workbook opens the
 * workbook on first use and runs the caller's function under the mutex, and flush writes changes
 * back under the same mutex.
 */
#include "scripting/script_environment.h"

#include "settings/data_folder.h"
#include "settings/ini_file.h"

#include <QFile>
#include <memory>

namespace lathmere {

ScriptEnvironment::ScriptEnvironment(const QString& data_folder) : data_folder_(data_folder) {
  files_.set_folder(data_folder);
}

// A function-local static, so the first call's data folder fixes it for the whole program and
// later arguments are ignored.
ScriptEnvironment& ScriptEnvironment::shared(const QString& data_folder) {
  static ScriptEnvironment env(data_folder);
  return env;
}

QString ScriptEnvironment::workbook_path() {
  std::lock_guard<std::mutex> lock(mutex_);
  // path_known_ is set even when DNC.ini cannot be read or the key is empty, so the file is read
  // at most once.
  if (!path_known_) {
    QFile f(dnc_ini_path(data_folder_));
    if (f.open(QIODevice::ReadOnly)) {
      const IniDocument ini = IniDocument::fromBytes(f.readAll());
      const QString key = ini.readString(QStringLiteral("Lathmere"), QLatin1String(kWorkbookKey), QString()).trimmed();
      if (!key.isEmpty()) workbook_path_ = resolve_in_data_folder(key, data_folder_);
    }
    path_known_ = true;
  }
  return workbook_path_;
}

void ScriptEnvironment::set_workbook_path(const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_known_ = true;
  workbook_path_ = path.isEmpty() ? QString() : resolve_in_data_folder(path, data_folder_);
  workbook_ = Workbook();
}

bool ScriptEnvironment::with_workbook(const std::function<void(Workbook&)>& fn, QString* note) {
  // The path is fetched before the lock is taken because workbook_path locks the same
  // non-recursive mutex itself.
  const QString path = workbook_path();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!workbook_.is_open()) {
    if (path.isEmpty()) {
      if (note) *note = QStringLiteral("Cannot Find Excel");
      return false;
    }
    if (!workbook_.open(path)) {
      if (note) *note = QStringLiteral("Excel Workbook Not Found");
      return false;
    }
    if (note) *note = QStringLiteral("Excel Start");
  }
  fn(workbook_);
  return true;
}

bool ScriptEnvironment::flush(QString* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!workbook_.is_open() || !workbook_.changed()) return true;
  return workbook_.save(error);
}

}  // namespace lathmere
