/*
 * Links the program to systemd. Ready, status, stopping and watchdog messages go through sd_notify
 * when NOTIFY_SOCKET is set. Each note goes to the journal as structured fields when standard
 * error is the journal's stream, and otherwise to standard error as one line. The constructor
 * reads the environment once, and the other methods depend on the flags it sets.
 */
#include "app/service_link.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/uio.h>
#include <vector>

namespace lathmere {

namespace {

void write_stderr(const QString& machine, const QString& text) {
  const QString line = (machine.isEmpty() ? text : machine + QStringLiteral(": ") + text) + QLatin1Char('\n');
  const QByteArray b = line.toLocal8Bit();
  std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
  std::fflush(stderr);
}

}  // namespace

QList<QByteArray> journal_fields(const QString& machine, const QString& text, NoteLevel level) {
  QList<QByteArray> f;
  const QString message = machine.isEmpty() ? text : machine + QStringLiteral(": ") + text;
  f << QByteArrayLiteral("MESSAGE=") + message.toUtf8();
  if (!machine.isEmpty()) f << QByteArrayLiteral("MACHINE=") + machine.toUtf8();
  // Priority 3 for errors, 4 for the program's own lines (empty machine), 6 for machine notes; for
  // example, an Info note for a machine gets 6, and an Error from the program gets 3.
  int priority = 6;
  if (level == NoteLevel::Error)
    priority = 3;
  else if (machine.isEmpty())
    priority = 4;
  f << QByteArrayLiteral("PRIORITY=") + QByteArray::number(priority);
  f << QByteArrayLiteral("SYSLOG_IDENTIFIER=lathmere");
  return f;
}

// JOURNAL_STREAM holds "device:inode"; for example, "8:1234" matches only when fd 2 reports st_dev
// 8 and st_ino 1234, so a redirected standard error does not match.
bool stderr_is_journal_stream(const QByteArray& env) {
  const qsizetype colon = env.indexOf(':');
  // A missing colon, or a colon at the very start, leaves no device number to compare.
  if (colon <= 0) return false;
  bool ok_dev = false, ok_ino = false;
  const qulonglong dev = env.left(colon).toULongLong(&ok_dev);
  const qulonglong ino = env.mid(colon + 1).toULongLong(&ok_ino);
  if (!ok_dev || !ok_ino) return false;
  struct stat st = {};
  if (::fstat(2, &st) != 0) return false;
  return static_cast<qulonglong>(st.st_dev) == dev && static_cast<qulonglong>(st.st_ino) == ino;
}

ServiceLink::ServiceLink() {
  notifying_ = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
  journal_ = stderr_is_journal_stream(qgetenv("JOURNAL_STREAM"));
  uint64_t usec = 0;
  // A positive result gives the watchdog interval in microseconds; otherwise watchdog_ is left as
  // it was.
  if (sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

void ServiceLink::notify(const QByteArray& state) {
  if (notifying_) sd_notify(0, state.constData());
}

void ServiceLink::ready(const QString& status) {
  notify(QByteArrayLiteral("READY=1\nSTATUS=") + status.toUtf8());
}

void ServiceLink::status(const QString& status) { notify(QByteArrayLiteral("STATUS=") + status.toUtf8()); }

void ServiceLink::stopping() { notify(QByteArrayLiteral("STOPPING=1\nSTATUS=Closing the machines' ports")); }

void ServiceLink::watchdog_ping() { notify(QByteArrayLiteral("WATCHDOG=1")); }

void ServiceLink::write(const QString& machine, const QString& text, NoteLevel level) {
  if (journal_) {
    const QList<QByteArray> fields = journal_fields(machine, text, level);
    std::vector<iovec> iov;
    iov.reserve(static_cast<size_t>(fields.size()));
    // The iovecs point into the byte arrays in fields, which stay alive until sd_journal_sendv
    // returns.
    for (const QByteArray& f : fields) iov.push_back(iovec{const_cast<char*>(f.constData()), static_cast<size_t>(f.size())});
    // If the journal send fails, the note falls through to standard error so it is not dropped.
    if (sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) == 0) return;
  }
  write_stderr(machine, text);
}

}  // namespace lathmere
