// Why a port would not open: what the system says about a machine's port, for
// `lathmere --check-ports` and for the status line when an open fails.
//
// Threading: every function may be called on any thread; none keeps state.
// Blocking: check_local_port opens the device (non-blocking, no controlling terminal)
// only when no process is seen holding it, and closes it at once; check_device_server
// blocks for one TCP connection attempt of at most `timeout_ms`. local_open_hint never
// opens anything.
// Errors: a check never fails; what it could not find out is said in `detail`.
#pragma once

#include <QList>
#include <QString>

namespace lathmere {

enum class PortVerdict {
  Ok,            // the port exists and this user can open it now
  Missing,       // no such device
  NoPermission,  // the device exists; this user may not open it
  Busy,          // another process holds it
  Unreachable,   // the device server does not answer
  Invalid,       // the port setting cannot be understood
  Simulated      // a sim:// port: always there
};

struct PortHolder {
  qint64 pid = 0;
  QString command;  // the process's name from /proc/PID/comm
};

struct PortCheck {
  PortVerdict verdict = PortVerdict::Ok;
  QString detail;       // one line for the person setting up: what is wrong and what to do
  QString stable_name;  // a /dev/serial/by-id name of the same device ("" when none)
  QList<PortHolder> holders;
};

// "ok", "missing", "no permission", "busy", "unreachable", "invalid", "simulated".
QString port_verdict_text(PortVerdict v);

// A local device path (a real port, a USB adapter, a pseudo-terminal). `by_id_dir` is
// where the stable names live (/dev/serial/by-id on Linux; tests pass their own folder).
PortCheck check_local_port(const QString& device,
                           const QString& by_id_dir = QStringLiteral("/dev/serial/by-id"));

// A raw TCP or RFC 2217 device server: whether a connection is accepted within `timeout_ms`.
PortCheck check_device_server(const QString& host, quint16 port, int timeout_ms = 3000);

// Every process that has `device` open, from /proc (processes of other users this user
// may not look into are not listed).
QList<PortHolder> port_holders(const QString& device);

// The /dev/serial/by-id names that lead to the same device as `device` (sorted).
QStringList stable_device_names(const QString& device,
                                const QString& by_id_dir = QStringLiteral("/dev/serial/by-id"));

// For an open that just failed: a short hint on what to do ("" when none is known), e.g.
// "join the group dialout: sudo usermod -aG dialout shop, then log in again" or
// "held by PID 812 (minicom)". Looks at the file system and /proc only.
QString local_open_hint(const QString& device);

}  // namespace lathmere
