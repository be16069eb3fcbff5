/*
 * Connects to a network device server and presents it as a Port: raw TCP passes bytes through as
 * they are, while RFC 2217 mode wraps data in Telnet escaping and negotiates COM-PORT-OPTION. Open
 * resets all per-connection state in Impl, connects synchronously and routes readyRead,
 * disconnected and errorOccurred into Impl through the ctx object, so disconnecting ctx detaches
 * every handler at once. Incoming bytes pass on_ready_read, where the rfc2217 Parser separates
 * data from option and COM-PORT events that handle turns into CTS changes, breaks, errors and the
 * server's settings report. Data collects in `in` until ReadBytes takes it, and outgoing data goes
 * through send_data, which holds it while XOFF is in effect.
 */
#include "ports/port_network.h"

#include "ports/port_rfc2217.h"

#include <QTcpSocket>
#include <QTimer>

namespace lathmere {

using namespace rfc2217;

struct NetworkSerialPort::Impl {
  NetworkSerialPort* owner;
  QString host;
  quint16 tcp_port;
  bool rfc;
  int connect_timeout = 3000;
  // Context object for every socket connection and every post timer; sock->disconnect(&ctx)
  // detaches them together, and destroying it with Impl drops posted calls that have not run yet.
  QObject ctx;
  std::unique_ptr<QTcpSocket> sock;
  Parser parser;
  QByteArray in;
  QByteArray held_out;       // held by SetXOff or a received XOFF (raw TCP driver emulation)
  bool held = false;
  bool suspended = false;    // we asked the server to stop sending (our input is full)
  // Starts true and changes only on a NotifyModemState from the server, so raw TCP always reads
  // CTS as on.
  bool cts = true;
  bool com_port_ok = false;
  // server_binary: the server sent WILL BINARY; until then incoming CR NUL is folded into CR.
  // client_binary: cleared by the server's DONT BINARY, after which our outgoing CR gets a NUL
  // appended.
  bool server_binary = false;
  bool client_binary = true;
  NetworkSerialPort::ServerLineReport server;
  // Lines the program asked for, resent by send_all_settings once the server accepts
  // COM-PORT-OPTION.
  bool dtr = false, rts = false;

  // Runs fn on a later event-loop pass, so signals emitted from here never re-enter the caller
  // that is still inside a socket handler.
  template <typename F>
  void post(F fn) {
    QTimer::singleShot(0, &ctx, std::move(fn));
  }
  bool connected() const { return sock && sock->state() == QAbstractSocket::ConnectedState; }

  void send_raw(const QByteArray& b) {
    if (connected()) sock->write(b);
  }
  // Subnegotiations go out only after the server agreed to COM-PORT-OPTION; the latest
  // settings and lines are sent when it does.
  void send_control(std::uint8_t v) {
    if (rfc && com_port_ok) send_raw(com_port(kSetControl, v));
  }

  // Mask 0xFF asks for every modem-state change; the line-state mask asks only for break, framing,
  // parity and overrun. DTR counts as on when the settings enable it or SetDTR was called, and RTS
  // is not sent under RTS handshake, where the inbound hardware flow control set by send_settings
  // governs it.
  void send_all_settings() {
    send_raw(com_port(kSetModemStateMask, static_cast<std::uint8_t>(0xFF)));
    send_raw(com_port(kSetLineStateMask, static_cast<std::uint8_t>(kLineBreak | kLineFraming | kLineParity | kLineOverrun)));
    send_settings(owner->Settings());
    const bool dtr_on = owner->Settings().Flow.DTR == DtrControl::Enable || dtr;
    send_control(dtr_on ? kDtrOn : kDtrOff);
    if (owner->Settings().Flow.RTS != RtsControl::Handshake) send_control(rts ? kRtsOn : kRtsOff);
  }

  void send_settings(const PortSettings& s) {
    if (!rfc || !connected() || !com_port_ok) return;
    QByteArray b;
    // A baud rate below 1 goes out as 1.
    b += set_baud_rate(static_cast<std::uint32_t>(std::max(1, s.BaudRate)));
    b += com_port(kSetDataSize, static_cast<std::uint8_t>(s.DataBits));
    // RFC 2217 parity codes: 1 none, 2 odd, 3 even; every other parity goes out as none.
    b += com_port(kSetParity, static_cast<std::uint8_t>(s.Parity == PortParity::Odd ? 2 : s.Parity == PortParity::Even ? 3 : 1));
    // Two or more stop bits send 2, anything else 1.
    b += com_port(kSetStopSize, static_cast<std::uint8_t>(s.StopBits >= 2 ? 2 : 1));
    const bool hw = s.Flow.RTS == RtsControl::Handshake || s.OutputCtsFlow;
    // Outbound flow is hardware when RTS handshake or output CTS flow is set, else XON/XOFF when
    // it applies to output, else none; inbound flow is chosen separately in the next command, and
    // both travel in one write.
    b += com_port(kSetControl, hw ? kOutboundHardware : xonxoff_output(s.Flow.XOnXOff) ? kOutboundXonXoff : kOutboundNoFlow);
    b += com_port(kSetControl, s.Flow.RTS == RtsControl::Handshake ? kInboundHardware
                               : xonxoff_input(s.Flow.XOnXOff)    ? kInboundXonXoff
                                                                   : kInboundNoFlow);
    send_raw(b);
  }

