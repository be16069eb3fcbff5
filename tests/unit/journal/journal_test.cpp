// The transfer journal's file and its command: rows written in transactions and read back
// by the filters the command offers, the formats, --verify by content, retention, and a
// journal that cannot be opened.
#include "journal/journal_cli.h"
#include "journal/journal_recorder.h"
#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "test_files.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

#include <atomic>

namespace lathmere {
namespace {

JournalRow row(const QString& machine, const QString& kind, const QString& file, const QString& sha, int day, int hour) {
  JournalRow r;
  r.machine = machine;
  r.kind = kind;
  r.origin = QStringLiteral("button");
  r.file = file;
  r.bytes = 1000 + day;
  r.lines = 40;
  r.sha256 = sha;
  r.started = QDateTime(QDate(2026, 12, day), QTime(hour, 0), Qt::UTC);
  r.ended = r.started.addSecs(90);
  r.outcome = QStringLiteral("finished");
  r.status = QStringLiteral("Finished Sending");
  return r;
}

// Each test gets a fresh temporary directory whose journal.db holds the five rows below, one per
// day from the 1st to the 5th, in that order.
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.filePath("journal.db");
    JournalStore store;
    QString error;
    ASSERT_TRUE(store.open(path_, false, &error)) << error.toStdString();
    // The fifth row's machine name is in lower case and its file name holds % and _, so the filter
    // cases can show that machine matching ignores case and that LIKE's own characters are not
    // wildcards.
    std::vector<JournalRow> rows = {
        row("Haas VF-2", "send", "/nc/O1000.NC", "aa", 1, 8),   row("Okuma Lathe", "receive", "/nc/in/O2000.NC", "bb", 2, 9),
        row("Haas VF-2", "send", "/nc/O2000.NC", "bb", 3, 10),  row("Fanuc Router", "serve-get", "/nc/O1000.NC", "aa", 4, 11),
        row("haas vf-2", "direct-send", "/nc/BIG_%.NC", "cc", 5, 12),
    };
    ASSERT_TRUE(store.insert(rows, &error)) << error.toStdString();
    // The test expects insert to write each row's new id back into the vector, with ids growing in
    // insertion order.
    EXPECT_GT(rows.back().id, rows.front().id);
  }

  // Runs `lathmere journal ARGS`; the exit status, with what it printed.
  int run(const QStringList& args, QString* out_text, QString* err_text = nullptr) {
    QString o, e;
    // The command writes to these streams; the strings only receive text after the flushes below,
    // since QTextStream buffers.
    QTextStream out(&o), err(&e);
    const int rc = run_journal_command(args, path_, out, err);
    out.flush();
    err.flush();
    *out_text = o;
    // err_text is optional; callers that do not check errors pass nothing.
    if (err_text) *err_text = e;
    return rc;
  }

  QTemporaryDir dir_;
  QString path_;
};

TEST_F(Journal, TheCommandsFiltersSelectRows) {
  struct Case {
    QStringList args;
    QStringList files;  // in order
  };
  // With no filter, rows come oldest first; "HAAS VF-2" finds both spellings of that machine;
  // --since 02 with --until 04 gives days 2 and 3, leaving out the day-4 row at 11:00; * and ?
  // match regardless of case; --limit 2 takes the newest two, day 5 then day 4.
  const Case cases[] = {
      {{}, {"/nc/O1000.NC", "/nc/in/O2000.NC", "/nc/O2000.NC", "/nc/O1000.NC", "/nc/BIG_%.NC"}},
      {{"--machine", "HAAS VF-2"}, {"/nc/O1000.NC", "/nc/O2000.NC", "/nc/BIG_%.NC"}},
      {{"--kind", "send"}, {"/nc/O1000.NC", "/nc/O2000.NC"}},
      {{"--since", "2026-12-02", "--until", "2026-12-04"}, {"/nc/in/O2000.NC", "/nc/O2000.NC"}},
      {{"--file", "*o2000*"}, {"/nc/in/O2000.NC", "/nc/O2000.NC"}},
      {{"--file", "*_%*"}, {"/nc/BIG_%.NC"}},                  // LIKE's own characters match themselves
      {{"--file", "/nc/O?000.NC"}, {"/nc/O1000.NC", "/nc/O2000.NC", "/nc/O1000.NC"}},
      {{"--machine", "Haas VF-2", "--kind", "send", "--since", "2026-12-02"}, {"/nc/O2000.NC"}},
      {{"--limit", "2"}, {"/nc/BIG_%.NC", "/nc/O1000.NC"}},  // the newest first
      {{"--machine", "x' OR '1'='1"}, {}},                    // a value, never SQL
  };
  for (const Case& c : cases) {
    QString out;
    // --json goes first on every run so the output parses as an array of objects whose "file"
    // values can be compared in order.
    ASSERT_EQ(run(QStringList{"--json"} + c.args, &out), 0) << c.args.join(' ').toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(out.toUtf8()).array();
    QStringList files;
    for (const auto& r : rows) files << r.toObject().value("file").toString();
    EXPECT_EQ(files, c.files) << c.args.join(' ').toStdString();
  }
}

