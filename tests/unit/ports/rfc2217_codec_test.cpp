/*
 * Tests the RFC 2217 codec: escaping outgoing data, framing com-port subnegotiations, and a Parser
 * that splits incoming bytes into data and events however the stream is cut between reads.
 */
#include "ports/port_rfc2217.h"

#include <gtest/gtest.h>

namespace lathmere::rfc2217 {
namespace {

QByteArray bytes(std::initializer_list<int> v) {
  QByteArray b;
  for (int x : v) b.append(static_cast<char>(x));
  return b;
}

TEST(Rfc2217Codec, EscapesIacAndFramesSubnegotiations) {
  // 255 is the telnet IAC byte and is doubled in data. In text mode a CR is followed by a NUL.
  EXPECT_EQ(escape(bytes({1, 255, 2})), bytes({1, 255, 255, 2}));
  EXPECT_EQ(escape(bytes({'A', '\r', 'B'}), true), bytes({'A', '\r', 0, 'B'}));
  // The baud rate goes as four big-endian bytes between IAC SB 44 1 and IAC SE. 9600 is
  // 0x00002580, which gives 0 0 0x25 0x80.
  EXPECT_EQ(set_baud_rate(9600), bytes({255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240}));
  // a payload byte 255 is doubled inside the subnegotiation too
  EXPECT_EQ(set_baud_rate(0x0000FF00u), bytes({255, 250, 44, 1, 0, 0, 255, 255, 0, 255, 240}));
  EXPECT_EQ(com_port(kSetControl, kDtrOn), bytes({255, 250, 44, 5, 8, 255, 240}));
}

TEST(Rfc2217Codec, ParserSeparatesDataOptionsAndNotificationsAcrossSplits) {
  // The stream holds G, an escaped 255, X, then IAC DO 44. Next come a com-port subnegotiation
  // with code 107 and one byte, and IAC 241, which yields neither data nor event. A second
  // subnegotiation, code 101, has an escaped 255 that is undoubled in its payload, and Z ends the
  // stream.
  const QByteArray stream = bytes({'G', 255, 255, 'X', 255, 253, 44, 255, 250, 44, 107, 0x11, 255, 240, 255, 241,
                                   255, 250, 44, 101, 0, 0, 255, 255, 0, 255, 240, 'Z'});
  // cut runs from 0 to the full size, so an empty first read and an empty second read are both
  // fed.
  for (int cut = 0; cut <= stream.size(); ++cut) {
    Parser p;
    auto r1 = p.feed(stream.left(cut), false);
    auto r2 = p.feed(stream.mid(cut), false);
    const QByteArray data = r1.data + r2.data;
    std::vector<Event> ev = r1.events;
    ev.insert(ev.end(), r2.events.begin(), r2.events.end());
    EXPECT_EQ(data, bytes({'G', 255, 'X', 'Z'})) << cut;
    ASSERT_EQ(ev.size(), 3u) << cut;
    EXPECT_EQ(ev[0].kind, Event::Option);
    EXPECT_EQ(ev[0].verb, kDO);
    EXPECT_EQ(ev[0].code, kOptComPort);
    EXPECT_EQ(ev[1].kind, Event::ComPort);
    EXPECT_EQ(ev[1].code, 107);
    EXPECT_EQ(ev[1].payload, bytes({0x11}));
    EXPECT_EQ(ev[2].code, 101);
    EXPECT_EQ(ev[2].payload, bytes({0, 0, 255, 0}));
  }
}

TEST(Rfc2217Codec, CrNulIsCrOnlyInTextMode) {
  Parser text, binary;
  // Only in text mode does the parser drop the NUL after a CR; binary mode keeps both bytes.
  EXPECT_EQ(text.feed(bytes({'A', '\r', 0, '\r', '\n'}), true).data, bytes({'A', '\r', '\r', '\n'}));
  EXPECT_EQ(binary.feed(bytes({'A', '\r', 0}), false).data, bytes({'A', '\r', 0}));
}

}  // namespace
}  // namespace lathmere::rfc2217
