/*
 * Works out the folder that holds DNC.ini and related files, and splits or joins paths inside it.
 * current_data_folder_inputs gathers this process's candidates. resolve_data_folder takes the
 * first that applies and passes it through as_folder, so the result is absolute, native and ends
 * with a separator. Because of that trailing separator, dnc_ini_path and resolve_in_data_folder
 * join names by plain appending. The remaining helpers treat "/" and "\" alike, since stored names
 * may use either.
 */
#include "settings/data_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace lathmere {

namespace {

QString as_folder(const QString& dir) {
  // cleanPath folds "." and ".." parts, and a separator is always appended, so "/opt/x/../y"
  // becomes "/opt/y/".
  QString p = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));
  if (!p.endsWith(QDir::separator())) p += QDir::separator();
  return p;
}

// Matches the name without regard to case, so "dnc.INI" is found on case-sensitive file systems
// too; empty when the folder is missing or holds no match.
QString find_ini_in(const QString& folder) {
  QDir d(folder);
  if (!d.exists()) return {};
  const QStringList files = d.entryList(QDir::Files);
  for (const QString& f : files)
    if (f.compare(u"DNC.ini"_qs, Qt::CaseInsensitive) == 0) return d.filePath(f);
  return {};
}

}  // namespace

QString resolve_data_folder(const DataFolderInputs& in) {
  if (!in.commandLineDir.isEmpty()) return as_folder(in.commandLineDir);
  if (!in.environmentDir.isEmpty()) return as_folder(in.environmentDir);
  // The executable's folder is chosen only when it already holds DNC.ini.
  if (!in.executableDir.isEmpty() && !find_ini_in(in.executableDir).isEmpty()) return as_folder(in.executableDir);
  QString config = in.xdgConfigHome;
  // With XDG_CONFIG_HOME=/c the result is "/c/lathmere/"; with it empty and HOME=/home/u it is
  // "/home/u/.config/lathmere/".
  if (config.isEmpty()) config = (in.home.isEmpty() ? QDir::homePath() : in.home) + u"/.config"_qs;
  return as_folder(config + u"/lathmere"_qs);
}

DataFolderInputs current_data_folder_inputs(const QString& commandLineDir) {
  DataFolderInputs in;
  in.commandLineDir = commandLineDir;
  in.environmentDir = qEnvironmentVariable("LATHMERE_DATA_DIR");
  // applicationDirPath needs an application object; without one this candidate stays empty and is
  // skipped.
  if (QCoreApplication::instance()) in.executableDir = QCoreApplication::applicationDirPath();
  in.xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
  in.home = qEnvironmentVariable("HOME");
  return in;
}

QString dnc_ini_path(const QString& data_folder) {
  QString found = find_ini_in(data_folder);
  if (!found.isEmpty()) return QDir::toNativeSeparators(found);
  // data_folder must end with a separator, as resolve_data_folder's result does.
  return data_folder + u"DNC.ini"_qs;
}

QString resolve_in_data_folder(const QString& path, const QString& data_folder) {
  if (path.isEmpty()) return path;
  if (QDir::isAbsolutePath(path)) return path;
  return data_folder + path;
}

bool has_folder_part(const QString& path) { return path.contains(u'/') || path.contains(u'\\'); }

namespace {
qsizetype last_separator(const QString& path) {
  // Each lastIndexOf gives -1 when absent, so the result is -1 only when the path has neither
  // separator.
  return std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
}
}  // namespace

QString file_part(const QString& path) {
  const qsizetype i = last_separator(path);
  return i < 0 ? path : path.mid(i + 1);
}

QString folder_part(const QString& path) {
  const qsizetype i = last_separator(path);
  return i < 0 ? QString() : path.left(i + 1);
}

QString with_slashes(const QString& path) {
  QString p = path;
  p.replace(u'\\', u'/');
  return p;
}

}  // namespace lathmere
