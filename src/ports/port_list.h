// The serial ports present on this computer (`list_com_ports`).
#pragma once

#include "ports/port.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace lathmere {

struct ComPortEntry {
  QString name;           // what goes into CommDevice: "/dev/ttyUSB0" or a /dev/serial/by-id path
  QString friendly_name;  // description and manufacturer, e.g. "FT232R USB UART (FTDI)"
  QString kernel_name;    // "/dev/ttyUSB0" for both of the device's entries
  PortDeviceInfo info;
};

// One entry per present device under its kernel name and, when the device has one, a
// second entry under its stable /dev/serial/by-id name, each as "name: = friendly name".
QStringList list_com_ports();
QList<ComPortEntry> com_port_entries();

// Formats one entry: name + ": = " + friendly name.
QString com_port_line(const ComPortEntry& e);

// The friendly name built from a device's description and manufacturer.
QString friendly_port_name(const QString& description, const QString& manufacturer,
                           const QString& fallback);

// Device information of a local device path (resolving /dev/serial/by-id links). The
// system's ports are enumerated once and kept (com_port_entries and list_com_ports
// enumerate them anew); a path not among them enumerates again at most every 5 s.
// Thread-safe.
PortDeviceInfo local_device_info(const QString& device_path);

}  // namespace lathmere
