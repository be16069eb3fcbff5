/*
 * Turns a handshake kind into driver settings and applies them to a port's stored settings,
 * raising the control lines afterwards. It also holds the standard baud-rate list and sorts a USB
 * adapter's chip by its strings or vendor id. The result of the last identify_usb_chip call is
 * kept program-wide behind one mutex, so the class and name are always read as a matching pair.
 */
#include "ports/port_handshake.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <array>

namespace lathmere {

HandshakeDriverSettings handshake_driver_settings(int comm_handshake) {
  // Starts from the defaults: no flow control, Options set, no lines raised.
  HandshakeDriverSettings h;
  switch (comm_handshake) {
    case 0:  // XON/XOFF: the program follows XON/XOFF itself
      h.raise_dtr = true;
      break;
    case 2:  // Drip XON: the driver pauses and resumes output
      h.flow.XOnXOff = XOnXOffMode::InputOutput;
      h.raise_dtr = h.raise_rts = true;
      break;
    // Kind 3 turns on DTR control and leaves Options as they were, since set_options is false.
    case 3:
      h.flow.DTR = DtrControl::Enable;
      h.set_options = false;
      h.raise_dtr = h.raise_rts = true;
      break;
    // Kind 4 lets the driver run RTS, so only DTR is raised afterwards.
    case 4:  // RTS / CTS
      h.flow.RTS = RtsControl::Handshake;
      h.output_cts_flow = true;
      h.raise_dtr = true;
      h.xon_indicator_off = true;
      break;
    case 1:
    default:  // None
      h.raise_dtr = h.raise_rts = true;
      break;
  }
  return h;
}

void apply_handshake_to_port(Port& port, int comm_handshake) {
  const HandshakeDriverSettings h = handshake_driver_settings(comm_handshake);
  PortSettings s = port.Settings();
  s.Flow = h.flow;
  if (h.set_options) s.OutputCtsFlow = h.output_cts_flow;
  // The return value is not checked. The lines are raised only after the new settings are in.
  port.ApplySettings(s);
  if (h.raise_dtr) port.SetDTR();
  if (h.raise_rts) port.SetRTS();
}

namespace {
// Fifteen ascending rates; is_standard_baud_rate searches them one by one.
constexpr std::array<int, 15> kBaudRates = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                            19200, 38400, 56000, 57600, 115200, 128000, 256000};
// Guards the class and the name together; until the first identify they stay 0 and empty.
QMutex g_chip_mutex;
int g_chip_class = 0;
QString g_chip_name;
}  // namespace

std::span<const int> standard_baud_rates() { return kBaudRates; }

bool is_standard_baud_rate(int baud) {
  return std::find(kBaudRates.begin(), kBaudRates.end(), baud) != kBaudRates.end();
}

int usb_chip_class() {
  QMutexLocker lock(&g_chip_mutex);
  return g_chip_class;
}

QString usb_chip_name() {
  QMutexLocker lock(&g_chip_mutex);
  return g_chip_name;
}

// The order of tests decides when strings match more than one chip: Prolific, then FTDI, CH341 and
// ASIX, with the vendor id used only when no string matched. E.g. Service "ftdi_sio" becomes
// "FTDI_SIO", which contains "FTDI", giving {1, "FTDI"}. A device matching nothing keeps the
// default {1, "Unknown"}.
UsbChip classify_usb_chip(const PortDeviceInfo& info) {
  const QString provider = info.DriverProvider.toUpper();
  const QString maker = info.Manufacturer.toUpper();
  const QString service = info.Service.toUpper();
  const QString desc = info.Description.toUpper();
  // True when any listed field contains the word; the fields were upper-cased, so the match
  // ignores ASCII case.
  auto any = [](std::initializer_list<const QString*> fields, const char* word) {
    for (const QString* f : fields)
      if (f->contains(QLatin1String(word))) return true;
    return false;
  };
  UsbChip chip;
  if (any({&provider, &maker, &desc}, "PROLIFIC") || service.contains(QLatin1String("PLSER")) ||
      service.contains(QLatin1String("PL2303"))) {
    chip = {0, QStringLiteral("PROLIFIC")};
  } else if (any({&provider, &maker, &desc}, "FTDI") || service.contains(QLatin1String("FTSER")) ||
             service.contains(QLatin1String("FTDI"))) {
    chip = {1, QStringLiteral("FTDI")};
  } else if (any({&provider, &desc}, "CH341") || any({&provider, &desc}, "CH340") ||
             any({&maker, &service}, "CH341")) {
    chip = {1, QStringLiteral("CH341")};
  } else if (any({&provider, &maker}, "ASIX") || service.contains(QLatin1String("MOS24SER")) ||
             service.contains(QLatin1String("MOS7720")) || service.contains(QLatin1String("MOS7840"))) {
    chip = {1, QStringLiteral("ASIX")};
  } else if (info.HasVendorId) {
    // The strings did not tell (Linux drivers often report only the product name).
    switch (info.VendorId) {
      case 0x067B: chip = {0, QStringLiteral("PROLIFIC")}; break;
      case 0x0403: chip = {1, QStringLiteral("FTDI")}; break;
      case 0x1A86: chip = {1, QStringLiteral("CH341")}; break;
      case 0x9710: chip = {1, QStringLiteral("ASIX")}; break;
      default: break;
    }
  }
  return chip;
}

UsbChip identify_usb_chip(const Port& port) {
  // The device is classified before the lock is taken; only the store is done under the lock.
  const UsbChip chip = classify_usb_chip(port.DeviceInfo());
  QMutexLocker lock(&g_chip_mutex);
  g_chip_class = chip.chip_class;
  g_chip_name = chip.name;
  return chip;
}

void reset_usb_chip_for_tests() {
  QMutexLocker lock(&g_chip_mutex);
  g_chip_class = 0;
  g_chip_name.clear();
}

}  // namespace lathmere
