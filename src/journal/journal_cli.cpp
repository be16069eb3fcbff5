/*
 * Implements the journal command line. It parses filter and output options, opens the transfer
 * journal, and prints the matching rows as an aligned table, CSV or JSON. A --verify file is
 * hashed with SHA-256 and the hash becomes a filter, so the output lists transfers of exactly
 * those bytes. fields and kFieldNames must stay in the same order, because CSV headers, CSV rows
 * and JSON keys pair them by index. The exit code is 0 on success, 1 for a missing or unreadable
 * journal or file, and 2 for bad arguments.
 */
#include "journal/journal_cli.h"

#include "journal/journal_store.h"
#include "settings/data_folder.h"
#include "settings/ini_file.h"
#include "settings/machine_settings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace lathmere {

namespace {

}  // namespace

QDateTime parse_journal_date(const QString& text) {
  // "today", in any letter case, means local midnight of the current date. A full ISO date-time is
  // tried first, then a bare ISO date at local midnight. Every result is converted to UTC, and
  // unparseable text gives a null QDateTime.
  if (text.compare(QLatin1String("today"), Qt::CaseInsensitive) == 0)
    return QDateTime(QDate::currentDate(), QTime(0, 0)).toUTC();
  QDateTime t = QDateTime::fromString(text, Qt::ISODate);
  if (!t.isValid()) {
    const QDate d = QDate::fromString(text, Qt::ISODate);
    if (d.isValid()) t = QDateTime(d, QTime(0, 0));
  }
  return t.isValid() ? t.toUTC() : QDateTime();
}

namespace {

QString csv_field(const QString& s) {
  // Quotes only values containing a comma, quote, CR or LF, and doubles inner quotes: a"b becomes
  // "a""b".
  if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n')) &&
      !s.contains(QLatin1Char('\r')))
    return s;
  QString q = s;
  q.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + q + QLatin1Char('"');
}

QStringList fields(const JournalRow& r) {
  // The order here must match kFieldNames, since both CSV and JSON pair the two lists by index.
  return {QString::number(r.id), journal_time(r.started), journal_time(r.ended), r.machine, r.kind, r.origin,
          r.outcome, QString::number(r.bytes), QString::number(r.lines), r.file, r.sha256, r.backup, r.status};
}

const QStringList kFieldNames = {"id",     "started", "ended", "machine", "kind",   "origin", "outcome",
                                 "bytes",  "lines",   "file",  "sha256",  "backup", "status"};

void print_table(const std::vector<JournalRow>& rows, QTextStream& out) {
  const QStringList head = {"STARTED (UTC)", "MACHINE", "KIND", "ORIGIN", "OUTCOME", "BYTES", "LINES", "FILE"};
  std::vector<QStringList> lines;
  for (const JournalRow& r : rows)
    lines.push_back({journal_time(r.started).left(19).replace(QLatin1Char('T'), QLatin1Char(' ')), r.machine, r.kind,
                     r.origin, r.outcome, QString::number(r.bytes), QString::number(r.lines), r.file});
  // Each column is as wide as its widest cell or heading.
  std::vector<int> width(size_t(head.size()));
  for (int c = 0; c < head.size(); ++c) width[size_t(c)] = int(head[c].size());
  for (const QStringList& l : lines)
    for (int c = 0; c < l.size(); ++c) width[size_t(c)] = std::max(width[size_t(c)], int(l[c].size()));
  auto print = [&](const QStringList& l) {
    QString s;
    for (int c = 0; c < l.size(); ++c) {
      const bool number = c == 5 || c == 6;
      // Columns 5 and 6 (bytes and lines) are right-aligned in data rows; the heading row is
      // recognised by address and stays left-aligned. The last column is never padded, so lines
      // carry no trailing spaces.
      const QString cell = number && &l != &head ? l[c].rightJustified(width[size_t(c)]) : l[c].leftJustified(width[size_t(c)]);
      s += (c + 1 < l.size() ? cell + QStringLiteral("  ") : l[c]);
    }
    out << s << "\n";
  };
  print(head);
  for (const QStringList& l : lines) print(l);
  out << rows.size() << " transfer(s)\n";
}

}  // namespace

JournalSettings read_journal_settings(const IniDocument& ini, const QString& data_folder) {
  JournalSettings s;
  const QString section = QString::fromLatin1(kAppSection);
  s.JournalFile = resolve_in_data_folder(ini.readString(section, QStringLiteral("JournalFile"), QStringLiteral("journal.db")),
                                         data_folder);
  // JournalFile defaults to journal.db and is resolved against the data folder; a negative
  // JournalDays is clamped to 0.
  s.JournalDays = std::max(0, ini.readInt(section, QStringLiteral("JournalDays"), 0));
  return s;
}

QString file_sha256(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash h(QCryptographicHash::Sha256);
  // The hash is streamed from the open file; an unreadable file gives an empty string, which the
  // caller treats as failure.
  if (!h.addData(&f)) return {};
  return QString::fromLatin1(h.result().toHex());
}

