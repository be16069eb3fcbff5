/*
 * Keeps the transfer journal in one SQLite table through a single connection that JournalStore
 * opens, writes and closes. When writing, open creates the folder, file, table and indexes, and it
 * probes the file so a damaged one fails at once. insert, query and prune each run prepared
 * statements through the Statement wrapper, which finalizes on every return path. Times are stored
 * as fixed-format UTC text from journal_time, so the started and ended columns compare as text in
 * time order, which query and prune rely on. Each failure is returned, with its message put in
 * *error when one was asked for.
 */
#include "journal/journal_store.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace lathmere {

namespace {

// Each statement is IF NOT EXISTS, so running it on every writable open is harmless on an existing
// file. The indexes serve query's machine-and-time, time and hash filters.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS transfers("
    " id INTEGER PRIMARY KEY,"
    " machine TEXT NOT NULL, kind TEXT NOT NULL, origin TEXT NOT NULL, file TEXT NOT NULL,"
    " bytes INTEGER NOT NULL, lines INTEGER NOT NULL, sha256 TEXT NOT NULL,"
    " started TEXT NOT NULL, ended TEXT NOT NULL, outcome TEXT NOT NULL, status TEXT NOT NULL,"
    " backup TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS transfers_machine_started ON transfers(machine COLLATE NOCASE, started);"
    "CREATE INDEX IF NOT EXISTS transfers_started ON transfers(started);"
    "CREATE INDEX IF NOT EXISTS transfers_sha256 ON transfers(sha256);";

// A null handle means SQLite could not even allocate the connection, so there is no message to ask
// it for.
QString sqlite_error(sqlite3* db, const QString& what) {
  return what + QStringLiteral(": ") + QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
}

void set(QString* error, const QString& text) {
  if (error) *error = text;
}

// A statement that finalizes itself.
class Statement {
 public:
  // The result code is not kept: a failed prepare leaves st_ null, which ok() reports and
  // sqlite3_finalize accepts.
  Statement(sqlite3* db, const QByteArray& sql) { sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return st_; }
  bool ok() const { return st_ != nullptr; }
  void bind(int i, const QString& s) {
    const QByteArray b = s.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because b is freed when this
    // function returns.
    sqlite3_bind_text(st_, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, std::int64_t v) { sqlite3_bind_int64(st_, i, v); }
  QString text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    // A NULL column gives a null QString instead of a read through a null pointer.
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(st_, col)) : QString();
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

QDateTime parse_time(const QString& s) {
  QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
  // The spec is forced to UTC so that every row time is UTC, as JournalRow states. Text that
  // cannot be read stays an invalid time.
  t.setTimeSpec(Qt::UTC);
  return t;
}

// A glob ("*", "?") as a LIKE pattern with "\" as its escape.
QString like_pattern(const QString& glob) {
  // For example, "*O1000_A?" becomes "%O1000\_A_": the literal underscore is escaped so it no
  // longer matches any single character.
  QString out;
  for (const QChar c : glob) {
    if (c == QLatin1Char('*'))
      out += QLatin1Char('%');
    else if (c == QLatin1Char('?'))
      out += QLatin1Char('_');
    else if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
      out += QLatin1Char('\\') + c;
    else
      out += c;
  }
  return out;
}

}  // namespace

// Converting to UTC first means the same instant, given in different zones, stores the same text.
QString journal_time(const QDateTime& t) { return t.toUTC().toString(Qt::ISODateWithMs); }

JournalStore::~JournalStore() { close(); }

void JournalStore::close() {
  // db_ is cleared so that close can be called again, as open and the destructor do, without
  // closing twice.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool JournalStore::exec(const char* sql, QString* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  set(error, QString::fromUtf8(message ? message : "SQLite error"));
  sqlite3_free(message);
  return false;
}

bool JournalStore::open(const QString& path, bool read_only, QString* error) {
  close();
  // Only a writable open creates the folder; a read-only open of a missing file fails in
  // sqlite3_open_v2 instead.
  if (!read_only) QDir().mkpath(QFileInfo(path).absolutePath());
  const int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // NOMUTEX drops SQLite's per-connection locking because one thread at a time uses a store. On
  // failure db_ may still hold a handle that carries the message, so the error is read before
  // close.
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    set(error, sqlite_error(db_, path));
    close();
    return false;
  }
  // Another connection holding the write lock is waited for up to five seconds before a call fails
  // as busy.
  sqlite3_busy_timeout(db_, 5000);
  // A damaged file is found here, not at the first transfer.
  if (!exec("PRAGMA schema_version;", error)) {
    if (error) *error = path + QStringLiteral(": ") + *error;
    close();
    return false;
  }
  // WAL with synchronous=NORMAL does not sync on every commit; committed rows survive a process
  // crash, and only the latest commits can be lost on power loss.
  if (!read_only && (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", error) || !exec(kSchema, error))) {
    if (error) *error = path + QStringLiteral(": ") + *error;
    close();
    return false;
  }
  return true;
}

bool JournalStore::insert(std::vector<JournalRow>& rows, QString* error) {
  if (!db_) {
    set(error, QStringLiteral("the journal is not open"));
    return false;
  }
  // IMMEDIATE takes the write lock at the start, so contention with another writer is met here,
  // within the busy timeout, not halfway through the rows.
  if (!exec("BEGIN IMMEDIATE;", error)) return false;
  Statement st(db_,
               "INSERT INTO transfers(machine, kind, origin, file, bytes, lines, sha256, started, ended, outcome, status,"
               " backup) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)");
  if (!st.ok()) {
    set(error, sqlite_error(db_, QStringLiteral("insert")));
    exec("ROLLBACK;", nullptr);
    return false;
  }
  for (JournalRow& r : rows) {
    // One prepared statement serves every row: reset readies it for the next step, and the new
    // binds replace the old values.
    sqlite3_reset(st.get());
    st.bind(1, r.machine);
    st.bind(2, r.kind);
    st.bind(3, r.origin);
    st.bind(4, r.file);
    st.bind(5, r.bytes);
    st.bind(6, r.lines);
    st.bind(7, r.sha256);
    st.bind(8, journal_time(r.started));
    st.bind(9, journal_time(r.ended));
    st.bind(10, r.outcome);
    st.bind(11, r.status);
    st.bind(12, r.backup);
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
      set(error, sqlite_error(db_, QStringLiteral("insert")));
      exec("ROLLBACK;", nullptr);
      return false;
    }
    // The id that SQLite assigned to the INTEGER PRIMARY KEY is written back into the caller's
    // row.
    r.id = sqlite3_last_insert_rowid(db_);
  }
  // A failed COMMIT can leave the transaction open; the ROLLBACK ends it so that the next insert's
  // BEGIN does not fail.
  if (!exec("COMMIT;", error)) {
    exec("ROLLBACK;", nullptr);
    return false;
  }
  return true;
}

