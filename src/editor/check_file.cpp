/*
 * Compares the editor's lines with a file's bytes and finds a product's folder and program.
 * editor_matches_file first requires the file's size to equal the editor text with two-byte
 * breaks. It then walks the file line by line and compares each line, read as Latin-1.
 */
#include "editor/check_file.h"

#include "settings/ini_file.h"
#include "settings/machine_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lathmere {

qint64 editor_text_size_with_breaks(const QStringList& lines) {
  qint64 n = 0;
  // Each line counts two bytes for its break: three lines of 5 characters give 21.
  for (const QString& l : lines) n += l.size() + 2;
  return n;
}

bool editor_matches_file(const QStringList& lines, const QByteArray& file) {
  // The size test comes first, so a file with LF-only breaks is a different size and is reported
  // as not matching.
  if (file.size() != editor_text_size_with_breaks(lines)) return false;
  qsizetype pos = 0;
  const qsizetype size = file.size();
  for (const QString& editor_line : lines) {
    if (pos >= size) break;
    qsizetype end = pos;
    while (end < size && file[end] != '\r' && file[end] != '\n') ++end;
    if (QString::fromLatin1(file.constData() + pos, end - pos) != editor_line) return false;
    pos = end;
    // The file may end a line with CR, LF or CR LF, but the size test has already fixed the total
    // length.
    if (pos < size && file[pos] == '\r') ++pos;
    if (pos < size && file[pos] == '\n') ++pos;
  }
  return true;
}

CheckFileResult check_editor_against_file(const QStringList& lines, const QString& path,
                                          QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = f.errorString();
    return CheckFileResult::Unreadable;
  }
  const QByteArray bytes = f.readAll();
  // A failure while reading counts as Unreadable, not Different.
  if (f.error() != QFileDevice::NoError) {
    if (error) *error = f.errorString();
    return CheckFileResult::Unreadable;
  }
  return editor_matches_file(lines, bytes) ? CheckFileResult::Same : CheckFileResult::Different;
}

QString find_product_folder(const IniDocument& ini, const QString& product,
                            const QString& program_folder) {
  QString folder = ini.readString(QLatin1String(kAppSection), product + QStringLiteral("Path"),
                                  QString());
  // A blank value in the ini file falls back to the program folder. The result ends with a
  // separator unless it is empty.
  if (folder.trimmed().isEmpty()) folder = program_folder;
  folder = QDir::toNativeSeparators(folder.trimmed());
  if (!folder.isEmpty() && !folder.endsWith(QDir::separator())) folder += QDir::separator();
  return folder;
}

QString find_brindle_program(const QString& folder) {
  // The name with .exe is tried first; the path found is returned with native separators, and an
  // empty text means neither name is a file.
  for (const char* name : {"Brindle.exe", "Brindle"}) {
    const QString path = QDir(folder).filePath(QLatin1String(name));
    if (QFileInfo(path).isFile()) return QDir::toNativeSeparators(path);
  }
  return QString();
}

}  // namespace lathmere
