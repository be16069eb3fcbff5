/*
 * Writes a reception into a hidden temporary file beside its target, counting the bytes, their
 * SHA-256 and their line feeds as each write arrives, and on commit() flushes, syncs and renames
 * that file over the target. open() must come first; write() then appends, and either commit() or
 * abandon() ends the capture, with the destructor abandoning whatever is still open. A failed
 * commit passes the temporary file to abandon(), which deletes it when nothing was written and
 * otherwise moves it to a free ".partial" name. The target is therefore replaced only once all of
 * its data is on the disk.
 */
#include "engine/capture_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lathmere {

namespace {

// Puts the file name, in the platform's separators, before a system or fixed message, so every
// error says which file it concerns.
QString with_name(const QString& path, const QString& text) {
  return QDir::toNativeSeparators(path) + QStringLiteral(": ") + text;
}

// Renames without replacing anything but `to` itself.
bool rename_over(const QString& from, const QString& to, QString* error) {
#ifdef Q_OS_UNIX
  // A POSIX rename replaces an existing `to` in a single step, so a reader sees either the old
  // file or the new one, never a mix of both.
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
    if (error) *error = with_name(to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  // Syncing the folder makes the rename itself durable. A folder that cannot be opened is passed
  // over, because the rename has already succeeded.
  const int dfd = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
#else
  // QFile::rename does not overwrite an existing file, so the old target is removed first. Between
  // these two steps the target is briefly absent.
  QFile::remove(to);
  if (!QFile::rename(from, to)) {
    if (error) *error = with_name(to, QStringLiteral("cannot rename"));
    return false;
  }
  return true;
#endif
}

}  // namespace

CaptureFile::CaptureFile() = default;

CaptureFile::~CaptureFile() { abandon(); }

bool CaptureFile::is_open() const { return file_ != nullptr; }

bool CaptureFile::open(const QString& target, QString* error) {
  // Abandoning first keeps the data of any capture still open under its partial name instead of
  // leaving the temporary file behind.
  abandon();
  const QFileInfo info(target);
  if (!info.absoluteDir().exists()) {
    if (error) *error = with_name(target, QStringLiteral("the folder does not exist"));
    return false;
  }
  // A file marked read-only is not replaced, even by a user the system would let.
  constexpr QFile::Permissions kWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
  if (info.exists() && (info.isDir() || !info.isWritable() || !(info.permissions() & kWrite))) {
    if (error) *error = with_name(target, info.isDir() ? QStringLiteral("is a folder") : QStringLiteral("is read-only"));
    return false;
  }
  // The temporary file sits in the target's own folder so that the final rename stays on one file
  // system. Its name begins with a dot, and QTemporaryFile fills the XXXXXX with a unique suffix.
  auto tmp = std::make_unique<QTemporaryFile>(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                              QStringLiteral(".capture-XXXXXX"));
  // Auto-removal is off so that the file survives close() and can still be renamed to the target
  // or to the partial name.
  tmp->setAutoRemove(false);
  if (!tmp->open()) {
    if (error) *error = with_name(target, tmp->errorString());
    return false;
  }
  file_ = std::move(tmp);
  target_ = info.absoluteFilePath();
  size_ = 0;
  lines_ = 0;
  hash_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
  return true;
}

bool CaptureFile::write(const char* data, std::int64_t n, QString* error) {
  if (!file_) return false;
  if (n <= 0) return true;
  // A short write counts as a failure, and the size, hash and line count stay at their earlier
  // values even though part of the data may already be in the file.
  if (file_->write(data, n) != n) {
    if (error) *error = with_name(target_, file_->errorString());
    return false;
  }
  size_ += n;
  hash_->addData(QByteArrayView(data, n));
  lines_ += std::count(data, data + n, '\n');
  return true;
}

QString CaptureFile::sha256() const {
  return hash_ ? QString::fromLatin1(hash_->result().toHex()) : QString();
}

bool CaptureFile::commit(QString* error) {
  if (!file_) return false;
  bool ok = file_->flush();
#ifdef Q_OS_UNIX
  // fsync puts the data on the disk before the rename makes it visible under the target's name.
  if (ok && ::fsync(file_->handle()) != 0) ok = false;
  // The permissions of the file replaced, else what a new file gets.
  struct stat st {};
  mode_t mode = 0666;
  if (::stat(QFile::encodeName(target_).constData(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // umask can only be read by setting it, so it is set to 0 and restored at once. For example, a
    // umask of 022 gives 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  if (ok) ::fchmod(file_->handle(), mode);
#endif
  if (!ok) {
    if (error) *error = with_name(target_, file_->errorString());
    abandon();
    return false;
  }
  const QString tmp = file_->fileName();
  file_->close();
  if (!rename_over(tmp, target_, error)) {
    // The closed temporary file is wrapped in a plain QFile only so that abandon() can find its
    // name and move it.
    file_ = std::make_unique<QFile>(tmp);  // kept as a partial capture below
    abandon();
    return false;
  }
  file_.reset();
  return true;
}

QString CaptureFile::abandon() {
  if (!file_) return {};
  file_->close();
  const QString tmp = file_->fileName();
  file_.reset();
  // A capture that wrote nothing leaves no file behind and returns an empty name.
  if (size_ == 0) {
    QFile::remove(tmp);
    return {};
  }
  QString kept = target_ + QStringLiteral(".partial");
  // If "PART1.NC.partial" already exists, "PART1.NC.2.partial" is tried, then ".3.partial", and so
  // on, so an earlier partial file is never replaced.
  for (int n = 2; QFileInfo::exists(kept); ++n) kept = target_ + QStringLiteral(".%1.partial").arg(n);
  // When even this rename fails, the data stays under the temporary name, and that name is
  // returned.
  if (!rename_over(tmp, kept, nullptr)) return tmp;
  return kept;
}

}  // namespace lathmere
