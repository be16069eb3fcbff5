// `lathmere journal`: the transfers on record, read from journal.db.
//
//   lathmere journal [--machine NAME] [--since DATE] [--until DATE] [--kind K]
//                    [--file PATTERN] [--limit N] [--csv | --json]
//   lathmere journal --verify FILE
//
// DATE is ISO 8601 in local time ("2026-12-01", "2026-12-01T14:30"), or "today"; PATTERN
// a glob on the file's path ("*O1000*"). --verify hashes FILE and lists every transfer of
// exactly those bytes (which machines got it, or sent it, and when).
//
// Threading: the calling thread; reads only (the running program may write meanwhile).
// Errors: a malformed option or a journal that cannot be read: a message on `err` and
// exit status 2 (usage) or 1.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QTextStream;

namespace lathmere {

class IniDocument;

// The [Lathmere] keys of the journal.
struct JournalSettings {
  QString JournalFile;  // default: journal.db in the data folder; relative names in it
  int JournalDays = 0;  // rows kept this many days; 0: forever
};
JournalSettings read_journal_settings(const IniDocument& ini, const QString& data_folder);

// `args`: what follows "journal" on the command line. Returns the exit status.
int run_journal_command(const QStringList& args, const QString& journal_path, QTextStream& out, QTextStream& err);

struct JournalRow;

// A DATE of the command line (ISO 8601 in local time, "2026-12-01", "2026-12-01T14:30", or
// "today"), as UTC; invalid when it cannot be read. The JSON API reads its dates so too.
QDateTime parse_journal_date(const QString& text);

// The JSON form of a row (`--json`, the JSON API): every column, "id", "bytes" and "lines"
// as numbers, times as journal_time().
QJsonObject journal_row_json(const JournalRow& row);

// The hex SHA-256 of a file's bytes ("" when it cannot be read).
QString file_sha256(const QString& path);

}  // namespace lathmere
