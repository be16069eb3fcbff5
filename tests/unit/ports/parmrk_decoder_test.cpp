/*
 * Checks that ParmrkDecoder strips the marks out of a PARMRK-style stream and counts what they
 * stood for. FF FF gives one FF byte; FF 00 00 counts a break and drops all three bytes; FF 00 c
 * counts a bad character but keeps c. The second test feeds one stream as three reads, cut at
 * every possible pair of places, so a mark split across reads must be held until the rest of it
 * arrives.
 */
#include "ports/port_parmrk.h"

#include <gtest/gtest.h>

namespace lathmere {
namespace {

// Takes ints so that byte values such as 0xFF can be listed without narrowing errors; each one is
// cast to char.
QByteArray bytes(std::initializer_list<int> v) {
  QByteArray b;
  for (int x : v) b.append(static_cast<char>(x));
  return b;
}

TEST(ParmrkDecoder, UnmarksDoubledFfBreaksAndBadCharacters) {
  struct Row {
    const char* what;
    QByteArray raw;
    QByteArray data;
    int breaks, bad;
  };
  const Row rows[] = {
      {"plain", bytes({'G', '1', 13}), bytes({'G', '1', 13}), 0, 0},
      {"doubled FF", bytes({'A', 0xFF, 0xFF, 'B'}), bytes({'A', 0xFF, 'B'}), 0, 0},
      {"break", bytes({'A', 0xFF, 0x00, 0x00, 'B'}), bytes({'A', 'B'}), 1, 0},
      {"framing error keeps the character", bytes({0xFF, 0x00, 'X'}), bytes({'X'}), 0, 1},
      {"NUL is data", bytes({0x00, 0x00}), bytes({0x00, 0x00}), 0, 0},
      {"two FF pairs", bytes({0xFF, 0xFF, 0xFF, 0xFF}), bytes({0xFF, 0xFF}), 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ParmrkDecoder d;
    const auto res = d.feed(r.raw);
    EXPECT_EQ(res.data, r.data);
    EXPECT_EQ(res.breaks, r.breaks);
    EXPECT_EQ(res.bad_chars, r.bad);
  }
}

TEST(ParmrkDecoder, MarksSplitAcrossReadsAreJoined) {
  // Traced: A; then FF FF gives FF; FF 00 00 is the break; FF 00 Z is the bad character Z; then B.
  // So the data is A FF Z B, with one break and one bad character.
  const QByteArray raw = bytes({'A', 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00, 'Z', 'B'});
  // cut1 and cut2 cover every split, including empty pieces at either end, so reads of zero bytes
  // are fed too.
  for (int cut1 = 0; cut1 <= raw.size(); ++cut1) {
    for (int cut2 = cut1; cut2 <= raw.size(); ++cut2) {
      ParmrkDecoder d;
      QByteArray data;
      int breaks = 0, bad = 0;
      for (const QByteArray& part : {raw.left(cut1), raw.mid(cut1, cut2 - cut1), raw.mid(cut2)}) {
        const auto res = d.feed(part);
        data += res.data;
        breaks += res.breaks;
        bad += res.bad_chars;
      }
      EXPECT_EQ(data, bytes({'A', 0xFF, 'Z', 'B'})) << cut1 << "," << cut2;
      EXPECT_EQ(breaks, 1);
      EXPECT_EQ(bad, 1);
    }
  }
}

}  // namespace
}  // namespace lathmere
