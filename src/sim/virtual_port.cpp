/*
 * Models the two-ended serial line behind VirtualPort. VirtualLine::Impl holds one Side record per
 * end, and all timing runs through single-shot timers that it tracks for cancellation. A write
 * queues bytes in the sender's out deque; kick takes the front byte and schedules finish_char,
 * which hands it to arrive on the other side and kicks again. arrive applies the framing, 7-bit,
 * XON/XOFF and overrun rules before buffering, then schedules one receive event covering all bytes
 * that arrive before it runs. Modem levels are computed on demand from both Sides, and CTS changes
 * reach listeners through modem_changed.
 */
#include "sim/virtual_port.h"

#include "ports/timer_service.h"

#include <QStringLiteral>
#include <cmath>
#include <deque>
#include <set>

namespace lathmere {

struct VirtualLine::Side {
  std::unique_ptr<VirtualPort> port;
  bool open = false;
  bool dtr = false;
  bool rts = false;
  bool held_by_xoff = false;   // a received XOFF (driver XON/XOFF on output) or SetXOff
  // Bytes still to be sent, not counting the character in flight.
  std::deque<std::uint8_t> out;
  // Together with flight_byte: the character being transmitted, already removed from out.
  bool in_flight = false;
  std::uint8_t flight_byte = 0;
  // Nonzero while a finish_char is scheduled; kick checks it so only one character is on the wire
  // per side.
  TimerId tx_timer = 0;
  // Start of the current unbroken burst and the count of characters finished in it. Completion
  // times are measured from here, so per-character rounding does not add up over a burst.
  bool epoch_valid = false;
  std::int64_t epoch_ms = 0;
  std::int64_t sent_since_epoch = 0;
  QByteArray in;
  // Set while a receive event is posted; arrivals before it runs add to the same event, which
  // reports the full buffer size.
  bool rx_event_pending = false;
  bool cts_reported = true;     // last CTS value given to the listener
  // Lets several CTS changes within one call share a single posted check.
  bool cts_event_pending = false;
  int overfill = 0;
  bool cts_closely = false;
  QString open_failure;
  PortDeviceInfo info;
  std::int64_t bytes_sent = 0;
  std::int64_t bytes_received = 0;
};

struct VirtualLine::Impl {
  Clock& clock;
  TimerService& timers;
  // Index 0 is side a and 1 is side b; every 1 - s expression relies on exactly two sides.
  Side sides[2];
  // Ids of timers still due, so the line's destructor can cancel every callback that captures this
  // Impl.
  std::set<TimerId> pending;
  Impl(Clock& c, TimerService& t) : clock(c), timers(t) {}

  Side& other(int s) { return sides[1 - s]; }

  // Runs fn later on the owning thread; forgotten when the line goes away.
  TimerId post(std::int64_t delay, std::function<void()> fn) {
    // The id is known only after single_shot returns, so the callback reads it through the shared
    // holder to remove itself from pending when it fires.
    auto holder = std::make_shared<TimerId>(0);
    const TimerId id = timers.single_shot(delay, [this, holder, fn = std::move(fn)]() {
      pending.erase(*holder);
      fn();
    });
    *holder = id;
    pending.insert(id);
    return id;
  }
  void unpost(TimerId& id) {
    // Zero is the no-timer marker; unposting it does nothing, and a cancelled id is reset to zero.
    if (id == 0) return;
    timers.cancel(id);
    pending.erase(id);
    id = 0;
  }

  // RTS as the other side sees it (its CTS): low while closed; under RTS handshake the
  // driver raises it while the input buffer has room.
  bool rts_out(int s) const {
    const Side& me = sides[s];
    if (!me.open) return false;
    const PortSettings& st = me.port->Settings();
    if (st.Flow.RTS == RtsControl::Handshake)
      return me.in.size() < (st.InputBufferSize * 3) / 4;
    return me.rts;
  }
  bool dtr_out(int s) const { return sides[s].open && sides[s].dtr; }
  // This side's CTS is the other side's RTS output.
  bool cts_in(int s) const { return rts_out(1 - s); }

  bool held(int s) const {
    const Side& me = sides[s];
    if (me.held_by_xoff) return true;
    // Output stops for an XOFF hold, or when output CTS flow is on and CTS is low.
    return me.port->Settings().OutputCtsFlow && !cts_in(s);
  }

