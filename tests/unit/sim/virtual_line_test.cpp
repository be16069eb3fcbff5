/*
 * Tests VirtualLine, two crossed VirtualPorts on which each character reaches the other side after
 * its frame's transmission time on the VirtualClock. A Recorder on each side collects its listener
 * events, so a test writes on one port, advances the clock and checks what the other recorded. The
 * cases cover timing by baud and frame, 7-bit masking, driver XON/XOFF and CTS flow, crossing of
 * the modem lines, break, unplug, mismatched settings, queue overfill and purge. Events come from
 * clock callbacks, never from inside a port call.
 */
#include "virtual_clock.h"
#include "ports/timer_service.h"
#include "sim/virtual_port.h"

#include <gtest/gtest.h>

#include <vector>

namespace lathmere {
namespace {

// A listener that records every event. With read_on_event false it leaves received bytes in the
// port's input buffer, so tests can watch InputWaiting and input flow control.
struct Recorder : PortListener {
  Port* port = nullptr;
  QByteArray data;
  std::vector<std::pair<std::int64_t, int>> rx_times;  // (time, bytes so far)
  std::vector<bool> cts;
  int breaks = 0;
  std::vector<PortErrorKind> errors;
  const Clock* clock = nullptr;
  bool read_on_event = true;
  void OnRxChar(int) override {
    if (!read_on_event) return;
    data += port->ReadBytes();
    // The time is 0 when no clock is set.
    rx_times.push_back({clock ? clock->now_ms() : 0, static_cast<int>(data.size())});
  }
  void OnCTSChange(bool c) override { cts.push_back(c); }
  void OnBreak() override { ++breaks; }
  void OnError(PortErrorKind k, const QString&) override { errors.push_back(k); }
};

class VirtualLineTest : public ::testing::Test {
 protected:
  VirtualClock clock;
  VirtualLine line{clock, clock};
  Recorder ra, rb;

