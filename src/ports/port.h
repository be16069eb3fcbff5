// The serial port object of one machine: settings, modem lines, flow control, bytes in
// and out, and its events. Backends: local serial devices, raw TCP and RFC 2217 device
// servers, in-process simulated controls and the virtual line used by the engine tests.
//
// Threading: a port belongs to the thread that created it (or that it was moved to) and
// must be used only there. Its events are delivered on that thread from the event loop
// (or, for the virtual line, from VirtualClock::advance), never from another thread and
// never re-entrantly from inside a call made on the port (Open, WriteByte, SetRTS, ...).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace lathmere {

enum class PortParity { None, Odd, Even };
enum class DtrControl { Disable, Enable };       // Enable: DTR raised while open
enum class RtsControl { Disable, Handshake };    // Handshake: the driver drives RTS
enum class XOnXOffMode { Disable, Input, Output, InputOutput };

// The driver's flow control (`FlowControl` of the port).
struct FlowControl {
  DtrControl DTR = DtrControl::Disable;
  RtsControl RTS = RtsControl::Disable;
  // Output: the driver stops sending on a received XOFF (19) and resumes on XON (17),
  // and those two bytes are not passed on. Input: the driver sends XOFF/XON itself when
  // its input buffer fills and drains.
  XOnXOffMode XOnXOff = XOnXOffMode::Disable;
  bool operator==(const FlowControl&) const = default;
};

inline bool xonxoff_output(XOnXOffMode m) {
  return m == XOnXOffMode::Output || m == XOnXOffMode::InputOutput;
}
inline bool xonxoff_input(XOnXOffMode m) {
  return m == XOnXOffMode::Input || m == XOnXOffMode::InputOutput;
}

// Everything the port is configured with. Applied on Open and, while open, at once by
// ApplySettings.
struct PortSettings {
  QString DeviceName;           // the backend's own name: "/dev/ttyUSB0", "tcp://h:p", ...
  int BaudRate = 9600;          // any positive rate the device accepts
  int DataBits = 8;             // 7 or 8
  PortParity Parity = PortParity::None;
  int StopBits = 1;             // 1 or 2
  FlowControl Flow;             // `FlowControl`
  bool OutputCtsFlow = false;   // `Options`: output CTS flow (the driver holds output while CTS is low)
  int InputBufferSize = 4096;   // `BufferSizes`
  int OutputBufferSize = 2048;
  bool operator==(const PortSettings&) const = default;
};

// Bits on the line for one character: start bit + data bits + parity bit + stop bits.
int bits_per_character(const PortSettings& s);

// `DeviceInfo` of the port's device (empty texts when the backend has none).
struct PortDeviceInfo {
  QString DriverProvider;
  QString Manufacturer;
  QString Service;        // the kernel driver ("ftdi_sio", "pl2303", "ch341", ...)
  QString Description;
  QString SerialNumber;
  bool HasVendorId = false;
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
};

enum class PortErrorKind {
  OpenFailed,      // the device could not be opened (missing, busy, refused)
  DeviceLost,      // the device vanished while open (USB adapter pulled, server gone);
                   // the port is closed when this is reported
  Io,              // a read or write failed; the port stays open
  Framing,         // a character arrived with a framing or parity error
  Overrun,         // input was lost by the driver or the device server
  Settings,        // the device refused a setting (baud rate, format, flow)
};

// Receives a port's events (`OnRxChar`, `OnCTSChange`, `OnBreak`, `OnError`).
class PortListener {
 public:
  virtual ~PortListener() = default;
  // Bytes are waiting; read them with ReadBytes(). `count` is the number waiting.
  virtual void OnRxChar(int count) = 0;
  virtual void OnCTSChange(bool cts) = 0;
  virtual void OnBreak() = 0;
  virtual void OnError(PortErrorKind kind, const QString& message) = 0;
};

class Port {
 public:
  Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  virtual ~Port() = default;

  // The listener gets every event from now on; nullptr stops delivery. Not owned.
  void SetListener(PortListener* l) { listener_ = l; }
  PortListener* Listener() const { return listener_; }

  const PortSettings& Settings() const { return settings_; }
  QString DeviceName() const { return settings_.DeviceName; }
  // Stores the settings; when the port is open they are applied to the device at once.
  // Returns false (and reports OnError Settings) when an open device refused a value.
  virtual bool ApplySettings(const PortSettings& s) = 0;

  // Opens the device with the stored settings. On failure returns false and sets
  // LastError(); no event is sent for a failed Open.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;
  QString LastError() const { return last_error_; }

  virtual void PurgeInput() = 0;    // drops bytes received and not yet read
  virtual void PurgeOutput() = 0;   // drops bytes written and not yet sent

  virtual void SetDTR() = 0;
  virtual void ClearDTR() = 0;
  virtual void SetRTS() = 0;
  virtual void ClearRTS() = 0;
  // Make the driver behave as if XON (resume output) or XOFF (hold output) had been received.
  virtual void SetXOn() = 0;
  virtual void SetXOff() = 0;

  // Raw bytes (no character format applied; the channel translates before writing).
  // The bytes are queued at once and go out in order; false when the port is not open
  // or the write failed (reported by OnError as well).
  virtual bool WriteByte(std::uint8_t b) = 0;
  virtual bool WriteAnsiString(const QByteArray& bytes) = 0;
  // Text whose characters are bytes U+0000..U+00FF (higher characters are sent as their
  // low 8 bits).
  bool WriteAnsiString(const QString& latin1_text);

  // Every byte received and not yet read.
  virtual QByteArray ReadBytes() = 0;
  virtual int InputWaiting() const = 0;

  // The CTS bit of the modem status. Backends without modem lines report true.
  virtual bool CTS() const = 0;
  // Bytes written and not yet sent on the line (queued in the program, the driver or the
  // device server, as far as the backend can tell).
  virtual int outputWaiting() const = 0;

  virtual PortDeviceInfo DeviceInfo() const { return {}; }

  // How promptly a CTS change must be reported: closely while a send waits for CTS or runs
  // (the channel says so), otherwise when the backend gets to it. A local port looks at its
  // modem lines every 10 ms under CTS flow when told to watch closely, else every 500 ms;
  // backends whose device reports changes itself ignore it. Returns nothing; any time on
  // the port's thread, open or closed.
  virtual void WatchCtsClosely(bool closely) { (void)closely; }

 protected:
  void set_stored_settings(const PortSettings& s) { settings_ = s; }
  void set_last_error(const QString& e) { last_error_ = e; }
  // Event helpers for backends.
  void emit_rx(int count) { if (listener_) listener_->OnRxChar(count); }
  void emit_cts(bool cts) { if (listener_) listener_->OnCTSChange(cts); }
  void emit_break() { if (listener_) listener_->OnBreak(); }
  void emit_error(PortErrorKind k, const QString& m) { if (listener_) listener_->OnError(k, m); }

 private:
  PortListener* listener_ = nullptr;
  PortSettings settings_;
  QString last_error_;
};

}  // namespace lathmere
