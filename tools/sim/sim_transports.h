// The simulator's own ends of a connection: the master side of a pseudo-terminal pair it
// creates, and a TCP listener that takes one client at a time.
#pragma once

#include "ports/port.h"

#include <functional>
#include <memory>

namespace lathmere::sim {

// Creates a pseudo-terminal pair; the PC side opens slave_path() (and `link`, a symbolic
// link to it, when given). The simulator keeps the slave open itself so that the PC side
// can close and reopen it. The master is in packet mode, so the simulator sees the PC
// empty its input (tcflush, as a Receive does); a pseudo-terminal has no modem lines to
// show anything else of the PC's side.
class PtyPort final : public Port {
 public:
  explicit PtyPort(const QString& link);
  ~PtyPort() override;
  QString slave_path() const;
  // Called (on the port's thread) each time the PC empties its input. Any time.
  void set_purge_listener(std::function<void()> fn);

  bool ApplySettings(const PortSettings& s) override;
  bool Open() override;
  void Close() override;
  bool Active() const override;
  void PurgeInput() override;
  void PurgeOutput() override;
  void SetDTR() override {}
  void ClearDTR() override {}
  void SetRTS() override {}
  void ClearRTS() override {}
  void SetXOn() override;
  void SetXOff() override;
  bool WriteByte(std::uint8_t b) override;
  bool WriteAnsiString(const QByteArray& bytes) override;
  using Port::WriteAnsiString;
  QByteArray ReadBytes() override;
  int InputWaiting() const override;
  bool CTS() const override { return true; }
  int outputWaiting() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

// Listens on host:port (port 0: any free port); one client at a time, later ones are
// turned away while one is connected.
class TcpListenPort final : public Port {
 public:
  TcpListenPort(const QString& host, quint16 port);
  ~TcpListenPort() override;
  quint16 listening_port() const;
  bool connected() const;

  bool ApplySettings(const PortSettings& s) override;
  bool Open() override;
  void Close() override;
  bool Active() const override;
  void PurgeInput() override;
  void PurgeOutput() override {}
  void SetDTR() override {}
  void ClearDTR() override {}
  void SetRTS() override {}
  void ClearRTS() override {}
  void SetXOn() override;
  void SetXOff() override;
  bool WriteByte(std::uint8_t b) override;
  bool WriteAnsiString(const QByteArray& bytes) override;
  using Port::WriteAnsiString;
  QByteArray ReadBytes() override;
  int InputWaiting() const override;
  bool CTS() const override { return true; }
  int outputWaiting() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

}  // namespace lathmere::sim