  void on_ready_read() {
    const QByteArray raw = sock->readAll();
    QByteArray data;
    if (rfc) {
      // Until the server agrees to send binary, CR NUL on the wire stands for CR.
      Parser::Result r = parser.feed(raw, !server_binary);
      for (const Event& e : r.events) handle(e);
      data = r.data;
    } else {
      data = raw;
    }
    // Raw TCP has no server-side flow control: the port follows XON/XOFF itself.
    if (!rfc && xonxoff_output(owner->Settings().Flow.XOnXOff)) {
      QByteArray kept;
      for (char c : data) {
        // 19 is XOFF (DC3) and 17 is XON (DC1); both are removed from the data, and XON releases
        // any output held in held_out.
        if (c == 19) held = true;
        else if (c == 17) { held = false; flush_held(); }
        else kept.append(c);
      }
      data = kept;
    }
    if (data.isEmpty()) return;
    in += data;
    // Only RFC 2217 can stop the server: it is asked once, and ReadBytes or PurgeInput sends the
    // resume; raw TCP just keeps growing `in`.
    if (rfc && !suspended && in.size() > owner->Settings().InputBufferSize) {
      suspended = true;
      send_raw(com_port(kFlowControlSuspend, QByteArray()));
    }
    // Reports the whole buffered size, not just the bytes that arrived now.
    owner->emit_rx(static_cast<int>(in.size()));
  }

  void handle(const Event& e) {
    if (e.kind == Event::Option) {
      switch (e.code) {
        case kOptComPort:
          if (e.verb == kDO) {
            if (!com_port_ok) {
              com_port_ok = true;
              // Only the first DO sends the full settings; repeated DOs are ignored.
              send_all_settings();
            }
          } else if (e.verb == kDONT) {
            com_port_ok = false;
            owner->emit_error(PortErrorKind::Settings,
                              QStringLiteral("%1: the device server refuses RFC 2217 (COM-PORT-OPTION); "
                                             "the line settings stay as the server has them").arg(owner->DeviceName()));
          } else if (e.verb == kWILL) {
            send_raw(option(kDO, kOptComPort));  // no harm: some servers offer it themselves
          }
          break;
        case kOptBinary:
          if (e.verb == kWILL) server_binary = true;
          else if (e.verb == kWONT) server_binary = false;
          else if (e.verb == kDONT) client_binary = false;
          break;
        case kOptSuppressGoAhead:
          break;
        default:  // refuse everything else
          if (e.verb == kWILL) send_raw(option(kDONT, e.code));
          else if (e.verb == kDO) send_raw(option(kWONT, e.code));
          break;
      }
      return;
    }
    // Server answers carry the client command code plus 100, so 101 (the answer to 1) lands in the
    // same case as 1.
    const std::uint8_t code = e.code >= 100 ? e.code - 100 : e.code;
    // A missing payload reads as 0.
    const auto byte0 = e.payload.isEmpty() ? 0 : static_cast<std::uint8_t>(e.payload[0]);
    switch (code) {
      case kSetBaudRate:
        if (e.payload.size() >= 4) {
          // Four big-endian bytes, e.g. 00 00 25 80 gives 9600; shorter payloads leave the last
          // value.
          server.baud = (static_cast<std::uint8_t>(e.payload[0]) << 24) | (static_cast<std::uint8_t>(e.payload[1]) << 16) |
                        (static_cast<std::uint8_t>(e.payload[2]) << 8) | static_cast<std::uint8_t>(e.payload[3]);
        }
        break;
      case kSetDataSize:
        server.data_size = byte0;
        break;
      case kSetParity:
        server.parity = byte0;
        break;
      case kSetStopSize:
        server.stop_size = byte0;
        break;
      case kNotifyModemState: {
        const bool now = (byte0 & kModemCts) != 0;
        // emit_cts fires only on a change, not on every notification.
        if (now != cts) {
          cts = now;
          owner->emit_cts(cts);
        }
        break;
      }
      case kNotifyLineState:
        if (byte0 & kLineBreak) owner->emit_break();
        if (byte0 & (kLineFraming | kLineParity))
          owner->emit_error(PortErrorKind::Framing, QStringLiteral("%1: framing or parity error reported by the device server").arg(owner->DeviceName()));
        if (byte0 & kLineOverrun)
          owner->emit_error(PortErrorKind::Overrun, QStringLiteral("%1: overrun reported by the device server").arg(owner->DeviceName()));
        break;
      default:
        break;
    }
  }

