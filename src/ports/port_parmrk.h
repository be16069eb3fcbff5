// Reading the marked input stream of a POSIX terminal in PARMRK mode: a received 0xFF
// arrives as FF FF, a break as FF 00 00, and a character with a framing or parity error
// as FF 00 c. The marks may be split across reads.
#pragma once

#include <QByteArray>

namespace lathmere {

class ParmrkDecoder {
 public:
  struct Result {
    QByteArray data;      // the characters received, marks removed
    int breaks = 0;       // break conditions seen
    int bad_chars = 0;    // characters that arrived with a framing or parity error
  };
  Result feed(const QByteArray& raw);
  void reset() { state_ = 0; }

 private:
  int state_ = 0;  // 0 normal, 1 after FF, 2 after FF 00
};

}  // namespace lathmere