QJsonObject journal_row_json(const JournalRow& r) {
  QJsonObject o;
  const QStringList f = fields(r);
  for (int i = 0; i < kFieldNames.size(); ++i) {
    // id, bytes and lines are written as JSON numbers, converted back from their text; every other
    // field is a string.
    if (kFieldNames[i] == QLatin1String("id") || kFieldNames[i] == QLatin1String("bytes") ||
        kFieldNames[i] == QLatin1String("lines"))
      o.insert(kFieldNames[i], f[i].toLongLong());
    else
      o.insert(kFieldNames[i], f[i]);
  }
  return o;
}

int run_journal_command(const QStringList& args, const QString& journal_path, QTextStream& out, QTextStream& err) {
  JournalFilter filter;
  enum class Format { Table, Csv, Json } format = Format::Table;
  QString verify;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    // value consumes the next argument by advancing i; when the option is the last argument it
    // returns false, and the option falls through to the usage error.
    auto value = [&](QString* to) {
      if (i + 1 >= args.size()) return false;
      *to = args[++i];
      return true;
    };
    QString v;
    if (a == QLatin1String("--csv")) {
      format = Format::Csv;
    } else if (a == QLatin1String("--json")) {
      format = Format::Json;
    } else if (a == QLatin1String("--machine") && value(&v)) {
      filter.machine = v;
    } else if (a == QLatin1String("--kind") && value(&v)) {
      filter.kind = v;
    } else if (a == QLatin1String("--file") && value(&v)) {
      filter.file_pattern = v;
    } else if (a == QLatin1String("--verify") && value(&v)) {
      verify = v;
    } else if (a == QLatin1String("--limit") && value(&v)) {
      bool ok = false;
      // A non-numeric or negative limit ends the command with exit code 2.
      filter.limit = v.toInt(&ok);
      if (!ok || filter.limit < 0) {
        err << "lathmere journal: --limit needs a number, not \"" << v << "\"\n";
        return 2;
      }
    } else if ((a == QLatin1String("--since") || a == QLatin1String("--until")) && value(&v)) {
      const QDateTime t = parse_journal_date(v);
      if (!t.isValid()) {
        err << "lathmere journal: " << a << " needs a date such as 2026-12-01 or 2026-12-01T14:30, not \"" << v << "\"\n";
        return 2;
      }
      (a == QLatin1String("--since") ? filter.since : filter.until) = t;
    } else {
      err << "lathmere journal: \"" << a << "\" is not understood\n"
          << "usage: lathmere journal [--machine NAME] [--since DATE] [--until DATE] [--kind K] [--file PATTERN]"
             " [--limit N] [--csv|--json]\n"
             "       lathmere journal --verify FILE\n";
      return 2;
    }
  }
  if (!verify.isEmpty()) {
    // The file is hashed before the journal is opened, so an unreadable file fails with exit code
    // 1 even when the journal exists.
    filter.sha256 = file_sha256(verify);
    if (filter.sha256.isEmpty()) {
      err << "lathmere journal: cannot read " << verify << "\n";
      return 1;
    }
  }

  JournalStore store;
  QString error;
  // A missing journal gets its own message instead of whatever open would report.
  if (!QFileInfo::exists(journal_path)) {
    err << "lathmere journal: no journal at " << journal_path << " (nothing has been transferred yet)\n";
    return 1;
  }
  if (!store.open(journal_path, true, &error)) {
    err << "lathmere journal: " << error << "\n";
    return 1;
  }
  // Failure is signalled only through error, so a non-empty error after the call ends the command
  // with 1 whatever rows came back.
  const std::vector<JournalRow> rows = store.query(filter, &error);
  if (!error.isEmpty()) {
    err << "lathmere journal: " << error << "\n";
    return 1;
  }

  // With --verify and the default table format, a short report replaces the table; --csv and
  // --json still print full rows.
  if (!verify.isEmpty() && format == Format::Table) {
    out << verify << "\nSHA-256 " << filter.sha256 << "\n";
    if (rows.empty()) {
      out << "No transfer of exactly these bytes is on record.\n";
      return 0;
    }
    for (const JournalRow& r : rows)
      out << "  " << journal_time(r.started) << "  " << r.machine << "  " << r.kind << "  " << r.outcome << "  "
          << r.file << "\n";
    return 0;
  }
  switch (format) {
    case Format::Table: print_table(rows, out); break;
    case Format::Csv:
      // CSV lines end with CRLF, and the header row is kFieldNames itself.
      out << kFieldNames.join(QLatin1Char(',')) << "\r\n";
      for (const JournalRow& r : rows) {
        QStringList f = fields(r);
        for (QString& x : f) x = csv_field(x);
        out << f.join(QLatin1Char(',')) << "\r\n";
      }
      break;
    case Format::Json: {
      QJsonArray a;
      for (const JournalRow& r : rows) a.append(journal_row_json(r));
      out << QJsonDocument(a).toJson(QJsonDocument::Indented);
      break;
    }
  }
  return 0;
}

}  // namespace lathmere