TEST_F(Journal, TableAndCsvCarryEveryRow) {
  QString out;
  ASSERT_EQ(run({"--machine", "Okuma Lathe"}, &out), 0);
  // The table has fixed-width columns, with times in UTC; the bytes column reads 1002 because
  // row() sets 1000 plus the day.
  EXPECT_TRUE(out.startsWith("STARTED (UTC)        MACHINE      KIND     ORIGIN  OUTCOME   BYTES  LINES  FILE\n")) << out.toStdString();
  EXPECT_TRUE(out.contains("2026-12-02 09:00:00  Okuma Lathe  receive  button  finished   1002     40  /nc/in/O2000.NC\n"))
      << out.toStdString();
  EXPECT_TRUE(out.endsWith("1 transfer(s)\n"));

  ASSERT_EQ(run({"--csv", "--kind", "direct-send"}, &out), 0);
  // CSV lines end in CRLF; SkipEmptyParts drops the empty piece after the last CRLF, leaving the
  // header and the one direct-send row.
  const QStringList lines = out.split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], "id,started,ended,machine,kind,origin,outcome,bytes,lines,file,sha256,backup,status");
  // The id is left out of the match; the empty field between the hash and the status is the row's
  // empty backup.
  EXPECT_TRUE(lines[1].contains(",2026-12-05T12:00:00.000Z,2026-12-05T12:01:30.000Z,haas vf-2,direct-send,button,"
                                "finished,1005,40,/nc/BIG_%.NC,cc,,Finished Sending"))
      << lines[1].toStdString();
}

// --verify hashes the file's content and lists every row with that sha256 whatever its file name,
// so the receive of /nc/x.NC is listed too, while the fixture's rows (hashes "aa", "bb", "cc") are
// not.
TEST_F(Journal, VerifyFindsTheTransfersOfExactlyThoseBytes) {
  const QString file = dir_.filePath("O1000.NC");
  ASSERT_TRUE(test::write_file(file, "%\r\nO1000\r\nM30\r\n%\r\n"));
  const QString sha = file_sha256(file);
  ASSERT_EQ(sha.size(), 64);
  {
    JournalStore store;
    ASSERT_TRUE(store.open(path_, false, nullptr));
    std::vector<JournalRow> rows = {row("Mazak", "send", "/nc/O1000.NC", sha, 6, 7),
                                    row("Okuma Lathe", "receive", "/nc/x.NC", sha, 7, 7)};
    ASSERT_TRUE(store.insert(rows, nullptr));
  }
  QString out;
  ASSERT_EQ(run({"--verify", file}, &out), 0);
  EXPECT_TRUE(out.contains("SHA-256 " + sha)) << out.toStdString();
  // A verify line gives the start as ISO time with milliseconds and Z, then machine, kind, outcome
  // and file, two spaces apart.
  EXPECT_TRUE(out.contains("2026-12-06T07:00:00.000Z  Mazak  send  finished  /nc/O1000.NC")) << out.toStdString();
  EXPECT_TRUE(out.contains("Okuma Lathe  receive")) << out.toStdString();
  EXPECT_FALSE(out.contains("Haas")) << out.toStdString();

  // One changed line gives a different hash; finding nothing is still exit status 0.
  ASSERT_TRUE(test::write_file(file, "%\r\nO1000 changed\r\n%\r\n"));
  ASSERT_EQ(run({"--verify", file}, &out), 0);
  EXPECT_TRUE(out.contains("No transfer of exactly these bytes is on record.")) << out.toStdString();
}

