/*
 * Works out why a serial port would not open, for a local device path or a network device server,
 * without keeping any state between calls. check_local_port runs its tests in a fixed order and
 * stops at the first verdict: it looks up a stable name, then checks that the path exists and is a
 * character device, then looks for processes holding it, then checks read and write permission,
 * and only then opens and closes the device. The holder search reads each process's open files in
 * /proc and adds the processes named in serial lock files. local_open_hint reuses the holder and
 * permission steps after an open has failed, and never opens anything itself.
 */
#include "ports/port_check.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lathmere {

namespace {

// canonicalFilePath is empty when the path does not resolve, so the text itself is used and
// comparisons still have a target, e.g. a by-id link gives "/dev/ttyUSB0".
QString canonical_or_self(const QString& path) {
  const QString c = QFileInfo(path).canonicalFilePath();
  return c.isEmpty() ? path : c;
}

// With no passwd entry, the numeric id stands in, e.g. "1001".
QString owner_name(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return QString::fromLocal8Bit(pw->pw_name);
  return QString::number(uid);
}

QString user_name() { return owner_name(::geteuid()); }

QString group_name(gid_t gid) {
  if (const group* gr = ::getgrgid(gid)) return QString::fromLocal8Bit(gr->gr_name);
  return QString::number(gid);
}

// Checks the effective gid, then the supplementary list. The first getgroups call only counts the
// groups; the search covers just the `got` entries actually filled. An unreadable list counts as
// not a member.
bool process_has_group(gid_t gid) {
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the user's account lists the group (it may not be in this process's groups
// yet: membership takes effect at the next login).
bool account_has_group(gid_t gid) {
  const passwd* pw = ::getpwuid(::geteuid());
  if (!pw) return false;
  // getgrouplist returns -1 when 64 slots are too few and sets n to the count it needs, so the
  // buffer is resized and the call is tried once more.
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Keeps the permission and setuid/setgid/sticky bits as four zero-padded octal digits, e.g. a
// character device with mode 020660 gives "0660".
QString octal_mode(mode_t m) { return QStringLiteral("%1").arg(m & 07777, 4, 8, QLatin1Char('0')); }

// What to do about a device this user may not open.
QString permission_advice(const struct stat& st) {
  const QString group = group_name(st.st_gid);
  const QString user = user_name();
  // With group read and write both granted, joining the group is enough; this separates "listed in
  // the account but not in this session" from "not a member at all". Without both bits, the mode
  // itself shuts the group out.
  if ((st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP)) {
    if (account_has_group(st.st_gid) && !process_has_group(st.st_gid))
      return QStringLiteral("%1 is in the group %2, but not yet in this session: log in again (or restart the service)")
          .arg(user, group);
    return QStringLiteral("join the group %1: sudo usermod -aG %1 %2, then log in again").arg(group, user);
  }
  return QStringLiteral("the device's mode is %1 (owner %2, group %3), so the group may not open it: fix the "
                        "device's udev rule or its mode")
      .arg(octal_mode(st.st_mode), owner_name(st.st_uid), group);
}

// The process's name from /proc ("" when it cannot be read).
QString process_name(qint64 pid) {
  QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
  // comm ends in a newline, which trimmed() removes.
  return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

QString holders_text(const QList<PortHolder>& holders) {
  QStringList parts;
  // Gives e.g. "PID 812 (minicom), PID 900 (screen)".
  for (const PortHolder& h : holders) parts << QStringLiteral("PID %1 (%2)").arg(h.pid).arg(h.command);
  return parts.join(QStringLiteral(", "));
}

// A serial lock file (LCK..ttyUSB0, as Qt SerialPort and most serial programs leave one)
// whose process still runs.
QList<PortHolder> lock_file_holders(const QString& device) {
  QList<PortHolder> out;
  // Only the file name of the path counts: "/dev/ttyUSB0" gives "LCK..ttyUSB0", and a by-id path
  // gives its own link name.
  const QString name = QStringLiteral("LCK..") + QFileInfo(device).fileName();
  for (const char* dir : {"/run/lock", "/var/lock", "/tmp"}) {
    QFile f(QString::fromLatin1(dir) + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly)) continue;
    bool ok = false;
    // The first line, at most 64 bytes, is parsed as a decimal PID after trimming. Unparsable or
    // non-positive PIDs, and this process's own PID, are skipped.
    const qint64 pid = QString::fromLatin1(f.readLine(64)).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 only probes for the process. Only ESRCH means it is gone, so a running process of
    // another user (EPERM) still counts as a holder.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) continue;
    const QString command = process_name(pid);
    // When comm cannot be read, the lock file's path names the holder.
    out.append(PortHolder{pid, command.isEmpty() ? QStringLiteral("lock file ") + f.fileName() : command});
  }
  return out;
}

QList<PortHolder> all_holders(const QString& device) {
  QList<PortHolder> holders = port_holders(device);
  for (const PortHolder& l : lock_file_holders(device)) {
    // Compared against the growing list, so a PID found in /proc, or in two lock directories, is
    // listed once, under its first name.
    const bool known = std::any_of(holders.begin(), holders.end(), [&](const PortHolder& h) { return h.pid == l.pid; });
    if (!known) holders.append(l);
  }
  return holders;
}

// Only ttyUSB* and ttyACM* kernel names count as USB adapters; they get the stable-name lookup and
// the plug-in hint.
bool is_usb_kernel_name(const QString& device) {
  const QString n = QFileInfo(device).fileName();
  return n.startsWith(QLatin1String("ttyUSB")) || n.startsWith(QLatin1String("ttyACM"));
}

}  // namespace

QString port_verdict_text(PortVerdict v) {
  switch (v) {
    case PortVerdict::Ok: return QStringLiteral("ok");
    case PortVerdict::Missing: return QStringLiteral("missing");
    case PortVerdict::NoPermission: return QStringLiteral("no permission");
    case PortVerdict::Busy: return QStringLiteral("busy");
    case PortVerdict::Unreachable: return QStringLiteral("unreachable");
    case PortVerdict::Invalid: return QStringLiteral("invalid");
    case PortVerdict::Simulated: return QStringLiteral("simulated");
  }
  // Reached only for a value outside the enum: empty text.
  return {};
}

// Walks every numeric /proc entry and reads the link target of each open file, matching either the
// canonical path or the text as given. This process is skipped, so a port it holds itself is not
// reported as busy. A process whose fd folder cannot be read lists nothing and is left out. "?"
// stands in when comm cannot be read.
QList<PortHolder> port_holders(const QString& device) {
  QList<PortHolder> out;
  const QString target = canonical_or_self(device);
  const QDir proc(QStringLiteral("/proc"));
  const qint64 self = ::getpid();
  for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric || pid == self) continue;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(entry));
    bool holds = false;
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
      const QString link = QFileInfo(fds.filePath(fd)).symLinkTarget();
      if (!link.isEmpty() && (link == target || link == device)) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    const QString name = process_name(pid);
    out.append(PortHolder{pid, name.isEmpty() ? QStringLiteral("?") : name});
  }
  return out;
}

