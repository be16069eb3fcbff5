/*
 * Builds a temporary folder tree for the fuzz harnesses and checks that nothing is written outside
 * it. The tree is a chain root/up3/up2/up1/work with the named folders inside work. A harness
 * builds one Sandbox, calls clear before each input and check_nothing_escaped after it. fail
 * prints the harness name and message, then aborts the process.
 */
#include "fuzz_sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

namespace lathmere::fuzz {

namespace {

QString temporary_base() {
  const QString chosen = qEnvironmentVariable("LATHMERE_FUZZ_TMPDIR");
  if (!chosen.isEmpty()) return chosen + QStringLiteral("/lathmere-fuzz-XXXXXX");
  const QFileInfo shm(QStringLiteral("/dev/shm"));
  // /dev/shm is used when it is a writable folder; otherwise the system temporary folder is used.
  const QString base = shm.isDir() && shm.isWritable() ? shm.absoluteFilePath() : QDir::tempPath();
  return base + QStringLiteral("/lathmere-fuzz-XXXXXX");
}

// Every entry of a folder, hidden ones included, without "." and "..".
QStringList entries_of(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

}  // namespace

void fail(const char* harness, const QString& what) {
  // Control characters (a NUL would end the text) shown as <n>, line breaks kept.
  QString shown;
  // Control characters other than a line feed are shown as their code, so a CR appears as <13>.
  for (const QChar c : what)
    shown += c.unicode() < 32 && c != u'\n' ? QStringLiteral("<%1>").arg(c.unicode()) : QString(c);
  std::fprintf(stderr, "%s: %s\n", harness, shown.toUtf8().constData());
  std::fflush(stderr);
  std::abort();
}

void write_or_die(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    fail("sandbox", QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
}

Sandbox::Sandbox(const QStringList& names) : tmp_(std::make_unique<QTemporaryDir>(temporary_base())), names_(names) {
  if (!tmp_->isValid()) fail("sandbox", QStringLiteral("no temporary folder: %1").arg(tmp_->errorString()));
  const QString root = tmp_->path();
  // A path that climbs out of a named folder, such as "../../x", lands on one of these levels,
  // where check_nothing_escaped finds it.
  chain_ = {root, root + QStringLiteral("/up3"), root + QStringLiteral("/up3/up2"),
            root + QStringLiteral("/up3/up2/up1"), root + QStringLiteral("/up3/up2/up1/work")};
  work_ = chain_.back();
  for (const QString& n : names_)
    if (!QDir().mkpath(work_ + QLatin1Char('/') + n)) fail("sandbox", QStringLiteral("cannot make %1").arg(n));
}

// The trailing slash lets callers append a file name directly, as clear does.
QString Sandbox::folder(const QString& name) const { return work_ + QLatin1Char('/') + name + QLatin1Char('/'); }

void Sandbox::clear() const {
  for (const QString& n : names_) {
    const QString f = folder(n);
    for (const QString& e : entries_of(f)) {
      const QString p = f + e;
      const QFileInfo info(p);
      // A symbolic link to a folder is removed as a link, without following it.
      const bool gone = info.isDir() && !info.isSymLink() ? QDir(p).removeRecursively() : QFile::remove(p);
      if (!gone) fail("sandbox", QStringLiteral("cannot remove %1").arg(p));
    }
  }
}

void Sandbox::check_nothing_escaped() const {
  for (const QString& n : names_)
    if (!QFileInfo(folder(n)).isDir()) fail("sandbox", QStringLiteral("the folder %1 is gone").arg(folder(n)));
  for (qsizetype i = 0; i < chain_.size(); ++i) {
    const bool last = i + 1 == chain_.size();
    // Each level may hold only the next level's folder, and work may hold only the named folders.
    const QStringList allowed = last ? names_ : QStringList{QFileInfo(chain_[i + 1]).fileName()};
    for (const QString& e : entries_of(chain_[i])) {
      if (!allowed.contains(e))
        fail("sandbox", QStringLiteral("written outside the folders it was given: %1/%2").arg(chain_[i], e));
    }
  }
}

}  // namespace lathmere::fuzz
