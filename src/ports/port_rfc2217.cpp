/*
 * Builds Telnet and RFC 2217 byte sequences and parses the server's stream. escape doubles every
 * IAC and, with cr_nul, puts a NUL after each CR; com_port wraps a command and its escaped payload
 * as IAC SB COM-PORT command payload IAC SE. Parser::feed is a state machine whose state_, verb_
 * and sub_ persist across calls, so a sequence split over two TCP reads still decodes.
 */
#include "ports/port_rfc2217.h"

namespace lathmere::rfc2217 {

QByteArray escape(const QByteArray& data, bool cr_nul) {
  QByteArray out;
  out.reserve(data.size() + 8);
  for (char c : data) {
    out.append(c);
    if (static_cast<std::uint8_t>(c) == kIAC) out.append(c);
    else if (cr_nul && c == '\r') out.append('\0');
  }
  return out;
}

QByteArray option(std::uint8_t verb, std::uint8_t opt) {
  QByteArray b;
  b.append(static_cast<char>(kIAC));
  b.append(static_cast<char>(verb));
  b.append(static_cast<char>(opt));
  return b;
}

QByteArray com_port(std::uint8_t command, const QByteArray& payload) {
  QByteArray b;
  b.append(static_cast<char>(kIAC));
  b.append(static_cast<char>(kSB));
  b.append(static_cast<char>(kOptComPort));
  b.append(static_cast<char>(command));
  b.append(escape(payload));
  b.append(static_cast<char>(kIAC));
  b.append(static_cast<char>(kSE));
  return b;
}

QByteArray com_port(std::uint8_t command, std::uint8_t value) {
  return com_port(command, QByteArray(1, static_cast<char>(value)));
}

QByteArray set_baud_rate(std::uint32_t baud) {
  QByteArray p(4, '\0');
  // Big-endian: 9600 becomes 00 00 25 80.
  p[0] = static_cast<char>((baud >> 24) & 0xFF);
  p[1] = static_cast<char>((baud >> 16) & 0xFF);
  p[2] = static_cast<char>((baud >> 8) & 0xFF);
  p[3] = static_cast<char>(baud & 0xFF);
  return com_port(kSetBaudRate, p);
}

Parser::Result Parser::feed(const QByteArray& raw, bool strip_cr_nul) {
  Result r;
  for (char ch : raw) {
    const auto c = static_cast<std::uint8_t>(ch);
    switch (state_) {
      // A NUL right after CR is dropped, even when it arrives in the next read; any other byte
      // falls through and is handled as data.
      case CrSeen:
        state_ = Data;
        if (c == 0) break;  // CR NUL is CR
        [[fallthrough]];
      case Data:
        if (c == kIAC) {
          state_ = Iac;
        } else {
          r.data.append(ch);
          if (strip_cr_nul && ch == '\r') state_ = CrSeen;
        }
        break;
      case Iac:
        if (c == kIAC) {
          r.data.append(ch);
          state_ = Data;
        } else if (c == kWILL || c == kWONT || c == kDO || c == kDONT) {
          verb_ = c;
          state_ = Verb;
        } else if (c == kSB) {
          sub_.clear();
          state_ = Sub;
        } else {
          state_ = Data;  // NOP, GA, BRK, ... carry nothing for us
        }
        break;
      case Verb:
        // The byte after the verb is the option code; e.code holds it and e.verb the verb.
        r.events.push_back({Event::Option, verb_, c, {}});
        state_ = Data;
        break;
      case Sub:
        if (c == kIAC) state_ = SubIac;
        else sub_.append(ch);
        break;
      case SubIac:
        if (c == kIAC) {
          sub_.append(ch);
          state_ = Sub;
        } else {  // SE (or a broken sequence): the subnegotiation ends
          // Only COM-PORT subnegotiations with a command byte become events; the payload is the
          // rest, with doubled IACs already collapsed.
          if (sub_.size() >= 2 && static_cast<std::uint8_t>(sub_[0]) == kOptComPort)
            r.events.push_back({Event::ComPort, 0, static_cast<std::uint8_t>(sub_[1]), sub_.mid(2)});
          sub_.clear();
          state_ = Data;
        }
        break;
    }
  }
  return r;
}

}  // namespace lathmere::rfc2217