std::vector<JournalRow> JournalStore::query(const JournalFilter& f, QString* error) {
  std::vector<JournalRow> out;
  if (!db_) {
    set(error, QStringLiteral("the journal is not open"));
    return out;
  }
  QByteArray sql =
      "SELECT id, machine, kind, origin, file, bytes, lines, sha256, started, ended, outcome, status, backup"
      " FROM transfers WHERE 1";
  // Each filter keeps a fixed parameter number, so the binds below need not count which conditions
  // were added.
  if (!f.machine.isEmpty()) sql += " AND machine = ?1 COLLATE NOCASE";
  if (f.since.isValid()) sql += " AND started >= ?2";
  if (f.until.isValid()) sql += " AND started < ?3";
  if (!f.kind.isEmpty()) sql += " AND kind = ?4";
  if (!f.file_pattern.isEmpty()) sql += " AND file LIKE ?5 ESCAPE '\\'";
  if (!f.sha256.isEmpty()) sql += " AND sha256 = ?6";
  // With a limit, the newest rows are kept and returned newest first; without one, every row comes
  // back oldest first. id breaks ties between rows started in the same millisecond.
  sql += f.limit > 0 ? " ORDER BY started DESC, id DESC LIMIT ?7" : " ORDER BY started, id";
  Statement st(db_, sql);
  if (!st.ok()) {
    set(error, sqlite_error(db_, QStringLiteral("query")));
    return out;
  }
  if (!f.machine.isEmpty()) st.bind(1, f.machine);
  // Bound as journal_time text, so the comparison with the stored started column is a text
  // comparison that follows time order.
  if (f.since.isValid()) st.bind(2, journal_time(f.since));
  if (f.until.isValid()) st.bind(3, journal_time(f.until));
  if (!f.kind.isEmpty()) st.bind(4, f.kind);
  if (!f.file_pattern.isEmpty()) st.bind(5, like_pattern(f.file_pattern));
  if (!f.sha256.isEmpty()) st.bind(6, f.sha256.toLower());
  if (f.limit > 0) st.bind(7, std::int64_t(f.limit));
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    JournalRow r;
    r.id = st.integer(0);
    r.machine = st.text(1);
    r.kind = st.text(2);
    r.origin = st.text(3);
    r.file = st.text(4);
    r.bytes = st.integer(5);
    r.lines = st.integer(6);
    r.sha256 = st.text(7);
    r.started = parse_time(st.text(8));
    r.ended = parse_time(st.text(9));
    r.outcome = st.text(10);
    r.status = st.text(11);
    r.backup = st.text(12);
    out.push_back(std::move(r));
  }
  // Rows read before a failing step are still returned, with the error set.
  if (rc != SQLITE_DONE) set(error, sqlite_error(db_, QStringLiteral("query")));
  return out;
}

int JournalStore::prune(const QDateTime& before, QString* error) {
  if (!db_) {
    set(error, QStringLiteral("the journal is not open"));
    return -1;
  }
  Statement st(db_, "DELETE FROM transfers WHERE ended < ?1");
  if (!st.ok()) {
    set(error, sqlite_error(db_, QStringLiteral("prune")));
    return -1;
  }
  st.bind(1, journal_time(before));
  if (sqlite3_step(st.get()) != SQLITE_DONE) {
    set(error, sqlite_error(db_, QStringLiteral("prune")));
    return -1;
  }
  // sqlite3_changes counts the rows this DELETE removed; for example, it is 12 when twelve rows
  // ended before the cutoff.
  return sqlite3_changes(db_);
}

}  // namespace lathmere
