/*
 * Writes a save job's bytes over its file atomically, fingerprints them, then writes a numbered
 * copy into the backup folder. perform_save is the work a FileSaver does for each job, and it can
 * run on any thread. A failed main write returns at once with no copy. A failed copy leaves the
 * result ok, with only backup_error set.
 */
#include "engine/file_saver.h"

#include "settings/atomic_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace lathmere {

namespace {
// The highest number n of the files base-n.ext in the folder (case-insensitive). The base
// is matched as it stands: a name from a machine may hold wildcard characters ("A[B").
int highest_backup_number(const QString& folder, const QString& base, const QString& ext) {
  // Every file in the folder is scanned, hidden ones too. The number is the text between the last
  // dash and the last dot. So "prog-07.nc" and "PROG-12.NC" give 12 for base "prog" and ext ".nc",
  // while "prog-x.nc" is passed over because toInt fails.
  const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
  int best = 0;
  for (const QString& n : names) {
    const qsizetype dash = n.lastIndexOf(QLatin1Char('-'));
    const qsizetype dot = n.lastIndexOf(QLatin1Char('.'));
    if (dash < 0) continue;
    if (n.left(dash).compare(base, Qt::CaseInsensitive) != 0) continue;
    const QString file_ext = dot > dash ? n.mid(dot) : QString();
    if (file_ext.compare(ext, Qt::CaseInsensitive) != 0) continue;
    const QString num = dot > dash ? n.mid(dash + 1, dot - dash - 1) : n.mid(dash + 1);
    bool ok = false;
    const int v = num.toInt(&ok);
    if (ok && v > best) best = v;
  }
  return best;
}
}  // namespace

QString numbered_backup_path(const QString& folder, const QString& path) {
  QString b = folder;
  if (!b.endsWith(QLatin1Char('/'))) b += QLatin1Char('/');
  const QString file = QFileInfo(path).fileName();
  const qsizetype first_dot = file.indexOf(QLatin1Char('.'));
  const qsizetype last_dot = file.lastIndexOf(QLatin1Char('.'));
  // The base ends at the first dot and the extension starts at the last one, so "a.b.nc" gives
  // base "a" and ext ".nc".
  const QString base = first_dot < 0 ? file : file.left(first_dot);
  const QString ext = last_dot < 0 ? QString() : file.mid(last_dot);
  // With copies up to 12 the first try is "prog-13.nc". Numbers are padded to two digits (3 gives
  // "03"), and the loop moves on while a name is taken.
  int n = highest_backup_number(b, base, ext) + 1;
  QString copy;
  do {
    copy = b + base + QLatin1Char('-') + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')) + ext;
    ++n;
  } while (QFileInfo::exists(copy));
  return copy;
}

SaveResult perform_save(const SaveJob& job) {
  SaveResult r;
  if (!write_file_atomically(job.path, job.data, &r.error)) {
    // The system gave no text, so the file name stands as the error and ok() is false.
    if (r.error.isEmpty()) r.error = job.path;
    return r;
  }
  // The saver's thread fingerprints what it wrote, for the transfer journal.
  r.sha256 = QString::fromLatin1(QCryptographicHash::hash(job.data, QCryptographicHash::Sha256).toHex());
  // The count is of LF bytes, so a last line without one is not counted.
  r.lines = job.data.count('\n');
  if (job.backup_folder.isEmpty()) return r;
  const QString copy = numbered_backup_path(job.backup_folder, job.path);
  if (write_file_atomically(copy, job.data, &r.backup_error))
    r.backup_path = copy;
  else if (r.backup_error.isEmpty())
    r.backup_error = copy;
  return r;
}

}  // namespace lathmere