QStringList stable_device_names(const QString& device, const QString& by_id_dir) {
  QStringList names;
  const QString target = canonical_or_self(device);
  const QDir dir(by_id_dir);
  for (const QFileInfo& f : dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
    // The entry that is the given path itself is skipped, so a by-id path yields only its other
    // names.
    if (f.absoluteFilePath() == device) continue;
    if (f.canonicalFilePath() == target) names << f.absoluteFilePath();
  }
  return names;
}

PortCheck check_local_port(const QString& device, const QString& by_id_dir) {
  PortCheck c;
  const QByteArray path = QFile::encodeName(device);
  // Only a kernel USB name outside by_id_dir gets a stable name: the first of the sorted matches,
  // e.g. "/dev/ttyUSB0" gets "/dev/serial/by-id/usb-…".
  if (!QFileInfo(device).absolutePath().startsWith(QDir(by_id_dir).absolutePath()) && is_usb_kernel_name(device)) {
    const QStringList stable = stable_device_names(device, by_id_dir);
    if (!stable.isEmpty()) c.stable_name = stable.first();
  }
  struct stat st = {};
  // stat follows links, so a dangling by-id link reports Missing. Errors other than ENOENT are
  // shown as the system's text.
  if (::stat(path.constData(), &st) != 0) {
    c.verdict = PortVerdict::Missing;
    c.detail = errno == ENOENT ? QStringLiteral("no such device") : QString::fromLocal8Bit(std::strerror(errno));
    if (device.startsWith(QDir(by_id_dir).absolutePath()) || is_usb_kernel_name(device))
      c.detail += QStringLiteral(" (is the USB adapter plugged in?)");
    return c;
  }
  // A regular file, folder or socket at the path is Invalid.
  if (!S_ISCHR(st.st_mode)) {
    c.verdict = PortVerdict::Invalid;
    c.detail = QStringLiteral("not a serial device");
    return c;
  }
  c.holders = all_holders(device);
  if (!c.holders.isEmpty()) {
    c.verdict = PortVerdict::Busy;
    c.detail = QStringLiteral("held by ") + holders_text(c.holders);
    return c;
  }
  // Only EACCES decides here; any other failure is left to the real open below.
  if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) {
    c.verdict = PortVerdict::NoPermission;
    c.detail = QStringLiteral("%1 may not open it: ").arg(user_name()) + permission_advice(st);
    return c;
  }
  // O_NONBLOCK keeps the open from waiting on the line, and O_NOCTTY keeps the device from
  // becoming this process's terminal. The descriptor is closed at once.
  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    switch (e) {
      // No holder was visible above, so EBUSY is put down to a holder this user cannot see.
      case EBUSY:
        c.verdict = PortVerdict::Busy;
        c.detail = QStringLiteral("held exclusively by a process this user cannot see");
        break;
      case EACCES:
      case EPERM:
        c.verdict = PortVerdict::NoPermission;
        c.detail = QStringLiteral("%1 may not open it: ").arg(user_name()) + permission_advice(st);
        break;
      // The device node exists but no hardware answers behind it, so the verdict is Missing rather
      // than Invalid.
      case ENXIO:
      case ENODEV:
      case EIO:
        c.verdict = PortVerdict::Missing;
        c.detail = QStringLiteral("no hardware answers behind this device (%1)").arg(QString::fromLocal8Bit(std::strerror(e)));
        break;
      default:
        c.verdict = PortVerdict::Invalid;
        c.detail = QString::fromLocal8Bit(std::strerror(e));
        break;
    }
    return c;
  }
  ::close(fd);
  c.verdict = PortVerdict::Ok;
  c.detail = QStringLiteral("can be opened");
  return c;
}

