#include "ports/port_local.h"

#include "ports/port_check.h"
#include "ports/port_list.h"
#include "ports/port_parmrk.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace lathmere {

struct LocalSerialPort::Impl {
  LocalSerialPort* owner;
  QObject ctx;  // lives on the port's thread; queued events use it
  QSerialPort serial;
  QTimer modem_poll;
  QByteArray in;
  ParmrkDecoder decoder;
  bool modem_ok = false;
  // A pseudo-terminal never reports queued output (TIOCOUTQ reads 0 whatever waits), so
  // it is not asked; its pace comes from the engine's line model.
  bool pseudo_terminal = false;
  // The requested line format last reported as not settable on a pseudo-terminal.
  QString pty_format_noted;
  bool cts_closely = false;  // a send waits for CTS or runs (WatchCtsClosely)
  bool last_cts = true;
  bool closing = false;

  explicit Impl(LocalSerialPort* o) : owner(o) {
    QObject::connect(&modem_poll, &QTimer::timeout, &ctx, [this] { poll_modem(); });
    QObject::connect(&serial, &QSerialPort::readyRead, &ctx, [this] { on_ready_read(); });
    QObject::connect(&serial, &QSerialPort::errorOccurred, &ctx,
                     [this](QSerialPort::SerialPortError e) { on_error(e); });
  }

  int fd() const { return serial.isOpen() ? static_cast<int>(serial.handle()) : -1; }

  // Runs fn from the event loop, never inside the current call.
  template <typename F>
  void post(F fn) {
    QTimer::singleShot(0, &ctx, std::move(fn));
  }

  void on_ready_read() {
    const QByteArray raw = serial.readAll();
    if (raw.isEmpty()) return;
    ParmrkDecoder::Result r = decoder.feed(raw);
    in += r.data;
    for (int i = 0; i < r.breaks; ++i) owner->emit_break();
    if (r.bad_chars > 0)
      owner->emit_error(PortErrorKind::Framing,
                        QStringLiteral("%1: %2 character(s) received with a framing or parity error")
                            .arg(owner->DeviceName())
                            .arg(r.bad_chars));
    if (!in.isEmpty() && serial.isOpen()) owner->emit_rx(static_cast<int>(in.size()));
  }

  void on_error(QSerialPort::SerialPortError e) {
    if (e == QSerialPort::NoError || !serial.isOpen() || closing) return;
    switch (e) {
      case QSerialPort::ResourceError: {
        // Qt also reports a full driver buffer (EAGAIN) this way: only a hang-up means
        // the device is gone; otherwise the bytes stay queued and go out later.
        serial.clearError();
        if (hung_up()) device_lost();
        break;
      }
      case QSerialPort::ReadError:
      case QSerialPort::WriteError: {
        // errno is long gone by now (the modem-line checks run in between): judge by the
        // terminal itself. A hang-up is a lost device; a busy driver keeps the bytes.
        const QString why = serial.errorString();
        serial.clearError();
        if (hung_up()) {
          device_lost();
          break;
        }
        if (why == QString::fromLocal8Bit(std::strerror(EAGAIN)) || why == QString::fromLocal8Bit(std::strerror(EINTR)))
          break;
        const QString msg = QStringLiteral("%1: %2").arg(owner->DeviceName(), why);
        post([this, msg] { owner->emit_error(PortErrorKind::Io, msg); });
        break;
      }
      default:
        serial.clearError();
        break;
    }
  }

