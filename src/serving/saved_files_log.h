// The saved-files log "log.nc" in the data folder: a short NC program, newest entry first,
// that the log command sends back to the control.
#pragma once

#include <QString>
#include <QStringList>

class QDateTime;

namespace lathmere {

// The entry for a saved file: "(" + NAME + " " + date + " " + time + " " + size + "CHARS)",
// date and time in the system's short date and long time formats (without a time zone).
QString saved_file_log_entry(const QString& name, qint64 size, const QDateTime& when);

// The log's lines after adding `entry`: a missing or empty log starts with "%",
// `log_command` + " )" (or "()"), "(SAVED FILES LOG)" and "%"; the entry becomes the fourth
// line; lines beyond the newest `max_log` entries are dropped.
QStringList add_log_entry(const QStringList& log, const QString& log_command, int max_log,
                          const QString& entry);

// Adds the entry for `saved_name` (its size read from the disk) to "log.nc" in `data_folder`
// and writes the log back atomically. False and *error when it cannot be written.
bool log_saved_file(const QString& data_folder, const QString& log_command, int max_log,
                    const QString& saved_name, const QDateTime& when, QString* error = nullptr);

}  // namespace lathmere