TEST_F(Journal, BadOptionsAndMissingJournalsAreSaidClearly) {
  QString out, err;
  // A bad option value or an unknown option gives exit status 2 with a message on the error
  // stream.
  EXPECT_EQ(run({"--since", "last tuesday"}, &out, &err), 2);
  EXPECT_TRUE(err.contains("--since needs a date such as 2026-12-01")) << err.toStdString();
  EXPECT_EQ(run({"--frobnicate"}, &out, &err), 2);
  EXPECT_TRUE(err.contains("\"--frobnicate\" is not understood")) << err.toStdString();
  // A journal inside a directory that does not exist gives exit status 1, not 2.
  path_ = dir_.filePath("none/journal.db");
  EXPECT_EQ(run({}, &out, &err), 1);
  EXPECT_TRUE(err.contains("no journal at")) << err.toStdString();
}

TEST_F(Journal, PruningDeletesOnlyOldRows) {
  JournalStore store;
  ASSERT_TRUE(store.open(path_, false, nullptr));
  // The cutoff is midnight UTC on the 3rd, so the rows of days 1 and 2 go and prune returns 2; the
  // rows of days 3 to 5 stay.
  EXPECT_EQ(store.prune(QDateTime(QDate(2026, 12, 3), QTime(0, 0), Qt::UTC), nullptr), 2);
  EXPECT_EQ(store.query({}, nullptr).size(), 3u);
}

TEST(JournalWriter, WritesOnItsOwnThreadAndReportsAnUnopenableJournalOnce) {
  QTemporaryDir dir;
  {
    // The writer is destroyed at the end of this block, after flush has waited for all 500 rows,
    // so the store below reads a finished file.
    JournalWriter writer({dir.filePath("journal.db"), 0, {}});
    for (int i = 0; i < 500; ++i) writer.record(row("Mill", "send", QStringLiteral("/nc/P%1.NC").arg(i), "aa", 1, 1));
    writer.flush();
    EXPECT_EQ(writer.written(), 500);
  }
  JournalStore store;
  ASSERT_TRUE(store.open(dir.filePath("journal.db"), true, nullptr));
  EXPECT_EQ(store.query({}, nullptr).size(), 500u);

  // A journal file that is not a database: reported once, transfers go on.
  const QString bad = dir.filePath("bad.db");
  // A file of 4096 'x' bytes exists but is not a database.
  ASSERT_TRUE(test::write_file(bad, QByteArray(4096, 'x')));
  // The report callback may run on the writer's own thread, so the counter is atomic.
  std::atomic<int> reports{0};
  QString message;
  {
    JournalWriter writer({bad, 0, [&](const QString& e) {
                            ++reports;
                            message = e;
                          }});
    writer.record(row("Mill", "send", "/nc/A.NC", "aa", 1, 1));
    writer.record(row("Mill", "send", "/nc/B.NC", "aa", 1, 1));
    writer.flush();
  }
  // Two records and a flush bring only one report, whose message names the file.
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(message.contains("bad.db")) << message.toStdString();
  // The unopenable file is left byte for byte as it was.
  EXPECT_EQ(test::read_file(bad), QByteArray(4096, 'x'));
}

