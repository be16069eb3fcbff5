/*
 * Lists the roots of mounted volumes for a drives view: "/" first, then each valid, ready volume
 * whose file system type is not in the pseudo list.
 */
#include "editor/volumes.h"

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

}  // namespace

QStringList mounted_volume_roots() {
  QStringList roots{QStringLiteral("/")};
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    if (!v.isValid() || !v.isReady() || pseudo_file_system(v.fileSystemType())) continue;
    QString root = v.rootPath();
    // Roots are compared with a trailing slash, so a volume mounted at "/" is not listed twice.
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    if (!roots.contains(root)) roots << root;
  }
  return roots;
}

}  // namespace lathmere
