// Replacing files so that a crash, a full disk or a pulled cable never leaves a
// half-written file over a good one: write a temporary file beside the target,
// flush it to the disk, then rename it over the target.
#pragma once

#include <QByteArray>
#include <QString>

namespace lathmere {

// Writes data to path atomically. On failure the previous file (if any) is untouched,
// the temporary file is removed, false is returned and *error holds the system's
// error text with the file name.
bool write_file_atomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Reads a whole file. False (and *error) when it cannot be opened or read.
bool read_whole_file(const QString& path, QByteArray* data, QString* error = nullptr);

}  // namespace lathmere
