#include "ports/port_factory.h"

#include "ports/port_local.h"
#include "ports/port_network.h"

namespace lathmere {

namespace {

// A port for a device text that cannot be understood: it never opens, and says why.
class UnusablePort final : public Port {
 public:
  // Stores settings that hold only DeviceName, so status lines can still name the port.
  UnusablePort(const QString& device_name, const QString& why) : why_(why) {
    PortSettings s;
    s.DeviceName = device_name;
    set_stored_settings(s);
  }
  // Accepts any settings, so configuring never fails; the failure shows at Open.
  bool ApplySettings(const PortSettings& s) override {
    set_stored_settings(s);
    return true;
  }
  bool Open() override {
    // The stored reason becomes the last error, e.g. the parse error text.
    set_last_error(why_);
    return false;
  }
  void Close() override {}
  bool Active() const override { return false; }
  void PurgeInput() override {}
  void PurgeOutput() override {}
  void SetDTR() override {}
  void ClearDTR() override {}
  void SetRTS() override {}
  void ClearRTS() override {}
  void SetXOn() override {}
  void SetXOff() override {}
  // Writes fail, reads give nothing, and CTS reads low.
  bool WriteByte(std::uint8_t) override { return false; }
  bool WriteAnsiString(const QByteArray&) override { return false; }
  using Port::WriteAnsiString;
  QByteArray ReadBytes() override { return {}; }
  int InputWaiting() const override { return 0; }
  bool CTS() const override { return false; }
  int outputWaiting() const override { return 0; }

 private:
  QString why_;
};

}  // namespace

std::unique_ptr<Port> make_port(const QString& comm_device, int comm_port) {
  const PortAddress a = parse_port_address(comm_device, comm_port);
  const QString name = port_device_name(comm_device, comm_port);
  // Parse errors are checked before the kind, so a bad text never reaches a real port's
  // constructor.
  if (!a.error.isEmpty()) return std::make_unique<UnusablePort>(name, a.error);
  switch (a.kind) {
    case PortKind::Tcp:
      return std::make_unique<NetworkSerialPort>(name, a.host, a.tcp_port, false);
    case PortKind::Rfc2217:
      return std::make_unique<NetworkSerialPort>(name, a.host, a.tcp_port, true);
    case PortKind::Sim:
      // Simulated controls live above the port layer; the application makes them.
      return std::make_unique<UnusablePort>(name, QStringLiteral("sim:// ports are made by the application"));
    case PortKind::Local:
    default:
      // Also covers any unlisted kind. The local port gets the parsed device path; network ports
      // get the device name and the parsed host and port.
      return std::make_unique<LocalSerialPort>(a.device);
  }
}

}  // namespace lathmere