  // Tells side s's listener about a CTS change, after the current call returns. Changes
  // that undo each other before delivery are not reported.
  void modem_changed(int s) {
    Side& me = sides[s];
    if (!me.open) return;
    if (!me.cts_event_pending) {
      me.cts_event_pending = true;
      post(0, [this, s]() {
        Side& m = sides[s];
        m.cts_event_pending = false;
        if (!m.open) return;
        const bool cts = cts_in(s);
        if (cts == m.cts_reported) return;
        m.cts_reported = cts;
        m.port->emit_cts(cts);
      });
    }
    // A CTS change may release or stop this side's output, so sending is re-checked at once.
    kick(s);
  }

  void kick(int s) {
    Side& me = sides[s];
    // Does nothing while closed or while a character is already scheduled.
    if (!me.open || me.tx_timer != 0) return;
    if (me.out.empty() || held(s)) {
      // An empty queue or a hold ends the burst, so the next send starts a fresh epoch at the
      // current time.
      me.epoch_valid = false;
      return;
    }
    const std::int64_t now = clock.now_ms();
    if (!me.epoch_valid) {
      me.epoch_valid = true;
      me.epoch_ms = now;
      me.sent_since_epoch = 0;
    }
    me.flight_byte = me.out.front();
    me.out.pop_front();
    me.in_flight = true;
    const PortSettings& st = me.port->Settings();
    const std::int64_t bits = bits_per_character(st);
    const std::int64_t baud = std::max(1, st.BaudRate);
    const std::int64_t n = me.sent_since_epoch + 1;
    // Character n of the burst ends at epoch plus ceil(n * bits * 1000 / baud) ms. Example: at 10
    // bits and 9600 baud, n = 1 ends at 2 ms (10000 / 9600 rounded up) and n = 10 at 11 ms, not 10
    // × 2.
    const std::int64_t done_at = me.epoch_ms + (n * bits * 1000 + baud - 1) / baud;
    // A completion time already past is scheduled with zero delay.
    me.tx_timer = post(std::max<std::int64_t>(0, done_at - now), [this, s]() { finish_char(s); });
  }

  void finish_char(int s) {
    Side& me = sides[s];
    // Cleared before kick so the next character can be scheduled.
    me.tx_timer = 0;
    if (!me.in_flight) return;
    me.in_flight = false;
    ++me.sent_since_epoch;
    ++me.bytes_sent;
    // Passes the sender's settings so arrive can compare framing.
    arrive(1 - s, me.flight_byte, me.port->Settings());
    kick(s);
  }

  static bool same_framing(const PortSettings& a, const PortSettings& b) {
    // Stop bits are not compared, so only a baud, data-bits or parity mismatch garbles a
    // character.
    return a.BaudRate == b.BaudRate && a.DataBits == b.DataBits && a.Parity == b.Parity;
  }

  void arrive(int r, std::uint8_t byte, const PortSettings& sender) {
    Side& me = sides[r];
    if (!me.open) return;
    const PortSettings& st = me.port->Settings();
    if (!same_framing(st, sender)) {
      // The receiver samples the wrong bits: a garbled character and a framing error.
      byte = static_cast<std::uint8_t>(byte ^ 0x5A);
      // The error is reported after the current call, and the garbled byte still goes through the
      // rules below.
      post(0, [this, r]() {
        if (sides[r].open)
          sides[r].port->emit_error(PortErrorKind::Framing,
                                    QStringLiteral("Framing error on %1").arg(sides[r].port->DeviceName()));
      });
    }
    // With 7 data bits only the low 7 bits survive, e.g. 0xC1 becomes 0x41.
    if (st.DataBits == 7) byte &= 0x7F;
    // With XON/XOFF on output, 17 (XON) and 19 (XOFF) are consumed as flow control and never
    // buffered; they release or hold this receiving side's own output.
    if (xonxoff_output(st.Flow.XOnXOff) && (byte == 17 || byte == 19)) {
      me.held_by_xoff = (byte == 19);
      kick(r);
      return;
    }
    // A full buffer drops the byte and posts an Overrun error.
    if (me.in.size() >= st.InputBufferSize) {
      post(0, [this, r]() {
        if (sides[r].open)
          sides[r].port->emit_error(PortErrorKind::Overrun,
                                    QStringLiteral("Input buffer overrun on %1").arg(sides[r].port->DeviceName()));
      });
      return;
    }
    // Under RTS handshake the buffer fill sets RTS, so crossing the threshold reports a CTS change
    // to the sender.
    const bool rts_before = rts_out(r);
    me.in.append(static_cast<char>(byte));
    ++me.bytes_received;
    if (rts_before != rts_out(r)) modem_changed(1 - r);
    if (!me.rx_event_pending) {
      me.rx_event_pending = true;
      post(0, [this, r]() {
        Side& m = sides[r];
        m.rx_event_pending = false;
        if (m.open && !m.in.isEmpty()) m.port->emit_rx(static_cast<int>(m.in.size()));
      });
    }
  }

