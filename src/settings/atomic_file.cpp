/*
 * Replaces a file through a temporary one beside it. On Unix this is done by hand: mkstemp, a full
 * write, the old mode, fsync, rename, then an fsync of the folder. Elsewhere it goes through
 * QSaveFile. Reading loads the whole file with QFile. Each failure puts the native path and the
 * error text into *error when one is given.
 */
#include "settings/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lathmere {

namespace {

QString system_error(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

void set_error(QString* error, const QString& path, const QString& text) {
  if (error) *error = QDir::toNativeSeparators(path) + u": "_qs + text;
}

}  // namespace

#ifdef Q_OS_UNIX

bool write_file_atomically(const QString& pathIn, const QByteArray& data, QString* error) {
  // A link is kept: the file it points to is the one replaced.
  QString path = pathIn;
  // The link itself survives the rename; a link whose target comes back empty falls back to the
  // link path.
  if (QFileInfo(pathIn).isSymLink()) {
    const QString resolved = QFileInfo(pathIn).symLinkTarget();
    if (!resolved.isEmpty()) path = resolved;
  }
  const QByteArray target = QFile::encodeName(path);
  const QFileInfo info(path);
  const QByteArray dir = QFile::encodeName(info.absolutePath());

  // Keep the permissions of the file being replaced.
  mode_t mode = 0644;
  struct stat st {};
  // A missing target keeps the default mode 0644 and is created; only an existing file supplies
  // its own mode.
  if (::stat(target.constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      set_error(error, path, system_error(EISDIR));
      return false;
    }
    mode = st.st_mode & 07777;
    // A file marked read-only is not replaced, even by a user the system would let.
    if ((mode & 0222) == 0) {
      set_error(error, path, system_error(EACCES));
      return false;
    }
  }

  // The temporary is hidden and sits in the same folder, so the rename stays on one file system:
  // "DNC.ini" gives ".DNC.ini.XXXXXX", with the X's filled in by mkstemp.
  QByteArray tmpl = dir + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    set_error(error, path, system_error(errno));
    return false;
  }
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmpl.constData());
    set_error(error, path, system_error(err));
    return false;
  };
  const char* p = data.constData();
  qsizetype left = data.size();
  // write may take fewer bytes than asked, so the loop advances by what was written and retries
  // after a signal.
  while (left > 0) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= n;
  }
  // mkstemp creates the file as 0600, so the saved mode is applied before the rename exposes it.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  // This does not go through fail, because the descriptor is already closed and must not be closed
  // twice.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.constData());
    set_error(error, path, system_error(err));
    return false;
  }
  if (::rename(tmpl.constData(), target.constData()) != 0) {
    int err = errno;
    ::unlink(tmpl.constData());
    set_error(error, path, system_error(err));
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
  // A folder that cannot be opened or synced does not turn the finished write into a failure.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

#else

bool write_file_atomically(const QString& path, const QByteArray& data, QString* error) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
    set_error(error, path, f.errorString());
    return false;
  }
  return true;
}

#endif

bool read_whole_file(const QString& path, QByteArray* data, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    set_error(error, path, f.errorString());
    return false;
  }
  *data = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    set_error(error, path, f.errorString());
    return false;
  }
  return true;
}

}  // namespace lathmere
