// Making the port of a machine from its `CommDevice` and `CommPort` settings.
//
//   CommDevice empty          → local serial device /dev/ttyS{CommPort-1} (COMn on Windows)
//   "/dev/..." or any path    → local serial device (real port, USB adapter, pseudo-terminal)
//   "tcp://host:port"         → raw TCP serial device server
//   "rfc2217://host:port"     → RFC 2217 (Telnet COM-PORT-OPTION) device server
//   "sim://NAME"              → parsed here; the port itself is the simulator's
//                               (made by the application's port maker, see app/port_maker.h)
#pragma once

#include "ports/port.h"

#include <QString>
#include <memory>

namespace lathmere {

enum class PortKind { Local, Tcp, Rfc2217, Sim };

struct PortAddress {
  PortKind kind = PortKind::Local;
  QString device;   // local: the device path; sim: NAME
  QString host;     // tcp / rfc2217
  quint16 tcp_port = 0;
  QString error;    // not empty: the text could not be understood (port will not open)
};

PortAddress parse_port_address(const QString& comm_device, int comm_port);

// The text that names the port in status and summary lines: "COM" + number when
// `CommDevice` is empty, else the device text.
QString port_display_name(const QString& comm_device, int comm_port);

// The device name the port object uses (settings DeviceName).
QString port_device_name(const QString& comm_device, int comm_port);

// A new closed port with DeviceName set: local serial, tcp:// or rfc2217://. Its events
// are delivered on the calling thread (move nothing across threads after creation: create
// it on the channel's thread). A text that cannot be understood, and sim:// (which the
// port layer does not make), give a port whose Open fails and says why.
std::unique_ptr<Port> make_port(const QString& comm_device, int comm_port);

}  // namespace lathmere
