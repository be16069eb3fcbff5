/*
 * Counts the bits one character takes on the line, and sends QString text as bytes, each unit cut
 * to its low 8 bits.
 */
#include "ports/port.h"

namespace lathmere {

int bits_per_character(const PortSettings& s) {
  // Example: 8N1 gives 1 + 8 + 0 + 1 = 10 bits; 7E2 gives 1 + 7 + 1 + 2 = 11 bits.
  return 1 + s.DataBits + (s.Parity == PortParity::None ? 0 : 1) + (s.StopBits >= 2 ? 2 : 1);
}

bool Port::WriteAnsiString(const QString& latin1_text) {
  QByteArray bytes(latin1_text.size(), '\0');
  for (qsizetype i = 0; i < latin1_text.size(); ++i)
    bytes[i] = static_cast<char>(latin1_text.at(i).unicode() & 0xFF);
  return WriteAnsiString(bytes);
}

}  // namespace lathmere