  void close_side(int s) {
    Side& me = sides[s];
    // Drops queued and buffered bytes, the character in flight and any XOFF hold; the other side
    // is told, since its CTS follows this side's RTS, which is low while closed.
    if (!me.open) return;
    me.open = false;
    unpost(me.tx_timer);
    me.in_flight = false;
    me.out.clear();
    me.in.clear();
    me.held_by_xoff = false;
    me.epoch_valid = false;
    modem_changed(1 - s);
  }
};

double VirtualLine::character_time_ms(const PortSettings& s) {
  // Fractional form of kick's timing: 10 bits at 9600 baud is about 1.04 ms. A baud of zero or
  // below counts as 1.
  return bits_per_character(s) * 1000.0 / std::max(1, s.BaudRate);
}

VirtualLine::VirtualLine(Clock& clock, TimerService& timers)
    : d_(std::make_unique<Impl>(clock, timers)) {
  for (int s = 0; s < 2; ++s) {
    // Created with new because the VirtualPort constructor is private and only VirtualLine is a
    // friend.
    d_->sides[s].port.reset(new VirtualPort(this, s));
    PortSettings st;
    st.DeviceName = s == 0 ? QStringLiteral("virtual-a") : QStringLiteral("virtual-b");
    d_->sides[s].port->set_stored_settings(st);
  }
}

VirtualLine::~VirtualLine() {
  // Cancels every timer still due, since their callbacks capture the Impl that is about to be
  // freed.
  for (TimerId id : d_->pending) d_->timers.cancel(id);
  d_->pending.clear();
}

VirtualPort& VirtualLine::a() { return *d_->sides[0].port; }
VirtualPort& VirtualLine::b() { return *d_->sides[1].port; }

// ---- VirtualPort ----

VirtualPort::VirtualPort(VirtualLine* line, int side) : line_(line), side_(side) {}
VirtualPort::~VirtualPort() = default;

// SIDE is the calling port's own Side record and LINE the shared Impl.
#define SIDE (line_->d_->sides[side_])
#define LINE (*line_->d_)

bool VirtualPort::ApplySettings(const PortSettings& s) {
  // Settings are always stored and true returned. On an open side, a framing change made between
  // characters restarts the timing epoch. Both sides' CTS and this side's output are then
  // re-checked, since flow settings may have changed.
  const bool framing_changed = s.BaudRate != Settings().BaudRate ||
                               s.DataBits != Settings().DataBits ||
                               s.Parity != Settings().Parity || s.StopBits != Settings().StopBits;
  set_stored_settings(s);
  if (!SIDE.open) return true;
  if (framing_changed && !SIDE.in_flight) SIDE.epoch_valid = false;
  // DtrControl::Enable raises DTR; any other mode leaves the current level.
  if (s.Flow.DTR == DtrControl::Enable) SIDE.dtr = true;
  LINE.modem_changed(1 - side_);
  LINE.modem_changed(side_);
  LINE.kick(side_);
  return true;
}

bool VirtualPort::Open() {
  // Opening an open side returns true and changes nothing.
  if (SIDE.open) return true;
  if (!SIDE.open_failure.isEmpty()) {
    set_last_error(SIDE.open_failure);
    return false;
  }
  set_last_error({});
  SIDE.open = true;
  // DTR follows its setting and RTS starts low. cts_reported starts at the current CTS, so the
  // first event reports a real change.
  SIDE.dtr = Settings().Flow.DTR == DtrControl::Enable;
  SIDE.rts = false;
  SIDE.held_by_xoff = false;
  SIDE.cts_reported = LINE.cts_in(side_);
  // Opening can raise this side's RTS (at once under handshake), which is the other side's CTS.
  LINE.modem_changed(1 - side_);
  return true;
}

void VirtualPort::Close() { LINE.close_side(side_); }
bool VirtualPort::Active() const { return SIDE.open; }

void VirtualPort::PurgeInput() {
  // Emptying the input can raise handshake RTS, reported to the other side as CTS.
  const bool before = LINE.rts_out(side_);
  SIDE.in.clear();
  if (before != LINE.rts_out(side_)) LINE.modem_changed(1 - side_);
}
// Only queued bytes go; the character in flight still completes.
void VirtualPort::PurgeOutput() { SIDE.out.clear(); }

// DTR is never announced as an event; the other side reads it on demand as DSR.
void VirtualPort::SetDTR() { if (SIDE.open) SIDE.dtr = true; }
void VirtualPort::ClearDTR() { if (SIDE.open) SIDE.dtr = false; }
void VirtualPort::SetRTS() {
  if (!SIDE.open) return;
  SIDE.rts = true;
  LINE.modem_changed(1 - side_);
}
void VirtualPort::ClearRTS() {
  if (!SIDE.open) return;
  SIDE.rts = false;
  LINE.modem_changed(1 - side_);
}
void VirtualPort::SetXOn() {
  if (!SIDE.open) return;
  // Releases an XOFF hold and restarts sending. SetXOff only sets the hold, which kick checks
  // before the next character, so the character in flight still arrives.
  SIDE.held_by_xoff = false;
  LINE.kick(side_);
}
void VirtualPort::SetXOff() {
  if (!SIDE.open) return;
  SIDE.held_by_xoff = true;
}

bool VirtualPort::WriteByte(std::uint8_t b) { return WriteAnsiString(QByteArray(1, static_cast<char>(b))); }

bool VirtualPort::WriteAnsiString(const QByteArray& bytes) {
  if (!SIDE.open) return false;
  // A write counts as overfill when the queue plus the in-flight character already reach
  // OutputBufferSize; an empty write never counts.
  if (outputWaiting() >= Settings().OutputBufferSize && !bytes.isEmpty()) ++SIDE.overfill;
  for (char c : bytes) SIDE.out.push_back(static_cast<std::uint8_t>(c));
  LINE.kick(side_);
  return true;
}

QByteArray VirtualPort::ReadBytes() {
  const bool before = LINE.rts_out(side_);
  QByteArray r;
  // Swapping leaves the input empty; any RTS rise this causes is then reported.
  r.swap(SIDE.in);
  if (before != LINE.rts_out(side_)) LINE.modem_changed(1 - side_);
  return r;
}

int VirtualPort::InputWaiting() const { return static_cast<int>(SIDE.in.size()); }
bool VirtualPort::CTS() const { return LINE.cts_in(side_); }
int VirtualPort::outputWaiting() const {
  // The character on the wire still counts as waiting.
  return static_cast<int>(SIDE.out.size()) + (SIDE.in_flight ? 1 : 0);
}
PortDeviceInfo VirtualPort::DeviceInfo() const { return SIDE.info; }

bool VirtualPort::DTR() const { return LINE.dtr_out(side_); }
bool VirtualPort::RTS() const { return LINE.rts_out(side_); }
bool VirtualPort::DSR() const { return LINE.dtr_out(1 - side_); }
bool VirtualPort::output_held() const { return LINE.held(side_); }

void VirtualPort::send_break(std::int64_t duration_ms) {
  if (!SIDE.open) return;
  const int peer = 1 - side_;
  VirtualLine::Impl* impl = line_->d_.get();
  // Only the peer's break event is delayed by the duration; no bytes are affected, and a peer
  // closed by then gets nothing.
  impl->post(std::max<std::int64_t>(0, duration_ms), [impl, peer]() {
    auto& p = impl->sides[peer];
    if (p.open) p.port->emit_break();
  });
}

int VirtualPort::overfill_count() const { return SIDE.overfill; }
void VirtualPort::WatchCtsClosely(bool closely) { SIDE.cts_closely = closely; }
bool VirtualPort::watching_cts_closely() const { return SIDE.cts_closely; }
void VirtualPort::set_open_failure(const QString& text) { SIDE.open_failure = text; }

void VirtualPort::unplug() {
  // Set even on a closed side, so every later Open fails until set_open_failure clears it.
  SIDE.open_failure = QStringLiteral("%1: device not present").arg(DeviceName());
  if (!SIDE.open) return;
  LINE.close_side(side_);
  VirtualLine::Impl* impl = line_->d_.get();
  const int s = side_;
  const QString msg = QStringLiteral("%1 was disconnected").arg(DeviceName());
  // Posted after the side has closed, so the DeviceLost error reaches the port after its Active
  // already reads false.
  impl->post(0, [impl, s, msg]() { impl->sides[s].port->emit_error(PortErrorKind::DeviceLost, msg); });
}

void VirtualPort::set_device_info(const PortDeviceInfo& info) { SIDE.info = info; }
std::int64_t VirtualPort::bytes_sent() const { return SIDE.bytes_sent; }
std::int64_t VirtualPort::bytes_received() const { return SIDE.bytes_received; }

#undef SIDE
#undef LINE

}  // namespace lathmere