  bool hung_up() const {
    if (fd() < 0) return true;
    pollfd p{fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
  }

  // Stops the notifiers now and tells the listener from the event loop. One text for the
  // one event, whichever call noticed the hang-up (a read, a write, the modem-line check).
  void device_lost() {
    const QString msg = QStringLiteral("%1 is no longer available (the device hung up)").arg(owner->DeviceName());
    modem_poll.stop();
    closing = true;
    serial.close();
    closing = false;
    in.clear();
    decoder.reset();
    post([this, msg] { owner->emit_error(PortErrorKind::DeviceLost, msg); });
  }

  // The modem lines are watched closely (every 10 ms) only under RTS/CTS handshake while a
  // send waits for CTS or runs, where a CTS change starts or holds it; otherwise the check
  // only notices a device that hung up and keeps the lamp current, and a coarse 500 ms is
  // enough: an idle port costs next to nothing.
  void set_modem_poll_rate(const PortSettings& s) {
    const bool watch_cts = cts_closely && (s.OutputCtsFlow || s.Flow.RTS == RtsControl::Handshake);
    modem_poll.setInterval(watch_cts ? 10 : 500);
    modem_poll.setTimerType(watch_cts ? Qt::PreciseTimer : Qt::CoarseTimer);
  }

  void poll_modem() {
    if (fd() < 0) return;
    // A device that went away (adapter unplugged, the other end of a pseudo-terminal
    // closed) hangs up the terminal.
    if (hung_up()) {
      // Take what arrived before the hang-up first.
      on_ready_read();
      if (serial.isOpen()) device_lost();
      return;
    }
    if (!modem_ok) return;
    int bits = 0;
    if (::ioctl(fd(), TIOCMGET, &bits) != 0) return;
    const bool cts = (bits & TIOCM_CTS) != 0;
    if (cts != last_cts) {
      last_cts = cts;
      owner->emit_cts(cts);
    }
  }

  void set_modem_bit(int bit, bool on) {
    if (!modem_ok || fd() < 0) return;
    ::ioctl(fd(), on ? TIOCMBIS : TIOCMBIC, &bit);
  }

  // Applies the settings to the open device. Returns an empty text or the reason.
  // A pseudo-terminal carries bytes, not a line format: the data bits, parity and stop
  // bits its kernel will not set are reported once as a note, and the port stays usable.
  QString apply(const PortSettings& s) {
    QStringList refused;
    QStringList format_unset;
    QStringList& format_refused = pseudo_terminal ? format_unset : refused;
    if (s.BaudRate <= 0 || !serial.setBaudRate(s.BaudRate)) refused << QStringLiteral("baud rate %1").arg(s.BaudRate);
    serial.clearError();
    QSerialPort::DataBits db = s.DataBits == 7 ? QSerialPort::Data7 : s.DataBits == 6 ? QSerialPort::Data6
                               : s.DataBits == 5 ? QSerialPort::Data5 : QSerialPort::Data8;
    if (!serial.setDataBits(db)) format_refused << QStringLiteral("%1 data bits").arg(s.DataBits);
    serial.clearError();
    const QSerialPort::Parity par = s.Parity == PortParity::Odd ? QSerialPort::OddParity
                                    : s.Parity == PortParity::Even ? QSerialPort::EvenParity
                                                                   : QSerialPort::NoParity;
    if (!serial.setParity(par)) format_refused << QStringLiteral("parity");
    serial.clearError();
    if (!serial.setStopBits(s.StopBits >= 2 ? QSerialPort::TwoStop : QSerialPort::OneStop))
      format_refused << QStringLiteral("%1 stop bits").arg(s.StopBits);
    serial.clearError();
    // Qt may remember a refused value as set, so the note is kept per requested format.
    const QString format = QStringLiteral("%1%2%3").arg(s.DataBits).arg(static_cast<int>(s.Parity)).arg(s.StopBits);
    if (!format_unset.isEmpty() && format != pty_format_noted) {
      pty_format_noted = format;
      const QString text = QStringLiteral("%1 is a pseudo-terminal: it carries bytes, not a line format (%2 not set)")
                               .arg(owner->DeviceName(), format_unset.join(QStringLiteral(", ")));
      post([this, text] { owner->emit_error(PortErrorKind::Settings, text); });
    }
    const bool hw = s.Flow.RTS == RtsControl::Handshake || s.OutputCtsFlow;
    serial.setFlowControl(hw ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    serial.clearError();

    termios tio{};
    if (::tcgetattr(fd(), &tio) == 0) {
      tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXANY |
                                           IXON | IXOFF | INPCK);
      tio.c_iflag |= PARMRK;
      if (s.Parity != PortParity::None) tio.c_iflag |= INPCK;
      if (xonxoff_output(s.Flow.XOnXOff)) tio.c_iflag |= IXON;
      if (xonxoff_input(s.Flow.XOnXOff)) tio.c_iflag |= IXOFF;
      tio.c_cc[VSTART] = 17;
      tio.c_cc[VSTOP] = 19;
      tio.c_cc[VMIN] = 0;
      tio.c_cc[VTIME] = 0;
      if (::tcsetattr(fd(), TCSANOW, &tio) != 0) refused << QStringLiteral("flow control");
    } else {
      refused << QStringLiteral("terminal settings");
    }
    if (s.Flow.DTR == DtrControl::Enable) set_modem_bit(TIOCM_DTR, true);
    if (refused.isEmpty()) return {};
    return QStringLiteral("%1 refused %2").arg(owner->DeviceName(), refused.join(QStringLiteral(", ")));
  }
};

LocalSerialPort::LocalSerialPort(const QString& device_path) : d_(std::make_unique<Impl>(this)) {
  PortSettings s;
  s.DeviceName = device_path;
  set_stored_settings(s);
}

LocalSerialPort::~LocalSerialPort() {
  if (d_->serial.isOpen()) {
    d_->closing = true;
    d_->serial.close();
  }
}

bool LocalSerialPort::ApplySettings(const PortSettings& s) {
  const bool renamed = s.DeviceName != Settings().DeviceName;
  set_stored_settings(s);
  d_->set_modem_poll_rate(s);
  if (!d_->serial.isOpen() || renamed) return true;
  const QString err = d_->apply(s);
  if (err.isEmpty()) return true;
  d_->post([this, err] { emit_error(PortErrorKind::Settings, err); });
  return false;
}

bool LocalSerialPort::Open() {
  if (d_->serial.isOpen()) return true;
  d_->serial.setPortName(Settings().DeviceName);
  d_->closing = false;
  if (!d_->serial.open(QIODevice::ReadWrite)) {
    QString err = QStringLiteral("%1: %2").arg(Settings().DeviceName, d_->serial.errorString());
    const QString hint = local_open_hint(Settings().DeviceName);
    if (!hint.isEmpty()) err += QStringLiteral("; ") + hint;
    set_last_error(err);
    d_->serial.clearError();
    return false;
  }
  int bits = 0;
  d_->modem_ok = ::ioctl(d_->fd(), TIOCMGET, &bits) == 0;
  struct stat st {};
  d_->pseudo_terminal = ::fstat(d_->fd(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
                        major(st.st_rdev) <= 143;
  d_->last_cts = d_->modem_ok ? (bits & TIOCM_CTS) != 0 : true;
  d_->in.clear();
  d_->decoder.reset();
  const QString err = d_->apply(Settings());
  if (!err.isEmpty()) {
    d_->closing = true;
    d_->serial.close();
    d_->closing = false;
    set_last_error(err);
    return false;
  }
  if (Settings().Flow.DTR == DtrControl::Disable) d_->set_modem_bit(TIOCM_DTR, false);
  set_last_error({});
  d_->set_modem_poll_rate(Settings());
  d_->modem_poll.start();
  return true;
}

void LocalSerialPort::Close() {
  d_->modem_poll.stop();
  if (!d_->serial.isOpen()) return;
  d_->closing = true;
  d_->serial.close();
  d_->closing = false;
  d_->in.clear();
  d_->decoder.reset();
}

bool LocalSerialPort::Active() const { return d_->serial.isOpen(); }

void LocalSerialPort::PurgeInput() {
  if (d_->serial.isOpen()) {
    d_->serial.clear(QSerialPort::Input);
    d_->serial.readAll();
    d_->serial.clearError();
  }
  d_->in.clear();
  d_->decoder.reset();
}

void LocalSerialPort::PurgeOutput() {
  if (!d_->serial.isOpen()) return;
  d_->serial.clear(QSerialPort::Output);
  d_->serial.clearError();
}

void LocalSerialPort::SetDTR() { d_->set_modem_bit(TIOCM_DTR, true); }
void LocalSerialPort::ClearDTR() { d_->set_modem_bit(TIOCM_DTR, false); }
void LocalSerialPort::SetRTS() { d_->set_modem_bit(TIOCM_RTS, true); }
void LocalSerialPort::ClearRTS() { d_->set_modem_bit(TIOCM_RTS, false); }

void LocalSerialPort::SetXOn() {
  if (d_->fd() >= 0) ::tcflow(d_->fd(), TCOON);
}

void LocalSerialPort::SetXOff() {
  if (d_->fd() >= 0) ::tcflow(d_->fd(), TCOOFF);
}

bool LocalSerialPort::WriteByte(std::uint8_t b) {
  const char c = static_cast<char>(b);
  return WriteAnsiString(QByteArray(&c, 1));
}

bool LocalSerialPort::WriteAnsiString(const QByteArray& bytes) {
  if (!d_->serial.isOpen()) return false;
  if (bytes.isEmpty()) return true;
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  // While nothing waits in Qt SerialPort's buffer the bytes go straight to the driver: one
  // system call, where the buffered path costs a round of the event loop per write. What
  // the driver cannot take now follows through the buffer, so the order is kept.
  if (d_->serial.bytesToWrite() == 0) {
    while (left > 0) {
      const ssize_t n = ::write(d_->fd(), p, static_cast<size_t>(left));
      if (n > 0) {
        p += n;
        left -= n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        const int err = errno;
        if (d_->hung_up()) {
          d_->device_lost();
        } else {
          const QString msg = QStringLiteral("%1: %2").arg(DeviceName(), QString::fromLocal8Bit(std::strerror(err)));
          d_->post([this, msg] { emit_error(PortErrorKind::Io, msg); });
        }
        return false;
      }
      break;  // the driver's buffer is full
    }
  }
  if (left == 0) return true;
  return d_->serial.write(p, left) == left;
}

QByteArray LocalSerialPort::ReadBytes() {
  QByteArray r;
  r.swap(d_->in);
  return r;
}

int LocalSerialPort::InputWaiting() const { return static_cast<int>(d_->in.size()); }

bool LocalSerialPort::CTS() const {
  if (!d_->modem_ok || d_->fd() < 0) return d_->modem_ok ? false : true;
  int bits = 0;
  if (::ioctl(d_->fd(), TIOCMGET, &bits) != 0) return d_->last_cts;
  return (bits & TIOCM_CTS) != 0;
}

int LocalSerialPort::outputWaiting() const {
  if (!d_->serial.isOpen()) return 0;
  int queued = 0;
  if (!d_->pseudo_terminal && ::ioctl(d_->fd(), TIOCOUTQ, &queued) != 0) queued = 0;
  return static_cast<int>(d_->serial.bytesToWrite()) + queued;
}

void LocalSerialPort::WatchCtsClosely(bool closely) {
  if (d_->cts_closely == closely) return;
  d_->cts_closely = closely;
  const bool running = d_->modem_poll.isActive();
  d_->set_modem_poll_rate(Settings());
  if (running) {
    d_->modem_poll.start();  // at the new rate
    // A CTS that is already up is seen at once (from the event loop, not inside the call).
    if (closely) d_->post([this] { d_->poll_modem(); });
  }
}

PortDeviceInfo LocalSerialPort::DeviceInfo() const { return local_device_info(Settings().DeviceName); }

bool LocalSerialPort::has_modem_lines() const { return d_->modem_ok; }

bool LocalSerialPort::flush_for(int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (d_->serial.isOpen()) {
    d_->serial.flush();
    if (d_->serial.bytesToWrite() == 0) return true;
    if (t.elapsed() >= timeout_ms) return false;
    QThread::usleep(200);
  }
  return false;
}

int LocalSerialPort::native_handle() const { return d_->fd(); }

}  // namespace lathmere
