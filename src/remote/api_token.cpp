#include "remote/api_token.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lathmere {

namespace {

QByteArray new_token() {
  QByteArray raw(32, '\0');
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                       reinterpret_cast<quint32*>(raw.data() + raw.size()));
  return raw.toHex();
}

void set(QString* error, const QString& text) {
  if (error) *error = text;
}

// Writes `token` to `path` with mode 0600 from the start (beside it, then renamed).
bool write_token(const QString& path, const QByteArray& token, QString* error) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".new"));
  ::unlink(tmp.constData());
  const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    set(error, QStringLiteral("Cannot write the API token %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    return false;
  }
  // Run as root (`sudo lathmere token --new` for a service's data folder), the file keeps
  // the owner the service reads it as: the old file's, else the folder's.
  if (::geteuid() == 0) {
    struct stat owner {};
    if (::stat(QFile::encodeName(path).constData(), &owner) == 0 ||
        ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &owner) == 0) {
      if (::fchown(fd, owner.st_uid, owner.st_gid) != 0) {
        // Root may always chown; on a file system without owners the file stays root's.
      }
    }
  }
  const QByteArray text = token + '\n';
  const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
    set(error, QStringLiteral("Cannot write the API token %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    ::unlink(tmp.constData());
    return false;
  }
  return true;
}

}  // namespace

QString api_token_path(const QString& data_folder) {
  return QDir(data_folder).filePath(QString::fromLatin1(kApiTokenFile));
}

QByteArray ensure_api_token(const QString& data_folder, QString* error) {
  const QString path = api_token_path(data_folder);
  QFile f(path);
  if (f.exists()) {
    if (!f.open(QIODevice::ReadOnly)) {
      set(error, QStringLiteral("Cannot read the API token %1: %2").arg(path, f.errorString()));
      return {};
    }
    struct stat st {};
    if (::fstat(f.handle(), &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(f.handle(), 0600);
    const QByteArray token = f.readAll().trimmed();
    if (token.size() >= 16) return token;
    // An empty or cut file: a new token (the old one cannot have worked).
  }
  const QByteArray token = new_token();
  if (!write_token(path, token, error)) return {};
  return token;
}

QByteArray replace_api_token(const QString& data_folder, QString* error) {
  const QByteArray token = new_token();
  if (!write_token(api_token_path(data_folder), token, error)) return {};
  return token;
}

bool token_matches(const QByteArray& authorization, const QByteArray& token) {
  if (token.isEmpty() || authorization.size() < 7) return false;
  if (authorization.left(7).toLower() != "bearer ") return false;
  const QByteArray given = authorization.mid(7).trimmed();
  // Every byte of the token is compared, whatever the given text; the lengths count too.
  unsigned diff = unsigned(given.size() ^ token.size());
  for (qsizetype i = 0; i < token.size(); ++i) {
    const uchar g = given.isEmpty() ? uchar(0) : uchar(given[i % given.size()]);
    diff |= unsigned(uchar(token[i]) ^ g);
  }
  return diff == 0;
}

}  // namespace lathmere