  // Does nothing while held; held_out is copied and cleared before sending, so its bytes go out
  // exactly once.
  void flush_held() {
    if (held || held_out.isEmpty()) return;
    const QByteArray b = held_out;
    held_out.clear();
    send_data(b);
  }
  // Held bytes are queued unescaped and get escaped only when released, with the CR NUL rule in
  // effect at that moment.
  void send_data(const QByteArray& b) {
    if (held) {
      held_out += b;
      return;
    }
    send_raw(rfc ? escape(b, !client_binary) : b);
  }

  // Works at most once per socket: the first call releases sock, so the disconnected and
  // errorOccurred signals of one closing yield a single DeviceLost. The socket is deleted later
  // because lost runs inside one of its signals, and the error is posted so it is emitted after
  // that handler returns.
  void lost(const QString& why) {
    if (!sock) return;
    sock->disconnect(&ctx);
    QTcpSocket* s = sock.release();
    s->abort();
    s->deleteLater();
    in.clear();
    held_out.clear();
    const QString msg = QStringLiteral("%1: connection to the device server lost (%2)").arg(owner->DeviceName(), why);
    post([this, msg] { owner->emit_error(PortErrorKind::DeviceLost, msg); });
  }
};

NetworkSerialPort::NetworkSerialPort(const QString& device_name, const QString& host, quint16 tcp_port, bool rfc2217)
    : d_(std::make_unique<Impl>()) {
  d_->owner = this;
  d_->host = host;
  d_->tcp_port = tcp_port;
  d_->rfc = rfc2217;
  PortSettings s;
  s.DeviceName = device_name;
  set_stored_settings(s);
}

// Handlers are detached before abort, so the disconnected signal abort may raise cannot reach lost
// on a dying Impl.
NetworkSerialPort::~NetworkSerialPort() {
  if (d_->sock) {
    d_->sock->disconnect(&d_->ctx);
    d_->sock->abort();
  }
}

bool NetworkSerialPort::ApplySettings(const PortSettings& s) {
  set_stored_settings(s);
  d_->send_settings(s);
  return true;
}

// Blocks up to connect_timeout ms; an already connected port returns true and keeps its state.
bool NetworkSerialPort::Open() {
  if (d_->connected()) return true;
  d_->sock = std::make_unique<QTcpSocket>();
  d_->parser = Parser();
  d_->in.clear();
  d_->held_out.clear();
  d_->held = d_->suspended = false;
  d_->cts = true;
  d_->com_port_ok = false;
  d_->server_binary = false;
  d_->client_binary = true;
  d_->server = {};
  d_->sock->connectToHost(d_->host, d_->tcp_port);
  if (!d_->sock->waitForConnected(d_->connect_timeout)) {
    set_last_error(QStringLiteral("%1: cannot connect to %2:%3 (%4)")
                       .arg(DeviceName(), d_->host).arg(d_->tcp_port).arg(d_->sock->errorString()));
    d_->sock->abort();
    d_->sock.reset();
    return false;
  }
  d_->sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  // The readyRead connection can see no other socket, since each Open builds a fresh one.
  QObject::connect(d_->sock.get(), &QTcpSocket::readyRead, &d_->ctx, [this] { d_->on_ready_read(); });
  // A server that closes the connection is reported once and the same way, whether the
  // socket noticed it as an error or as the end of the connection.
  static const QString closed = QStringLiteral("closed by the server");
  QObject::connect(d_->sock.get(), &QTcpSocket::disconnected, &d_->ctx, [this] { d_->lost(closed); });
  QObject::connect(d_->sock.get(), &QTcpSocket::errorOccurred, &d_->ctx, [this](QAbstractSocket::SocketError e) {
    d_->lost(e == QAbstractSocket::RemoteHostClosedError || !d_->sock ? closed : d_->sock->errorString());
  });
  // Offers binary both ways, suppress go-ahead and WILL COM-PORT-OPTION; the server's DO reply
  // makes handle send all settings.
  if (d_->rfc) {
    QByteArray hello;
    hello += option(kWILL, kOptBinary);
    hello += option(kDO, kOptBinary);
    hello += option(kWILL, kOptSuppressGoAhead);
    hello += option(kDO, kOptSuppressGoAhead);
    hello += option(kWILL, kOptComPort);
    d_->send_raw(hello);
    // DTR tracking starts from the settings, RTS from off.
    d_->dtr = Settings().Flow.DTR == DtrControl::Enable;
    d_->rts = false;
  }
  set_last_error({});
  return true;
}

// Handlers are detached first, so closing reports no DeviceLost. Pending writes are flushed, then
// the socket is deleted once it disconnects, or aborted after 2000 ms if it has not. held and
// suspended stay as they are until the next Open resets them.
void NetworkSerialPort::Close() {
  if (!d_->sock) return;
  d_->sock->disconnect(&d_->ctx);
  d_->sock->flush();
  d_->sock->disconnectFromHost();
  QTcpSocket* s = d_->sock.release();
  QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
  if (s->state() == QAbstractSocket::UnconnectedState) s->deleteLater();
  else QTimer::singleShot(2000, s, [s] { s->abort(); s->deleteLater(); });
  d_->in.clear();
  d_->held_out.clear();
}

bool NetworkSerialPort::Active() const { return d_->connected(); }

void NetworkSerialPort::PurgeInput() {
  d_->in.clear();
  // PURGE-DATA 1 asks the server to clear its receive buffer; 2 in PurgeOutput clears its transmit
  // buffer.
  if (d_->rfc) d_->send_raw(com_port(kPurgeData, static_cast<std::uint8_t>(1)));
  // Emptying `in` removes the reason for the suspend, so the server may send again.
  if (d_->suspended) {
    d_->suspended = false;
    d_->send_raw(com_port(kFlowControlResume, QByteArray()));
  }
}

void NetworkSerialPort::PurgeOutput() {
  d_->held_out.clear();
  if (d_->rfc) d_->send_raw(com_port(kPurgeData, static_cast<std::uint8_t>(2)));
}

void NetworkSerialPort::SetDTR() {
  d_->dtr = true;
  d_->send_control(kDtrOn);
}
void NetworkSerialPort::ClearDTR() {
  d_->dtr = false;
  d_->send_control(kDtrOff);
}
void NetworkSerialPort::SetRTS() {
  d_->rts = true;
  d_->send_control(kRtsOn);
}
void NetworkSerialPort::ClearRTS() {
  d_->rts = false;
  d_->send_control(kRtsOff);
}

// XON/XOFF is emulated locally by holding output; nothing goes to the server. It shares the held
// flag with received XON/XOFF, so either side can release what the other held.
void NetworkSerialPort::SetXOn() {
  d_->held = false;
  d_->flush_held();
}
void NetworkSerialPort::SetXOff() { d_->held = true; }

bool NetworkSerialPort::WriteByte(std::uint8_t b) { return WriteAnsiString(QByteArray(1, static_cast<char>(b))); }

// False only when not connected; bytes held by XOFF still count as written.
bool NetworkSerialPort::WriteAnsiString(const QByteArray& bytes) {
  if (!d_->connected()) return false;
  d_->send_data(bytes);
  return true;
}

QByteArray NetworkSerialPort::ReadBytes() {
  QByteArray r;
  // The swap hands over the buffer and leaves `in` empty.
  r.swap(d_->in);
  if (d_->suspended) {
    d_->suspended = false;
    d_->send_raw(com_port(kFlowControlResume, QByteArray()));
  }
  return r;
}

int NetworkSerialPort::InputWaiting() const { return static_cast<int>(d_->in.size()); }
bool NetworkSerialPort::CTS() const { return d_->cts; }
int NetworkSerialPort::outputWaiting() const {
  // Counts held bytes plus what the socket has not yet written; bytes already accepted by the
  // server are not included.
  return static_cast<int>(d_->held_out.size() + (d_->sock ? d_->sock->bytesToWrite() : 0));
}

PortDeviceInfo NetworkSerialPort::DeviceInfo() const {
  PortDeviceInfo i;
  i.Description = d_->rfc ? QStringLiteral("RFC 2217 device server %1:%2").arg(d_->host).arg(d_->tcp_port)
                          : QStringLiteral("TCP device server %1:%2").arg(d_->host).arg(d_->tcp_port);
  return i;
}

void NetworkSerialPort::set_connect_timeout(int ms) { d_->connect_timeout = ms; }
bool NetworkSerialPort::com_port_accepted() const { return d_->com_port_ok; }
NetworkSerialPort::ServerLineReport NetworkSerialPort::server_report() const { return d_->server; }

}  // namespace lathmere
