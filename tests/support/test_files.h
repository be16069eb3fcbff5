// Whole-file reads and writes for tests: the bytes as they are on disk.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QString>
#include <QStringList>

namespace lathmere::test {

// The file's bytes; empty when it cannot be read.
inline QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the bytes, replacing the file and making its folder; false when it could not be
// written whole.
inline bool write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The lines as a file holds them, each ended by CR LF.
inline QByteArray crlf(const QStringList& lines) {
  QByteArray b;
  for (const QString& l : lines) b += l.toLatin1() + "\r\n";
  return b;
}

}  // namespace lathmere::test
