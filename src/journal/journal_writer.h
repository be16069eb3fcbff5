// The journal's own thread: rows handed to record() are written there in batches, one
// transaction each, so no channel ever waits for the disk. Retention runs there too.
//
// Threading: record() from any thread, never waiting for the disk (a queue; if the
// journal falls more than kMaxQueued rows behind, the newest are dropped and that is
// reported). flush() waits for the queue to be written (closing, tests). The destructor
// writes what is queued and ends the thread.
// Errors: a journal that cannot be opened or written is reported once through
// `on_error` (called on the journal's thread); rows then go nowhere and nothing else
// changes. A later successful write reports nothing.
#pragma once

#include "journal/journal_store.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lathmere {

class JournalWriter {
 public:
  static constexpr size_t kMaxQueued = 100000;

  struct Options {
    QString path;                              // journal.db
    int keep_days = 0;                         // rows older than this are deleted; 0: kept
    std::function<void(const QString& error)> on_error;
  };

  explicit JournalWriter(Options options);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  void record(JournalRow row);
  // Waits until every row recorded before the call has been written (or dropped).
  void flush();
  // Rows written since the start.
  std::int64_t written() const;

 private:
  void run();
  void report(const QString& error);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<JournalRow> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  bool reported_ = false;
  std::int64_t dropped_ = 0;
  std::int64_t written_ = 0;
  std::thread thread_;
};

}  // namespace lathmere
