// A pair of ports joined by a modelled serial line, for deterministic engine tests and the
// in-process simulated controls. Each side transmits its output queue one character at a
// time; a character takes bits_per_character / baud seconds and arrives on the other side
// when its transmission ends. Modem lines cross over: RTS of one side is CTS of the
// other, DTR of one side is DSR of the other. Driver XON/XOFF, output CTS flow, SetXOn /
// SetXOff and break behave as on a line. Time comes from a Clock and TimerService
// (a VirtualClock in tests).
#pragma once

#include "ports/port.h"

#include <memory>

namespace lathmere {

class Clock;
class TimerService;
class VirtualLine;

class VirtualPort final : public Port {
 public:
  ~VirtualPort() override;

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

  // Test and simulator controls, beyond the Port contract.
  bool watching_cts_closely() const;  // what the channel last asked (WatchCtsClosely)
  bool DTR() const;       // this side's own output lines
  bool RTS() const;
  bool DSR() const;       // the other side's DTR
  bool output_held() const;  // held by a received XOFF, SetXOff or low CTS
  void send_break(std::int64_t duration_ms = 250);
  // Writes that found the output queue already holding OutputBufferSize bytes (a
  // blocking driver write would have waited there). The bytes are queued anyway.
  int overfill_count() const;
  // Makes the next Open fail with this text (empty: Open works again).
  void set_open_failure(const QString& text);
  // The device vanishes: an open port closes and reports DeviceLost.
  void unplug();
  void set_device_info(const PortDeviceInfo& info);
  std::int64_t bytes_sent() const;
  std::int64_t bytes_received() const;

 private:
  friend class VirtualLine;
  VirtualPort(VirtualLine* line, int side);
  VirtualLine* line_;
  int side_;
};

// Owns the line and its two ports a() and b(). Destroy it before the clock it runs on.
class VirtualLine {
 public:
  VirtualLine(Clock& clock, TimerService& timers);
  ~VirtualLine();
  VirtualLine(const VirtualLine&) = delete;
  VirtualLine& operator=(const VirtualLine&) = delete;

  VirtualPort& a();
  VirtualPort& b();
  // Milliseconds one character takes at the given settings (fractional).
  static double character_time_ms(const PortSettings& s);

  struct Side;

 private:
  friend class VirtualPort;
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace lathmere