// How a transfer's end is named in the journal: by auto serve's part first, then by how the
// data moved; a failure with the port gone is told apart from other failures.
TEST(JournalRows, KindAndOutcomeFollowTheTransfer) {
  struct Case {
    TransferKind kind;
    TransferForm form;
    ServeRole serve;
    TransferOutcome outcome;
    bool port_lost;
    const char* journal_kind;
    const char* journal_outcome;
  };
  // A serve role names the kind whatever the form (Get gives serve-get, Log gives log); with none,
  // the form adds its prefix to send or receive. Failed becomes port-lost only when port_lost is
  // set.
  const Case cases[] = {
      {TransferKind::Send, TransferForm::Text, ServeRole::None, TransferOutcome::Finished, false, "send", "finished"},
      {TransferKind::Receive, TransferForm::Text, ServeRole::None, TransferOutcome::Cancelled, false, "receive", "cancelled"},
      {TransferKind::Send, TransferForm::Text, ServeRole::Get, TransferOutcome::Finished, false, "serve-get", "finished"},
      {TransferKind::Send, TransferForm::Text, ServeRole::Log, TransferOutcome::Finished, false, "log", "finished"},
      {TransferKind::Receive, TransferForm::Text, ServeRole::Save, TransferOutcome::Finished, false, "serve-save", "finished"},
      {TransferKind::Receive, TransferForm::Text, ServeRole::Command, TransferOutcome::Finished, false, "serve-command", "finished"},
      {TransferKind::Send, TransferForm::Direct, ServeRole::None, TransferOutcome::Failed, true, "direct-send", "port-lost"},
      {TransferKind::Receive, TransferForm::Direct, ServeRole::None, TransferOutcome::Failed, false, "direct-receive", "failed"},
      {TransferKind::Send, TransferForm::Binary, ServeRole::None, TransferOutcome::Finished, false, "binary-send", "finished"},
      {TransferKind::Receive, TransferForm::Binary, ServeRole::None, TransferOutcome::Finished, false, "binary-receive", "finished"},
      {TransferKind::Send, TransferForm::Mazatrol, ServeRole::None, TransferOutcome::Finished, false, "mazatrol-send", "finished"},
      {TransferKind::Receive, TransferForm::Mazatrol, ServeRole::None, TransferOutcome::Failed, true, "mazatrol-receive", "port-lost"},
  };
  for (const Case& c : cases) {
    TransferEnd end;
    end.kind = c.kind;
    end.form = c.form;
    end.serve = c.serve;
    end.outcome = c.outcome;
    end.port_lost = c.port_lost;
    end.bytes = 10;
    EXPECT_EQ(journal_kind(end), c.journal_kind);
    EXPECT_EQ(journal_outcome(end), c.journal_outcome) << c.journal_kind;
  }
}

// journal_row copies the end's fields, taking status from detail and backup from backup_file.
TEST(JournalRows, ARowCarriesTheEndAndAFailedStartTakesItsEndTime) {
  TransferEnd end;
  end.machine_name = QStringLiteral("Mill");
  end.origin = QStringLiteral("web");
  end.file_name = QStringLiteral("/nc/A.NC");
  end.bytes = 120;
  end.lines = 6;
  end.sha256 = QStringLiteral("ab");
  end.detail = QStringLiteral("Finished Sending");
  end.backup_file = QStringLiteral("/backup/A-01.NC");
  end.started_utc = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
  end.ended_utc = end.started_utc.addSecs(90);
  const JournalRow r = journal_row(end);
  EXPECT_EQ(r.machine, "Mill");
  EXPECT_EQ(r.origin, "web");
  EXPECT_EQ(r.file, "/nc/A.NC");
  EXPECT_EQ(r.bytes, 120);
  EXPECT_EQ(r.lines, 6);
  EXPECT_EQ(r.sha256, "ab");
  EXPECT_EQ(r.status, "Finished Sending");
  EXPECT_EQ(r.backup, "/backup/A-01.NC");
  EXPECT_EQ(r.started, end.started_utc);
  EXPECT_EQ(r.ended, end.ended_utc);
  // With no start time, the row's start is the end time, so a failed start still has one.
  end.started_utc = QDateTime();  // the port would not open
  EXPECT_EQ(journal_row(end).started, end.ended_utc);
}

// A channel that listened and heard nothing moved no program; anything that moved bytes,
// and every send, is on record.
TEST(JournalRows, OnlyReceptionsThatGotNothingAreLeftOut) {
  // A receive's byte count starts at zero here: cancelled or failed, it is dropped; one byte keeps
  // it, and a send with zero bytes is kept.
  TransferEnd end;
  end.kind = TransferKind::Receive;
  end.outcome = TransferOutcome::Cancelled;
  EXPECT_FALSE(journal_keeps(end));
  end.outcome = TransferOutcome::Failed;
  EXPECT_FALSE(journal_keeps(end));
  end.bytes = 1;
  EXPECT_TRUE(journal_keeps(end));
  end.kind = TransferKind::Send;
  end.bytes = 0;
  EXPECT_TRUE(journal_keeps(end));
}

}  // namespace
}  // namespace lathmere
