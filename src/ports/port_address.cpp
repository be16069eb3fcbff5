// Understanding the CommDevice / CommPort pair (the pure half of port_factory.h).
#include "ports/port_factory.h"

#include <QUrl>

namespace lathmere {

namespace {
// Splitting at the last colon lets bracketed IPv6 hosts keep their inner colons: "[fe80::1]:4001"
// gives host "fe80::1" and port 4001.
bool parse_host_port(const QString& rest, PortAddress& a) {
  // host:port, [v6]:port
  const int colon = rest.lastIndexOf(QLatin1Char(':'));
  // A colon at index 0 leaves no host, and -1 means there is no port.
  if (colon <= 0) return false;
  QString host = rest.left(colon);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
  bool ok = false;
  const uint port = rest.mid(colon + 1).toUInt(&ok);
  // toUInt fails on empty or non-digit text, and the port must be in 1..65535.
  if (!ok || port == 0 || port > 65535 || host.isEmpty()) return false;
  a.host = host;
  a.tcp_port = static_cast<quint16>(port);
  return true;
}
}  // namespace

PortAddress parse_port_address(const QString& comm_device, int comm_port) {
  PortAddress a;
  const QString dev = comm_device.trimmed();
  if (dev.isEmpty()) {
    a.kind = PortKind::Local;
#ifdef Q_OS_WIN
    a.device = QStringLiteral("COM%1").arg(comm_port);
#else
    // Local ports are numbered from zero here: COM1 maps to /dev/ttyS0. A number below 1 still
    // gets a device name but also carries an error.
    a.device = QStringLiteral("/dev/ttyS%1").arg(comm_port - 1);
    if (comm_port < 1) a.error = QStringLiteral("COM%1 does not exist").arg(comm_port);
#endif
    return a;
  }
  auto scheme = [&](const char* s) { return dev.startsWith(QLatin1String(s), Qt::CaseInsensitive); };
  if (scheme("tcp://") || scheme("rfc2217://")) {
    a.kind = scheme("tcp://") ? PortKind::Tcp : PortKind::Rfc2217;
    QString rest = dev.mid(dev.indexOf(QLatin1String("://")) + 3);
    if (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    if (!parse_host_port(rest, a))
      a.error = QStringLiteral("\"%1\" is not host:port (for example %2://192.168.1.20:4001)")
                    .arg(dev, a.kind == PortKind::Tcp ? QStringLiteral("tcp") : QStringLiteral("rfc2217"));
    return a;
  }
  if (scheme("sim://")) {
    a.kind = PortKind::Sim;
    a.device = dev.mid(6);
    const bool bad = a.device.isEmpty() || a.device.contains(QLatin1Char('/')) ||
                     a.device.contains(QLatin1Char('\\')) || a.device.startsWith(QLatin1Char('.'));
    if (bad) a.error = QStringLiteral("\"%1\" is not a simulator name (sim://NAME, letters and digits)").arg(dev);
    return a;
  }
  // Any other text is taken as a local device path exactly as written.
  a.kind = PortKind::Local;
  a.device = dev;
  return a;
}

QString port_display_name(const QString& comm_device, int comm_port) {
  const QString dev = comm_device.trimmed();
  return dev.isEmpty() ? QStringLiteral("COM%1").arg(comm_port) : dev;
}

QString port_device_name(const QString& comm_device, int comm_port) {
  const PortAddress a = parse_port_address(comm_device, comm_port);
  // For network and simulated ports the trimmed CommDevice text itself is the name; only local
  // ports use the derived device path.
  return a.kind == PortKind::Local ? a.device : comm_device.trimmed();
}

}  // namespace lathmere
