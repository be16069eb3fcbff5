#include "editor/check_file.h"

#include <QFile>

namespace lathmere {

qint64 editor_text_size_with_breaks(const QStringList& lines) {
  qint64 n = 0;
  for (const QString& l : lines) n += l.size() + 2;
  return n;
}

bool editor_matches_file(const QStringList& lines, const QByteArray& file) {
  if (file.size() != editor_text_size_with_breaks(lines)) return false;
  qsizetype pos = 0;
  const qsizetype size = file.size();
  for (const QString& editor_line : lines) {
    if (pos >= size) break;
    qsizetype end = pos;
    while (end < size && file[end] != '\r' && file[end] != '\n') ++end;
    if (QString::fromLatin1(file.constData() + pos, end - pos) != editor_line) return false;
    pos = end;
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
  if (f.error() != QFileDevice::NoError) {
    if (error) *error = f.errorString();
    return CheckFileResult::Unreadable;
  }
  return editor_matches_file(lines, bytes) ? CheckFileResult::Same : CheckFileResult::Different;
}

}  // namespace lathmere