  void SetUp() override {
    ra.port = &line.a();
    rb.port = &line.b();
    ra.clock = rb.clock = &clock;
    line.a().SetListener(&ra);
    line.b().SetListener(&rb);
  }
  // Sets the same frame on both sides, since mismatched settings garble characters.
  void configure(int baud, int data_bits, PortParity parity, int stop_bits) {
    for (VirtualPort* p : {&line.a(), &line.b()}) {
      PortSettings s = p->Settings();
      s.BaudRate = baud;
      s.DataBits = data_bits;
      s.Parity = parity;
      s.StopBits = stop_bits;
      p->ApplySettings(s);
    }
  }
  void open_both() {
    ASSERT_TRUE(line.a().Open());
    ASSERT_TRUE(line.b().Open());
  }
  // Changes only the flow fields of one side.
  void set_flow(VirtualPort& p, FlowControl f, bool cts_flow = false) {
    PortSettings s = p.Settings();
    s.Flow = f;
    s.OutputCtsFlow = cts_flow;
    p.ApplySettings(s);
  }
};

// In each case, chars characters of one frame take expected_ms to arrive in full; a character's
// bits are 1 start bit plus the data, parity and stop bits.
struct TimingCase {
  int baud, data_bits;
  PortParity parity;
  int stop_bits, chars;
  std::int64_t expected_ms;
};

TEST_F(VirtualLineTest, TransmissionTimeFollowsBaudAndFrame) {
  // At 9600 baud, 7E2 is 1 + 7 + 1 + 2 = 11 bits, so 960 characters are 10560 bits, or 1100 ms. At
  // 110 baud the same frame moves 10 characters in 110 bits, or 1000 ms.
  const TimingCase cases[] = {
      {9600, 8, PortParity::None, 1, 960, 1000},   // 10 bits a character
      {9600, 7, PortParity::Even, 2, 960, 1100},   // 11 bits
      {4800, 7, PortParity::Even, 1, 480, 1000},   // 10 bits
      {110, 7, PortParity::Even, 2, 10, 1000},     // 11 bits at 110 baud
      {115200, 8, PortParity::None, 1, 11520, 1000},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << " baud, " << c.data_bits << " data bits, " << c.stop_bits
                                    << " stop bits");
    VirtualClock clk;
    VirtualLine l(clk, clk);
    Recorder rec;
    rec.port = &l.b();
    rec.clock = &clk;
    l.b().SetListener(&rec);
    for (VirtualPort* p : {&l.a(), &l.b()}) {
      PortSettings s = p->Settings();
      s.BaudRate = c.baud;
      s.DataBits = c.data_bits;
      s.Parity = c.parity;
      s.StopBits = c.stop_bits;
      // The output queue is sized to the whole text, so the write fits and overfill stays 0.
      s.OutputBufferSize = c.chars;
      p->ApplySettings(s);
      ASSERT_TRUE(p->Open());
    }
    QByteArray text(c.chars, 'A');
    ASSERT_TRUE(l.a().WriteAnsiString(text));
    EXPECT_EQ(l.a().outputWaiting(), c.chars);
    // One ms before the total, not every character has arrived; the last ms completes them.
    clk.advance(c.expected_ms - 1);
    EXPECT_LT(rec.data.size(), c.chars);
    EXPECT_GT(l.a().outputWaiting(), 0);
    clk.advance(1);
    EXPECT_EQ(rec.data, text);
    EXPECT_EQ(l.a().outputWaiting(), 0);
    EXPECT_EQ(l.a().overfill_count(), 0);
  }
}

TEST_F(VirtualLineTest, CharactersArriveOneByOneAfterTheirTransmissionTime) {
  configure(9600, 8, PortParity::None, 1);
  open_both();
  line.a().WriteAnsiString(QByteArrayLiteral("G1X0"));
  // advance(0) runs only callbacks due now. At 9600 8N1 a character takes 10/9600 s ≈ 1.04 ms, so
  // G arrives between 1 and 2 ms and all four characters by about 4.17 ms.
  clock.advance(0);
  EXPECT_TRUE(rb.data.isEmpty()) << "a character needs its transmission time";
  clock.advance(1);
  EXPECT_TRUE(rb.data.isEmpty()) << "1.04 ms for one character at 9600 8N1";
  clock.advance(1);
  EXPECT_EQ(rb.data, QByteArrayLiteral("G"));
  clock.advance(10);
  EXPECT_EQ(rb.data, QByteArrayLiteral("G1X0"));
}

// At 8 data bits all 256 values cross in both directions unchanged. At 7 bits the top bit is lost,
// so 0xC1 arrives as 0x41.
TEST_F(VirtualLineTest, EveryByteValuePassesAtEightBitsAndSevenBitsDropTheTopBit) {
  configure(115200, 8, PortParity::None, 1);
  open_both();
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
  line.a().WriteAnsiString(all);
  line.b().WriteAnsiString(all);
  // 256 characters at 115200 8N1 take about 22 ms.
  clock.advance(100);
  EXPECT_EQ(rb.data, all);
  EXPECT_EQ(ra.data, all);

  ra.data.clear();
  // Reconfigures while both ports are open; the new frame applies to the next write.
  configure(115200, 7, PortParity::Even, 1);
  line.b().WriteAnsiString(all);
  clock.advance(100);
  ASSERT_EQ(ra.data.size(), 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<std::uint8_t>(ra.data[i]), i & 0x7F);
}

TEST_F(VirtualLineTest, DriverXonXoffHoldsOutputAndSwallowsTheControlBytes) {
  configure(9600, 8, PortParity::None, 1);
  open_both();
  set_flow(line.a(), {DtrControl::Disable, RtsControl::Disable, XOnXOffMode::InputOutput});
  line.a().WriteAnsiString(QByteArray(100, 'N'));
  // After 20 ms about 19 of the 100 characters have arrived.
  clock.advance(20);
  const qsizetype before = rb.data.size();
  EXPECT_GT(before, 10);
  line.b().WriteByte(19);  // XOFF takes 1.04 ms to reach A
  clock.advance(5);
  const qsizetype held_at = rb.data.size();
  EXPECT_LE(held_at - before, 3) << "only characters already on the line may follow the XOFF";
  EXPECT_TRUE(line.a().output_held());
  clock.advance(500);
  EXPECT_EQ(rb.data.size(), held_at);
  EXPECT_GT(line.a().outputWaiting(), 0);
  line.b().WriteByte(17);
  // XON resumes the output; the remaining ~80 characters need about 85 ms of the 200.
  clock.advance(200);
  EXPECT_EQ(rb.data, QByteArray(100, 'N'));
  EXPECT_TRUE(ra.data.isEmpty()) << "XON and XOFF are taken by the driver";
}

// Neither side has XON/XOFF flow here, so 0x13 and 0x11 reach A as data and A's output is not
// held.
TEST_F(VirtualLineTest, WithoutDriverFlowXonXoffAreOrdinaryData) {
  configure(9600, 8, PortParity::None, 1);
  open_both();
  line.b().WriteAnsiString(QByteArray("\x13\x11", 2));
  clock.advance(10);
  EXPECT_EQ(ra.data, QByteArray("\x13\x11", 2));
  EXPECT_FALSE(line.a().output_held());
}

// SetXOff holds A's own output before anything is written; all six characters stay queued until
// SetXOn.
TEST_F(VirtualLineTest, SetXOffHoldsAndSetXOnResumesOutput) {
  configure(9600, 8, PortParity::None, 1);
  open_both();
  line.a().SetXOff();
  line.a().WriteAnsiString(QByteArrayLiteral("%O1234"));
  clock.advance(100);
  EXPECT_TRUE(rb.data.isEmpty());
  EXPECT_EQ(line.a().outputWaiting(), 6);
  line.a().SetXOn();
  clock.advance(100);
  EXPECT_EQ(rb.data, QByteArrayLiteral("%O1234"));
}

// B's CTS follows A's RTS and B's DSR follows A's DTR. The state changes at once, but the CTS
// event comes on the next clock advance.
TEST_F(VirtualLineTest, ModemLinesCrossOverAndReportCtsChangesAfterTheCall) {
  open_both();
  EXPECT_FALSE(line.b().CTS());
  EXPECT_FALSE(line.b().DSR());
  line.a().SetRTS();
  line.a().SetDTR();
  EXPECT_TRUE(rb.cts.empty()) << "events never arrive from inside the call";
  EXPECT_TRUE(line.b().CTS());
  EXPECT_TRUE(line.b().DSR());
  clock.advance(0);
  EXPECT_EQ(rb.cts, std::vector<bool>{true});
  line.a().ClearRTS();
  line.a().SetRTS();  // changes that cancel out before delivery are not reported
  line.a().ClearRTS();
  clock.advance(0);
  EXPECT_EQ(rb.cts, (std::vector<bool>{true, false}));
  line.a().SetRTS();
  line.a().Close();  // a closed side drops its lines
  clock.advance(0);
  EXPECT_FALSE(line.b().CTS());
  EXPECT_FALSE(line.b().DSR());
}

// Under OutputCtsFlow, A sends only while its CTS, which is B's RTS, is high; B's RTS starts low.
TEST_F(VirtualLineTest, OutputCtsFlowWaitsForTheOtherSidesRts) {
  configure(9600, 8, PortParity::None, 1);
  open_both();
  set_flow(line.a(), {DtrControl::Disable, RtsControl::Handshake, XOnXOffMode::Disable}, true);
  line.a().WriteAnsiString(QByteArrayLiteral("O100"));
  clock.advance(50);
  EXPECT_TRUE(rb.data.isEmpty()) << "CTS low: the driver holds the output";
  line.b().SetRTS();
  clock.advance(50);
  EXPECT_EQ(rb.data, QByteArrayLiteral("O100"));
  EXPECT_EQ(ra.cts, std::vector<bool>{true});
}

// B uses RTS handshake with a 400-byte input buffer and does not read, so it drops RTS before the
// buffer is full. A, under CTS flow, then stops without an overrun, leaving between 300 and 400
// bytes waiting.
TEST_F(VirtualLineTest, RtsHandshakeDropsWhenTheReceiverStopsReading) {
  configure(115200, 8, PortParity::None, 1);
  open_both();
  PortSettings sb = line.b().Settings();
  sb.Flow.RTS = RtsControl::Handshake;
  sb.InputBufferSize = 400;
  line.b().ApplySettings(sb);
  set_flow(line.a(), {DtrControl::Disable, RtsControl::Handshake, XOnXOffMode::Disable}, true);
  rb.read_on_event = false;
  line.a().WriteAnsiString(QByteArray(1000, 'X'));
  clock.advance(500);
  EXPECT_TRUE(rb.errors.empty()) << "flow control must prevent an overrun";
  EXPECT_GE(line.b().InputWaiting(), 300);
  EXPECT_LT(line.b().InputWaiting(), 400);
  EXPECT_FALSE(line.a().CTS());
  QByteArray got = line.b().ReadBytes();  // reading raises RTS again
  while (clock.run_until([&] { return line.b().InputWaiting() > 0; }, 200)) got += line.b().ReadBytes();
  EXPECT_EQ(got, QByteArray(1000, 'X'));
}

// A 100 ms break reaches B as one event when it ends, after exactly 100 ms, and is not reported to
// A.
TEST_F(VirtualLineTest, BreakReachesTheOtherSideAsAnEvent) {
  open_both();
  line.a().send_break(100);
  clock.advance(99);
  EXPECT_EQ(rb.breaks, 0);
  clock.advance(1);
  EXPECT_EQ(rb.breaks, 1);
  EXPECT_EQ(ra.breaks, 0);
}

// DeviceLost is reported on the next advance, not from inside unplug(). The port is then inactive,
// refuses writes, and fails to reopen with an error text until set_open_failure with an empty
// value clears the failure.
TEST_F(VirtualLineTest, UnpluggedDeviceReportsDeviceLostAndRefusesToOpen) {
  open_both();
  line.a().WriteAnsiString(QByteArrayLiteral("G0"));
  line.a().unplug();
  EXPECT_TRUE(ra.errors.empty());
  clock.advance(0);
  ASSERT_EQ(ra.errors.size(), 1u);
  EXPECT_EQ(ra.errors[0], PortErrorKind::DeviceLost);
  EXPECT_FALSE(line.a().Active());
  EXPECT_FALSE(line.a().WriteByte('X'));
  EXPECT_FALSE(line.a().Open());
  EXPECT_FALSE(line.a().LastError().isEmpty());
  line.a().set_open_failure({});
  EXPECT_TRUE(line.a().Open());
}

// A sends at 9600 but B reads at 4800, so three characters still arrive, garbled, with a framing
// error.
TEST_F(VirtualLineTest, MismatchedSettingsGarbleAndReportFraming) {
  configure(9600, 8, PortParity::None, 1);
  PortSettings s = line.b().Settings();
  s.BaudRate = 4800;
  line.b().ApplySettings(s);
  open_both();
  line.a().WriteAnsiString(QByteArrayLiteral("ABC"));
  clock.advance(50);
  EXPECT_EQ(rb.data.size(), 3);
  EXPECT_NE(rb.data, QByteArrayLiteral("ABC"));
  ASSERT_FALSE(rb.errors.empty());
  EXPECT_EQ(rb.errors[0], PortErrorKind::Framing);
}

// The 17th byte exceeds the 16-byte queue. The write is counted as an overfill, yet B still
// receives all 17 bytes.
TEST_F(VirtualLineTest, WritingIntoAFullOutputQueueIsCountedButNothingIsLost) {
  configure(9600, 8, PortParity::None, 1);
  PortSettings s = line.a().Settings();
  s.OutputBufferSize = 16;
  line.a().ApplySettings(s);
  open_both();
  line.a().WriteAnsiString(QByteArray(16, 'A'));
  EXPECT_EQ(line.a().overfill_count(), 0);
  line.a().WriteByte('B');
  EXPECT_EQ(line.a().overfill_count(), 1);
  clock.advance(100);
  EXPECT_EQ(rb.data, QByteArray(16, 'A') + 'B');
}

// B leaves its bytes unread. PurgeInput empties them, and PurgeOutput drops A's queue except the
// character already being sent, so at most one more byte reaches B.
TEST_F(VirtualLineTest, PurgeDropsQueuedOutputAndUnreadInput) {
  configure(9600, 8, PortParity::None, 1);
  open_both();
  rb.read_on_event = false;
  line.a().WriteAnsiString(QByteArray(50, 'Z'));
  clock.advance(10);
  EXPECT_GT(line.b().InputWaiting(), 0);
  line.b().PurgeInput();
  EXPECT_EQ(line.b().InputWaiting(), 0);
  line.a().PurgeOutput();
  EXPECT_LE(line.a().outputWaiting(), 1) << "the character on the line still completes";
  clock.advance(10);
  EXPECT_LE(line.b().InputWaiting(), 1);
}

}  // namespace
}  // namespace lathmere
