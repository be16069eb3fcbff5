// The program as a systemd service: readiness, stopping and watchdog notifications, and
// status notes as structured journal entries.
//
// What systemd asked for is read from the environment once, at construction:
// NOTIFY_SOCKET (notifications wanted), WATCHDOG_USEC/WATCHDOG_PID (the watchdog interval),
// JOURNAL_STREAM (standard error is connected to the journal). Without them every
// notification is a no-op and log lines go to standard error as "<machine>: <text>".
//
// Threading: the notifications may be sent from any thread; write() from one thread at a
// time (the headless runner calls it on the main thread).
// Errors: a notification or journal entry that cannot be delivered is dropped; the line
// then goes to standard error (a service must never stop over its logging).
#pragma once

#include "engine/channel_observer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

namespace lathmere {

// The fields of one journal entry for a status note: MESSAGE ("<machine>: <text>", or the
// text alone without a machine), MACHINE (when there is one), PRIORITY (3 for a failure,
// 6 for any other note, 4 for a program warning without a machine) and
// SYSLOG_IDENTIFIER=lathmere.
QList<QByteArray> journal_fields(const QString& machine, const QString& text, NoteLevel level);

// Whether standard error is the journal stream that JOURNAL_STREAM names ("device:inode").
bool stderr_is_journal_stream(const QByteArray& journal_stream_env);

class ServiceLink {
 public:
  ServiceLink();

  // NOTIFY_SOCKET is set: systemd waits for READY=1.
  bool notifying() const { return notifying_; }
  // Entries go to the journal instead of standard error.
  bool journal() const { return journal_; }
  // How often WATCHDOG=1 must arrive (zero: no watchdog).
  std::chrono::microseconds watchdog_interval() const { return watchdog_; }

  // READY=1 with a STATUS line (e.g. "3 machines, 3 ports open").
  void ready(const QString& status);
  // STATUS= alone.
  void status(const QString& status);
  // STOPPING=1: the program is closing its channels.
  void stopping();
  // WATCHDOG=1.
  void watchdog_ping();

  // One status note (machine may be empty for a line of the program itself).
  void write(const QString& machine, const QString& text, NoteLevel level);

 private:
  void notify(const QByteArray& state);

  bool notifying_ = false;
  bool journal_ = false;
  std::chrono::microseconds watchdog_{0};
};

}  // namespace lathmere
