// A local serial device (real port, USB adapter, pseudo-terminal) through Qt SerialPort,
// with what Qt SerialPort lacks taken from the device's own handle: bytes still queued in
// the driver, driver XON/XOFF per direction, SetXOn/SetXOff, CTS changes and breaks.
// CTS changes are reported within 10 ms while the channel watches CTS closely (a send waits
// for it or runs) and the settings use CTS (RTS handshake or output CTS flow); otherwise the
// modem lines are looked at every 500 ms, enough to notice a device that went away and to
// keep the XON lamp current, so an idle port costs next to nothing.
#pragma once

#include "ports/port.h"

#include <memory>

namespace lathmere {

class LocalSerialPort final : public Port {
 public:
  explicit LocalSerialPort(const QString& device_path);
  ~LocalSerialPort() override;

  bool ApplySettings(const PortSettings& s) override;
  bool Open() override;
  void Close() override;
  bool Active() const override;
  void PurgeInput() override;
  void PurgeOutput() override;
  void SetDTR() override;
  void ClearDTR() override;
  void SetRTS() override;
  void ClearRTS() override;
  void SetXOn() override;
  void SetXOff() override;
  bool WriteByte(std::uint8_t b) override;
  bool WriteAnsiString(const QByteArray& bytes) override;
  using Port::WriteAnsiString;
  QByteArray ReadBytes() override;
  int InputWaiting() const override;
  bool CTS() const override;
  int outputWaiting() const override;
  PortDeviceInfo DeviceInfo() const override;
  void WatchCtsClosely(bool closely) override;

  // False on devices without modem lines (pseudo-terminals): CTS then reads true.
  bool has_modem_lines() const;
  // Waits (running no events) up to timeout_ms until every queued byte left the
  // program's buffer for the driver; true when all did.
  bool flush_for(int timeout_ms);
  // The native handle (-1 when closed), for benchmarks and tests.
  int native_handle() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

}  // namespace lathmere
