// A file written as its data arrives (a direct-file or binary reception), visible under its
// own name only once the reception has finished: the data goes to a hidden temporary file
// beside the target, which commit() flushes to the disk and renames over the target. A
// reception that is cancelled or fails keeps what arrived under a name that says so
// (abandon(): "PART1.NC.partial"), never over a good file of the same name.
//
// Read rules up front: the target's folder must exist; a target marked read-only is not
// replaced (open fails). Writes are buffered; memory stays the buffer's whatever the size.
//
// Threading: one thread at a time (the channel's). Ownership: owns its temporary file;
// destroying an open capture abandons it.
// Errors: nothing throws; failures are returned with the system's text and the file name.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

class QCryptographicHash;
class QFile;

namespace lathmere {

class CaptureFile {
 public:
  CaptureFile();
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // Starts a capture for `target` (a capture still open is abandoned first). False (and
  // *error) when the temporary file cannot be made or the target may not be replaced.
  bool open(const QString& target, QString* error);
  bool is_open() const;
  // The file the capture is for.
  const QString& target() const { return target_; }
  // Bytes written so far.
  std::int64_t size() const { return size_; }
  // The SHA-256 (hex) of the bytes written so far, and the line feeds among them.
  QString sha256() const;
  std::int64_t lines() const { return lines_; }
  // Appends; false (and *error) when the disk refused (the capture stays open).
  bool write(const char* data, std::int64_t n, QString* error);
  // Flushes to the disk and renames over the target; true when the target now holds the
  // data. On failure (*error) the data is kept under the partial name (abandon()).
  bool commit(QString* error);
  // Ends the capture keeping what was written under target + ".partial" (".2.partial",
  // ... when taken); returns that name, or empty when nothing had been written (nothing is
  // kept) or it could not be kept. Nothing when no capture is open.
  QString abandon();

 private:
  std::unique_ptr<QFile> file_;
  QString target_;
  std::unique_ptr<QCryptographicHash> hash_;
  std::int64_t size_ = 0;
  std::int64_t lines_ = 0;
};

}  // namespace lathmere
