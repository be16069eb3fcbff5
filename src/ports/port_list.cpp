/*
 * Lists the serial ports present and describes a device path. QSerialPortInfo enumeration is
 * cached with its age behind a mutex: full listings always enumerate anew, while single-device
 * lookups use the cache and refresh it only for a device not found in it. Each device appears
 * under its kernel name and then under each /dev/serial/by-id name that resolves to it.
 */
#include "ports/port_list.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QSerialPortInfo>

namespace lathmere {

namespace {

// Takes only the file name, so "/dev/ttyUSB0" looks up ttyUSB0 in sysfs. The driver link's last
// part names the driver, e.g. ftdi_sio; the result is "" when there is no such link.
QString driver_of(const QString& kernel_path) {
  // /sys/class/tty/ttyUSB0/device/driver -> .../drivers/ftdi_sio
  const QString name = QFileInfo(kernel_path).fileName();
  const QFileInfo link(QStringLiteral("/sys/class/tty/%1/device/driver").arg(name));
  const QString target = link.symLinkTarget();
  return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

PortDeviceInfo info_of(const QSerialPortInfo& p) {
  PortDeviceInfo i;
  i.Description = p.description();
  i.Manufacturer = p.manufacturer();
  i.SerialNumber = p.serialNumber();
  // The kernel driver's name goes into Service, which classify_usb_chip matches against.
  i.Service = driver_of(p.systemLocation());
  i.HasVendorId = p.hasVendorIdentifier();
  i.VendorId = p.vendorIdentifier();
  i.ProductId = p.productIdentifier();
  return i;
}

// The system's serial ports, enumerated once and kept: enumerating walks every tty of the
// system, and doing it for each of many ports opened at start-up made the start quadratic.
// The port list refreshes it; a device that is not known yet refreshes it at most once in
// kRefreshMs (an adapter plugged in since).
constexpr qint64 kRefreshMs = 5000;

// Never refreshes the cache by age. A max age of 0 always refreshes, since elapsed() is never
// below 0.
constexpr qint64 kAnyAge = -1;

// The kept list, enumerated anew when it is older than `max_age_ms` (kAnyAge: never).
QList<QSerialPortInfo> available_ports(qint64 max_age_ms) {
  static QMutex mutex;
  static QList<QSerialPortInfo> ports;
  static QElapsedTimer age;
  QMutexLocker lock(&mutex);
  // The timer is invalid until the first call, so the first call always enumerates. A copy of the
  // list is returned while the lock is held.
  if (!age.isValid() || (max_age_ms != kAnyAge && age.elapsed() >= max_age_ms)) {
    ports = QSerialPortInfo::availablePorts();
    age.start();
  }
  return ports;
}

// The result points into `ports`, so it is valid only while that list lives unchanged.
const QSerialPortInfo* find_port(const QList<QSerialPortInfo>& ports, const QString& path, const QString& canonical) {
  for (const QSerialPortInfo& p : ports)
    if (p.systemLocation() == canonical || p.systemLocation() == path) return &p;
  return nullptr;
}

// Stable names of devices: canonical kernel path -> /dev/serial/by-id/... names.
QMultiMap<QString, QString> by_id_names() {
  QMultiMap<QString, QString> m;
  const QDir dir(QStringLiteral("/dev/serial/by-id"));
  for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString target = f.canonicalFilePath();
    // Links that do not resolve are skipped. A device may have several names under one key.
    if (!target.isEmpty()) m.insert(target, f.absoluteFilePath());
  }
  return m;
}

}  // namespace

// The manufacturer is added only when the description does not already contain it, ignoring case:
// "FT232R USB UART" with "FTDI" gives "FT232R USB UART (FTDI)", while "FTDI Cable" with "ftdi"
// stays "FTDI Cable".
QString friendly_port_name(const QString& description, const QString& manufacturer, const QString& fallback) {
  const QString d = description.trimmed();
  const QString m = manufacturer.trimmed();
  if (!d.isEmpty() && !m.isEmpty() && !d.contains(m, Qt::CaseInsensitive)) return QStringLiteral("%1 (%2)").arg(d, m);
  if (!d.isEmpty()) return d;
  if (!m.isEmpty()) return m;
  return fallback;
}

QString com_port_line(const ComPortEntry& e) { return e.name + QStringLiteral(": = ") + e.friendly_name; }

QList<ComPortEntry> com_port_entries() {
  QList<ComPortEntry> out;
  const auto stable = by_id_names();
  // A max age of 0 forces a fresh enumeration, which also refreshes the cache that
  // local_device_info reads.
  auto ports = available_ports(0);
  // Plain text order, so "/dev/ttyUSB10" sorts before "/dev/ttyUSB2".
  std::sort(ports.begin(), ports.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
    return a.systemLocation() < b.systemLocation();
  });
  for (const QSerialPortInfo& p : ports) {
    ComPortEntry e;
    e.kernel_name = p.systemLocation();
    e.name = e.kernel_name;
    e.info = info_of(p);
    e.friendly_name = friendly_port_name(p.description(), p.manufacturer(),
                                         QStringLiteral("Serial port %1").arg(p.portName()));
    out.append(e);
    const QString canonical = QFileInfo(e.kernel_name).canonicalFilePath();
    // Each alias is a copy of the kernel entry with only its name changed, placed right after it.
    const QStringList names = stable.values(canonical.isEmpty() ? e.kernel_name : canonical);
    for (const QString& n : names) {
      ComPortEntry s = e;
      s.name = n;
      out.append(s);
    }
  }
  return out;
}

QStringList list_com_ports() {
  QStringList list;
  for (const ComPortEntry& e : com_port_entries()) list << com_port_line(e);
  return list;
}

// Looks in the cache first and refreshes only a cache older than 5 s when the device is missing
// from it. If the device is still not found, only Service is filled, from sysfs.
PortDeviceInfo local_device_info(const QString& device_path) {
  QString canonical = QFileInfo(device_path).canonicalFilePath();
  if (canonical.isEmpty()) canonical = device_path;
  QList<QSerialPortInfo> ports = available_ports(kAnyAge);
  const QSerialPortInfo* found = find_port(ports, device_path, canonical);
  if (!found) {
    ports = available_ports(kRefreshMs);
    found = find_port(ports, device_path, canonical);
  }
  if (found) return info_of(*found);
  PortDeviceInfo none;
  none.Service = driver_of(canonical);
  return none;
}

}  // namespace lathmere
