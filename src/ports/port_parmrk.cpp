/*
 * Strips PARMRK marks one byte at a time, keeping state_ between calls so a split mark still
 * decodes: feeding FF, then 00 00, counts one break. A character with an error is counted in
 * bad_chars and also kept in data.
 */
#include "ports/port_parmrk.h"

namespace lathmere {

ParmrkDecoder::Result ParmrkDecoder::feed(const QByteArray& raw) {
  Result r;
  r.data.reserve(raw.size());
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case 0:
        if (c == 0xFF) state_ = 1;
        else r.data.append(ch);
        break;
      case 1:
        if (c == 0xFF) {
          r.data.append('\xFF');
          state_ = 0;
        } else if (c == 0x00) {
          state_ = 2;
        } else {  // not a mark the driver makes: keep both bytes
          r.data.append('\xFF');
          r.data.append(ch);
          state_ = 0;
        }
        break;
      default:
        if (c == 0x00) {
          ++r.breaks;
        } else {
          ++r.bad_chars;
          r.data.append(ch);
        }
        state_ = 0;
        break;
    }
  }
  return r;
}

}  // namespace lathmere
