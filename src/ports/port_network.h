// Serial ports behind a network device server: raw TCP ("tcp://host:port", bytes as they
// are) and RFC 2217 ("rfc2217://host:port", Telnet COM-PORT-OPTION: the line settings,
// flow control, DTR and RTS are set on the server and CTS comes back as notifications).
#pragma once

#include "ports/port.h"

#include <memory>

namespace lathmere {

class NetworkSerialPort final : public Port {
 public:
  NetworkSerialPort(const QString& device_name, const QString& host, quint16 tcp_port, bool rfc2217);
  ~NetworkSerialPort() override;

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

  // Milliseconds Open waits for the connection (default 3000).
  void set_connect_timeout(int ms);
  // RFC 2217: the server agreed to COM-PORT-OPTION; its last answers to the settings
  // (0 until it answered; parity 1 none, 2 odd, 3 even; stop size 1 or 2).
  bool com_port_accepted() const;
  struct ServerLineReport {
    int baud = 0, data_size = 0, parity = 0, stop_size = 0;
  };
  ServerLineReport server_report() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

}  // namespace lathmere
