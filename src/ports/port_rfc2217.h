// Telnet framing with the COM-PORT-OPTION of RFC 2217: the client side's encoder and
// stream parser (pure; the network port uses it).
#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace lathmere::rfc2217 {

enum : std::uint8_t {
  kIAC = 255, kDONT = 254, kDO = 253, kWONT = 252, kWILL = 251, kSB = 250, kSE = 240,
  kOptBinary = 0, kOptSuppressGoAhead = 3, kOptComPort = 44,
};

// Client-to-server subcommand codes (the server answers with code + 100).
enum ComPortCommand : std::uint8_t {
  kSignature = 0, kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
  kSetControl = 5, kNotifyLineState = 6, kNotifyModemState = 7, kFlowControlSuspend = 8,
  kFlowControlResume = 9, kSetLineStateMask = 10, kSetModemStateMask = 11, kPurgeData = 12,
};

// SET-CONTROL values.
enum ControlValue : std::uint8_t {
  kOutboundNoFlow = 1, kOutboundXonXoff = 2, kOutboundHardware = 3, kBreakOn = 5, kBreakOff = 6,
  kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12, kInboundNoFlow = 14, kInboundXonXoff = 15,
  kInboundHardware = 16,
};

// Modem and line state bits of the server's notifications.
enum : std::uint8_t { kModemCts = 0x10, kModemDeltaCts = 0x01, kLineBreak = 0x10, kLineFraming = 0x08,
                      kLineParity = 0x04, kLineOverrun = 0x02 };

// IAC doubled; with `cr_nul`, CR followed by NUL (Telnet NVT rule when not in binary mode).
QByteArray escape(const QByteArray& data, bool cr_nul = false);
QByteArray option(std::uint8_t verb, std::uint8_t opt);
QByteArray com_port(std::uint8_t command, const QByteArray& payload);
QByteArray com_port(std::uint8_t command, std::uint8_t value);
QByteArray set_baud_rate(std::uint32_t baud);

struct Event {
  enum Kind { Option, ComPort } kind;
  std::uint8_t verb = 0;    // Option: WILL/WONT/DO/DONT
  std::uint8_t code = 0;    // Option: the option; ComPort: the server's code (>= 100)
  QByteArray payload;       // ComPort
};

class Parser {
 public:
  struct Result {
    QByteArray data;
    std::vector<Event> events;
  };
  // `strip_cr_nul`: the server sends NVT text (not binary): CR NUL means CR.
  Result feed(const QByteArray& raw, bool strip_cr_nul);

 private:
  enum State { Data, Iac, Verb, Sub, SubIac, CrSeen } state_ = Data;
  std::uint8_t verb_ = 0;
  QByteArray sub_;
};

}  // namespace lathmere::rfc2217
