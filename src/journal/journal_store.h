// The transfer journal's file: one SQLite database (journal.db), one row per transfer.
//
// The file is opened in WAL mode; every write is a transaction, so a crash, a kill or a
// full disk loses at most the rows not yet committed and never leaves a damaged journal.
// Queries use prepared statements only (names and patterns from the command line are
// values, never SQL).
//
// Threading: a JournalStore is one database connection, used by one thread at a time (the
// journal's writer thread, or the `lathmere journal` command). Several stores, in one or
// several processes, may use the same file at once (WAL: readers never block the writer).
// Errors: every call returns false / an empty result and sets *error with SQLite's message
// ("" when none was asked for); the store stays usable after a failed write.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

struct sqlite3;

namespace lathmere {

struct JournalRow {
  std::int64_t id = 0;          // given by the store
  QString machine;
  QString kind;                 // send, receive, serve-get, serve-save, log, direct-send, ...
  QString origin;               // button, auto-serve, web, dbus, script, command-line
  QString file;                 // the program's file (sent from, or saved to)
  std::int64_t bytes = 0;       // over the line (a stopped send: as far as it got)
  std::int64_t lines = 0;
  QString sha256;               // hex of the bytes as they went over the line / were saved
  QDateTime started;            // UTC
  QDateTime ended;              // UTC
  QString outcome;              // finished, cancelled, failed, port-lost
  QString status;               // the status text that ended it
  QString backup;               // the backup copy written before a save ("" when none)
};

struct JournalFilter {
  QString machine;              // exact name, any case; empty: every machine
  QDateTime since;              // started at or after (invalid: no bound)
  QDateTime until;              // started before (invalid: no bound)
  QString kind;                 // exact; empty: every kind
  QString file_pattern;         // glob on the file path ("*" and "?"), any case; empty: any
  QString sha256;               // exact hash; empty: any
  int limit = 0;                // newest first when set; 0: every row, oldest first
};

// ISO 8601 in UTC with milliseconds ("2026-12-16T23:59:01.123Z"): how times are stored
// and printed.
QString journal_time(const QDateTime& t);

class JournalStore {
 public:
  JournalStore() = default;
  ~JournalStore();
  JournalStore(const JournalStore&) = delete;
  JournalStore& operator=(const JournalStore&) = delete;

  // Opens (creating the file, its folder and the table when missing) in WAL mode.
  // `read_only`: the file must exist, nothing is created or written.
  bool open(const QString& path, bool read_only, QString* error);
  bool is_open() const { return db_ != nullptr; }
  void close();

  // Appends the rows in one transaction (all or none); sets each row's id.
  bool insert(std::vector<JournalRow>& rows, QString* error);
  // The rows matching `filter`.
  std::vector<JournalRow> query(const JournalFilter& filter, QString* error);
  // Deletes the rows that ended before `before`; the number deleted, or -1.
  int prune(const QDateTime& before, QString* error);

 private:
  bool exec(const char* sql, QString* error);
  sqlite3* db_ = nullptr;
};

}  // namespace lathmere
