/*
 * Keeps the saved-files log: saved_file_log_entry formats one comment line for a saved file,
 * add_log_entry puts it under a three-line header ahead of older entries and trims the oldest, and
 * log_saved_file reads log.nc from the data folder, runs both and writes the whole file back
 * atomically with CRLF line ends.
 */
#include "serving/saved_files_log.h"

#include "editor/program_buffer.h"
#include "serving/serve_names.h"
#include "settings/atomic_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>

namespace lathmere {

namespace {

// The locale's long time format names the time zone ("t"); the log shows clock time only.
QString long_time_text(const QLocale& locale, const QTime& time) {
  QString fmt = locale.timeFormat(QLocale::LongFormat);
  // Drops each "t" token (the zone) with the blanks before it, so "HH:mm:ss t" becomes "HH:mm:ss";
  // a format left empty falls back to "HH:mm:ss".
  static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
  fmt.remove(zone);
  fmt = fmt.trimmed();
  if (fmt.isEmpty()) fmt = QStringLiteral("HH:mm:ss");
  return locale.toString(time, fmt);
}

}  // namespace

QString saved_file_log_entry(const QString& name, qint64 size, const QDateTime& when) {
  const QLocale locale = QLocale::system();
  return QLatin1Char('(') + name.toUpper() + QLatin1Char(' ') +
         locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         long_time_text(locale, when.time()) + QLatin1Char(' ') + QString::number(size) +
         QStringLiteral("CHARS)");
}

QStringList add_log_entry(const QStringList& log, const QString& log_command, int max_log,
                          const QString& entry) {
  QStringList lines = log;
  if (lines.isEmpty() || (lines.size() == 1 && lines.at(0).isEmpty())) {
    lines = QStringList{QStringLiteral("%"),
                        log_command.isEmpty() ? QStringLiteral("()") : log_command + QStringLiteral(" )"),
                        QStringLiteral("(SAVED FILES LOG)"), QStringLiteral("%")};
  }
  // Index 3 is just after "%", the command line and "(SAVED FILES LOG)", so the newest entry comes
  // first; min covers a log shorter than the header.
  lines.insert(std::min<qsizetype>(3, lines.size()), entry);
  // A negative MaxLog keeps no entries; with 2, seven lines (header, three entries, closing "%")
  // lose index 5 and keep the two newest plus "%".
  const qsizetype keep = std::max(0, max_log);
  // One line per save in the steady state; a lowered MaxLog trims the log at once.
  while (lines.size() > keep + 4 && 3 + keep < lines.size()) lines.removeAt(3 + keep);
  return lines;
}

bool log_saved_file(const QString& data_folder, const QString& log_command, int max_log,
                    const QString& saved_name, const QDateTime& when, QString* error) {
  const QString path = folder_with_separator(data_folder) + QStringLiteral("log.nc");
  QStringList lines;
  if (QFileInfo(path).isFile()) {
    QByteArray bytes;
    // A log that exists but cannot be read stops here, so it is not replaced by a fresh header.
    if (!read_whole_file(path, &bytes, error)) return false;
    lines = split_program_lines(bytes);
  }
  const QString entry = saved_file_log_entry(saved_name, QFileInfo(saved_name).size(), when);
  lines = add_log_entry(lines, log_command, max_log, entry);
  QByteArray out;
  // toLatin1 turns characters outside Latin-1 into "?".
  for (const QString& l : lines) out += l.toLatin1() + "\r\n";
  return write_file_atomically(path, out, error);
}

}  // namespace lathmere
