/*
 * Keeps every name a client sends inside one folder, then lists that folder or reads a file in it.
 * confined_path() refuses any ".." part, builds a cleaned absolute candidate and checks it twice
 * with inside(): once as written, and once after canonical() has followed the symbolic links of
 * the part that exists. list_folder() and view_file() expect paths that have already passed that
 * check. Both read the file system afresh on each call and report failures through *error.
 */
#include "remote/api_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace lathmere {

namespace {

// The root gets a trailing slash before the prefix test, so root "/srv/m1" accepts "/srv/m1/a.nc"
// but not "/srv/m10/a.nc".
bool inside(const QString& path, const QString& root) {
  if (path == root) return true;
  const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
  return path.startsWith(prefix);
}

// The canonical form of `path`: of the path itself when it exists, else of its nearest
// existing ancestor with the rest appended.
QString canonical(const QString& path) {
  // Cuts names off the end until an ancestor resolves. For "/a/b/c.txt", where only "/a" exists
  // and links to "/x", the tail grows "c.txt", then "b/c.txt", and the result is "/x/b/c.txt".
  QString head = path;
  QString tail;
  while (!head.isEmpty()) {
    const QString c = QFileInfo(head).canonicalFilePath();
    if (!c.isEmpty()) return tail.isEmpty() ? c : QDir::cleanPath(c + QLatin1Char('/') + tail);
    const qsizetype cut = head.lastIndexOf(QLatin1Char('/'));
    if (cut < 0) break;
    tail = tail.isEmpty() ? head.mid(cut + 1) : head.mid(cut + 1) + QLatin1Char('/') + tail;
    head = head.left(cut);
  }
  // Comes back unchanged when no prefix up to the first slash resolves.
  return path;
}

}  // namespace

QString confined_path(const QString& root, const QString& name) {
  // A blank root confines nothing, so every name is refused.
  if (root.trimmed().isEmpty()) return {};
  // Root and candidate are both absolute and cleaned, so inside() compares them in the same form.
  const QString clean_root = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
  QString n = name;
  // Backslashes count as separators, so "..\x" is caught by the ".." test as well.
  n.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // ".." parts are refused outright, even when they would come back inside.
  for (const QString& part : n.split(QLatin1Char('/')))
    if (part == QLatin1String("..")) return {};
  // Example: root "/srv/m1" with name "prog/a.nc" gives "/srv/m1/prog/a.nc". An absolute name is
  // kept as it is and must already lie under the root.
  const QString candidate =
      QDir::cleanPath(QFileInfo(n).isAbsolute() ? n : clean_root + QLatin1Char('/') + n);
  if (!inside(candidate, clean_root)) return {};
  // Symbolic links: where the path really leads must still be inside the real folder.
  if (!inside(canonical(candidate), canonical(clean_root))) return {};
  // The cleaned path as written is returned, not the canonical one.
  return candidate;
}

bool list_folder(const QString& folder, const QString& mask, int limit, std::vector<FolderEntry>* entries,
                 bool* truncated, QString* error) {
  QDir dir(folder);
  if (!dir.exists()) {
    *error = QStringLiteral("Folder not found: %1").arg(folder);
    return false;
  }
  if (!QFileInfo(folder).isReadable()) {
    *error = QStringLiteral("Folder cannot be read: %1").arg(folder);
    return false;
  }
  // An empty mask means "*". The pattern is built unanchored and then anchored whole, so "*.NC"
  // matches "part.nc" but not "part.nc.bak", in any letter case.
  const QRegularExpression match(
      QRegularExpression::wildcardToRegularExpression(mask.isEmpty() ? QStringLiteral("*") : mask,
                                                      QRegularExpression::UnanchoredWildcardConversion),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpression anchored(QRegularExpression::anchoredPattern(match.pattern()), match.patternOptions());
  entries->clear();
  *truncated = false;
  const QFileInfoList list =
      dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& fi : list) {
    // Folders are listed whatever the mask.
    if (!fi.isDir() && !anchored.match(fi.fileName()).hasMatch()) continue;
    // The check runs before the push, so *truncated is set only when another matching entry
    // exists. With limit 0 the list is empty.
    if (int(entries->size()) >= limit) {
      *truncated = true;
      break;
    }
    FolderEntry e;
    e.name = fi.fileName();
    e.folder = fi.isDir();
    e.size = fi.isDir() ? 0 : fi.size();
    e.modified = fi.lastModified().toUTC();
    entries->push_back(e);
  }
  return true;
}

bool view_file(const QString& path, qint64 limit, QString* text, qint64* size, bool* truncated, QString* error) {
  QFile f(path);
  // Folders and missing paths both fail here as "not found", before any open.
  if (!QFileInfo(path).isFile()) {
    *error = QStringLiteral("File not found: %1").arg(path);
    return false;
  }
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("File cannot be read: %1: %2").arg(path, f.errorString());
    return false;
  }
  *size = f.size();
  const QByteArray bytes = f.read(limit);
  *truncated = *size > bytes.size();
  // The decoder is stateless, so hasError() judges only these bytes.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString s = utf8.decode(bytes);
  // A cut in the middle of a UTF-8 sequence at the limit is not an error of the file.
  if (utf8.hasError()) s = QString::fromLatin1(bytes);
  *text = s;
  return true;
}

}  // namespace lathmere