// Waits for the connection only, sends nothing, and aborts at once. A timeout of 3000 ms reads "no
// answer within 3 s"; 2500 reads "2.5 s".
PortCheck check_device_server(const QString& host, quint16 port, int timeout_ms) {
  PortCheck c;
  QTcpSocket socket;
  socket.connectToHost(host, port);
  if (socket.waitForConnected(timeout_ms)) {
    socket.abort();
    c.verdict = PortVerdict::Ok;
    c.detail = QStringLiteral("the device server answers");
    return c;
  }
  c.verdict = PortVerdict::Unreachable;
  c.detail = socket.error() == QAbstractSocket::SocketTimeoutError
                 ? QStringLiteral("no answer within %1 s").arg(timeout_ms / 1000.0)
                 : socket.errorString();
  return c;
}

// Returns "" when the path cannot be stat'ed, leaving the caller's open error on its own. The
// permission advice is returned without check_local_port's "may not open it" prefix.
QString local_open_hint(const QString& device) {
  const QByteArray path = QFile::encodeName(device);
  struct stat st = {};
  if (::stat(path.constData(), &st) != 0) return {};
  const QList<PortHolder> holders = all_holders(device);
  if (!holders.isEmpty()) return QStringLiteral("held by ") + holders_text(holders);
  if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES) return permission_advice(st);
  return {};
}

}  // namespace lathmere
