/*
 * Maps the app's drive-style folder names onto "/" paths. Only is_drive_root and drive_roots read
 * the system; the others work on text alone.
 */
#include "remote/remote_paths.h"

#include "editor/volumes.h"

namespace lathmere {

namespace {

QString with_slash(QString s) {
  if (!s.endsWith(QLatin1Char('/'))) s += QLatin1Char('/');
  return s;
}

}  // namespace

QString normalize_remote_folder(const QString& folder) {
  if (folder.isEmpty() || folder == kDrivesLevel) return folder;
  QString f = folder;
  f.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return with_slash(f);
}

QStringList drive_roots() { return mounted_volume_roots(); }

bool is_drive_root(const QString& folder) {
  if (folder == QLatin1String("/")) return true;
  return drive_roots().contains(folder);
}

QString parent_folder(const QString& folder) {
  QString f = folder;
  while (f.endsWith(QLatin1Char('/')) && f.size() > 1) f.chop(1);
  const qsizetype cut = f.lastIndexOf(QLatin1Char('/'));
  return cut <= 0 ? QStringLiteral("/") : f.left(cut + 1);
}

}  // namespace lathmere
