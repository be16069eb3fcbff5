// The serial facts the channel applies to a port: the handshake kinds' driver settings,
// the baud-rate list, and the USB adapter chip of the last port opened.
#pragma once

#include "ports/port.h"

#include <QString>
#include <span>

namespace lathmere {

// Driver settings of one handshake kind (`comm_handshake` 0..4), applied after opening.
struct HandshakeDriverSettings {
  FlowControl flow;
  bool set_options = true;       // false (kind 3): `Options` stay as they were
  bool output_cts_flow = false;  // the `Options` value when set_options
  bool raise_dtr = false;      // lines raised after the settings
  bool raise_rts = false;
  bool xon_indicator_off = false;  // kind 4
};

// Kinds outside 0..4 give the settings of kind 1 ("None"): no flow control at all.
HandshakeDriverSettings handshake_driver_settings(int comm_handshake);

// Applies the settings to the port's stored settings (flow and options) and raises the
// lines it names. The channel calls this as `apply_handshake`.
void apply_handshake_to_port(Port& port, int comm_handshake);

// 110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200,
// 128000, 256000.
std::span<const int> standard_baud_rates();
bool is_standard_baud_rate(int baud);

// Program-wide: 0 when the last port opened sits on a Prolific adapter, 1 otherwise.
// `usb_chip_name`: "PROLIFIC", "FTDI", "CH341", "ASIX" or "Unknown"; empty (and class 0)
// until the first port has been opened. Read and written on the threads that open ports.
int usb_chip_class();
QString usb_chip_name();

struct UsbChip {
  int chip_class = 1;
  QString name = QStringLiteral("Unknown");
};

// The chip of a device, from its strings (compared in upper case) and, when the strings
// do not tell, its USB vendor id (067B Prolific, 0403 FTDI, 1A86 CH341, 9710 ASIX).
UsbChip classify_usb_chip(const PortDeviceInfo& info);

// `identify_usb_chip`: classifies the port's device and stores the result as the
// program-wide `usb_chip_class` / `usb_chip_name`; returns it.
UsbChip identify_usb_chip(const Port& port);

// For tests: back to "no port opened yet".
void reset_usb_chip_for_tests();

}  // namespace lathmere
