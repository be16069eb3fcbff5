// Saving a program to disk without holding up the channel's thread for long: the channel
// hands a job (the bytes as they stand, the file, the backup folder) to its saver and
// goes on handling its port. A save that ends within the wait the channel allows is
// answered at once; a slower one (a network share, a disk that stalls) is answered later
// on the channel's thread.
//
// Threading: a saver belongs to one channel; `save` is called on the channel's thread and
// `late` runs there. Jobs are done one at a time, in the order given.
// Ownership: the saver owns queued jobs; destroying it waits until they are written (a
// received program is never dropped by closing the program), and no `late` runs after.
// Errors: a job's failure is its result (the system's text with the file name); the file
// it replaces is untouched then (write_file_atomically).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace lathmere {

struct SaveJob {
  QString path;           // the file to replace
  QByteArray data;
  QString backup_folder;  // when not empty, a numbered copy base-NN.ext is written there too
};

struct SaveResult {
  QString error;          // empty: the file was written
  QString backup_path;    // the numbered copy written, if any
  QString backup_error;   // a copy that could not be written (the file itself was)
  QString sha256;         // of the bytes written (hex), when the file was written
  std::int64_t lines = 0; // LF characters among them
  bool ok() const { return error.isEmpty(); }
};

// The next numbered copy of `file` in `folder`: base + "-" + n + ext, n one above the
// highest copy of the same base and extension there (case-insensitive), at least two
// digits, never the name of a file that exists. Any thread.
QString numbered_backup_path(const QString& folder, const QString& file);

// Does a job: the file atomically, then the numbered copy after the highest copy of the
// same name in the backup folder (never replacing a file). Any thread.
SaveResult perform_save(const SaveJob& job);

class FileSaver {
 public:
  virtual ~FileSaver() = default;
  // Starts the job after the earlier ones. When it ends within wait_ms (-1: however long
  // it takes) returns its result, and `late` is never called. Otherwise returns nothing;
  // `late(result)` runs on the channel's thread when the job ends.
  virtual std::optional<SaveResult> save(SaveJob job, int wait_ms,
                                         std::function<void(const SaveResult&)> late) = 0;
};

// Does every job at once on the calling thread (tests, tools, a channel without a thread).
class ImmediateFileSaver final : public FileSaver {
 public:
  std::optional<SaveResult> save(SaveJob job, int, std::function<void(const SaveResult&)>) override {
    return perform_save(job);
  }
};

}  // namespace lathmere
