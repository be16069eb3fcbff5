#include "remote/remote_paths.h"

#include <QStorageInfo>

namespace lathmere {

namespace {

bool pseudo_file_system(const QByteArray& type) {
  static const char* const kPseudo[] = {"proc",   "sysfs",     "tmpfs",  "devtmpfs", "devpts",     "cgroup",
                                        "cgroup2", "securityfs", "pstore", "debugfs",  "tracefs",    "mqueue",
                                        "hugetlbfs", "configfs", "fusectl", "bpf",     "autofs",     "binfmt_misc",
                                        "efivarfs", "nsfs",      "rpc_pipefs", "ramfs", "squashfs"};
  for (const char* p : kPseudo)
    if (type == p) return true;
  return false;
}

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

QStringList drive_roots() {
  QStringList roots{QStringLiteral("/")};
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    if (!v.isValid() || !v.isReady() || pseudo_file_system(v.fileSystemType())) continue;
    const QString root = with_slash(v.rootPath());
    if (!roots.contains(root)) roots << root;
  }
  return roots;
}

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
