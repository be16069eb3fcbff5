/*
 * Implements the simulator's two Port transports. PtyPort owns the master end of a pseudo-terminal
 * in packet mode. A read notifier drains its packets into an input buffer and signals emit_rx.
 * Writes queue in an output buffer that pump_out drains, with a write notifier resuming when the
 * kernel stops accepting. TcpListenPort keeps one accepted client and buffers its incoming bytes
 * the same way; under XOFF it holds outgoing bytes until XOn. Both hand over input by swapping the
 * buffer out in ReadBytes, so each call returns only bytes that arrived since the previous one.
 */
#include "sim_transports.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace lathmere::sim {

// ---- PtyPort ----

struct PtyPort::Impl {
  PtyPort* owner;
  QString link;
  QString slave;
  int master = -1;
  int slave_keep = -1;
  std::unique_ptr<QSocketNotifier> rd, wr;
  QByteArray in, out;
  bool held = false;
  std::function<void()> on_purge;

  // Partial writes trim only what the nonblocking master accepted. The write notifier is enabled
  // only while bytes remain and output is not held, so it does not fire endlessly on an
  // always-writable descriptor.
  void pump_out() {
    while (!out.isEmpty() && !held) {
      const ssize_t n = ::write(master, out.constData(), static_cast<size_t>(out.size()));
      if (n > 0) {
        out.remove(0, n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EAGAIN: the PC side's input is full
    }
    if (wr) wr->setEnabled(!out.isEmpty() && !held);
  }

  // In packet mode every read is one packet: a status byte, then the data when the status
  // is TIOCPKT_DATA; else the bits say what the PC's side did to its queues.
  void on_read() {
    // One status byte plus up to 4096 data bytes per packet.
    char buf[4097];
    bool got = false;
    bool purged = false;
    for (;;) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        if (buf[0] == TIOCPKT_DATA) {
          in.append(buf + 1, n - 1);
          // A status-only data packet (n == 1) adds nothing and does not count as input; n == 5
          // appends 4 bytes.
          got = got || n > 1;
        } else if (buf[0] & TIOCPKT_FLUSHREAD) {
          purged = true;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    // Reports the total buffered, not just this call's bytes.
    if (got) owner->emit_rx(static_cast<int>(in.size()));
    // Runs once per on_read, however many flush packets arrived, and after the rx signal.
    if (purged && on_purge) on_purge();
  }
};

PtyPort::PtyPort(const QString& link) : d_(std::make_unique<Impl>()) {
  d_->owner = this;
  d_->link = link;
}

PtyPort::~PtyPort() { Close(); }

QString PtyPort::slave_path() const { return d_->slave; }
void PtyPort::set_purge_listener(std::function<void()> fn) { d_->on_purge = std::move(fn); }

bool PtyPort::ApplySettings(const PortSettings& s) {
  set_stored_settings(s);
  return true;
}

bool PtyPort::Open() {
  // Opening twice is harmless; the existing pair is kept.
  if (d_->master >= 0) return true;
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  // errno from whichever call failed goes into the message, and a created master is closed again.
  if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) {
    set_last_error(QStringLiteral("cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    if (m >= 0) ::close(m);
    return false;
  }
  // Packet mode is what gives on_read its leading status byte.
  const int packet_mode = 1;
  ::ioctl(m, TIOCPKT, &packet_mode);
  d_->master = m;
  d_->slave = QString::fromLocal8Bit(::ptsname(m));
  d_->slave_keep = ::open(::ptsname(m), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // Raw mode stops line editing and echo from altering bytes between the two sides.
  if (d_->slave_keep >= 0) {
    termios t{};
    ::tcgetattr(d_->slave_keep, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(d_->slave_keep, TCSANOW, &t);
  }
  if (!d_->link.isEmpty()) {
    const QFileInfo li(d_->link);
    // Only a stale symbolic link is replaced; a regular file with that name makes Open fail and
    // tears the pair down.
    if (li.isSymLink()) QFile::remove(d_->link);
    if (QFileInfo::exists(d_->link) || !QFile::link(d_->slave, d_->link)) {
      set_last_error(QStringLiteral("cannot make the link %1 (a file of that name exists or the folder is not writable)").arg(d_->link));
      Close();
      return false;
    }
  }
  d_->rd = std::make_unique<QSocketNotifier>(m, QSocketNotifier::Read);
  // The notifier is the connection's context, so resetting it in Close also drops this lambda.
  QObject::connect(d_->rd.get(), &QSocketNotifier::activated, d_->rd.get(), [this] { d_->on_read(); });
  d_->wr = std::make_unique<QSocketNotifier>(m, QSocketNotifier::Write);
  // Stays off until pump_out finds bytes the kernel would not take.
  d_->wr->setEnabled(false);
  QObject::connect(d_->wr.get(), &QSocketNotifier::activated, d_->wr.get(), [this] { d_->pump_out(); });
  PortSettings s = Settings();
  // Reports the link when one was made, else the slave path.
  s.DeviceName = d_->link.isEmpty() ? d_->slave : d_->link;
  set_stored_settings(s);
  return true;
}

void PtyPort::Close() {
  d_->rd.reset();
  d_->wr.reset();
  if (d_->master >= 0) ::close(d_->master);
  if (d_->slave_keep >= 0) ::close(d_->slave_keep);
  d_->master = d_->slave_keep = -1;
  // Removes only a symbolic link, never a regular file of that name.
  if (!d_->link.isEmpty() && QFileInfo(d_->link).isSymLink()) QFile::remove(d_->link);
  // Buffered bytes are discarded, so a reopened port starts empty.
  d_->in.clear();
  d_->out.clear();
}

bool PtyPort::Active() const { return d_->master >= 0; }
void PtyPort::PurgeInput() { d_->in.clear(); }
void PtyPort::PurgeOutput() { d_->out.clear(); }
void PtyPort::SetXOn() {
  d_->held = false;
  d_->pump_out();
}
// Only later pump_out calls stop; bytes already written stay with the kernel.
void PtyPort::SetXOff() { d_->held = true; }
bool PtyPort::WriteByte(std::uint8_t b) { return WriteAnsiString(QByteArray(1, static_cast<char>(b))); }
bool PtyPort::WriteAnsiString(const QByteArray& bytes) {
  // A closed port refuses writes rather than queueing them.
  if (d_->master < 0) return false;
  d_->out += bytes;
  d_->pump_out();
  return true;
}
QByteArray PtyPort::ReadBytes() {
  QByteArray r;
  // The swap leaves the internal buffer empty for the next arrivals.
  r.swap(d_->in);
  return r;
}
int PtyPort::InputWaiting() const { return static_cast<int>(d_->in.size()); }
int PtyPort::outputWaiting() const { return static_cast<int>(d_->out.size()); }

// ---- TcpListenPort ----

struct TcpListenPort::Impl {
  TcpListenPort* owner;
  QString host;
  quint16 port;
  QTcpServer server;
  QTcpSocket* client = nullptr;
  QByteArray in, held_out;
  bool held = false;

  void on_new() {
    // Takes every pending connection; while a client is set, each newcomer is aborted at once.
    while (QTcpSocket* s = server.nextPendingConnection()) {
      if (client) {
        s->abort();
        s->deleteLater();
        continue;
      }
      client = s;
      s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      QObject::connect(s, &QTcpSocket::readyRead, s, [this] {
        in += client->readAll();
        // The count is the total buffered, matching PtyPort.
        if (!in.isEmpty()) owner->emit_rx(static_cast<int>(in.size()));
      });
      QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
        // A late signal from an older socket must not clear the current client.
        if (client == s) client = nullptr;
        s->deleteLater();
        owner->emit_error(PortErrorKind::DeviceLost, QStringLiteral("the PC disconnected"));
      });
    }
  }
};

TcpListenPort::TcpListenPort(const QString& host, quint16 port) : d_(std::make_unique<Impl>()) {
  d_->owner = this;
  d_->host = host;
  d_->port = port;
  QObject::connect(&d_->server, &QTcpServer::newConnection, &d_->server, [this] { d_->on_new(); });
}

TcpListenPort::~TcpListenPort() { Close(); }
quint16 TcpListenPort::listening_port() const { return d_->server.serverPort(); }
bool TcpListenPort::connected() const { return d_->client != nullptr; }

bool TcpListenPort::ApplySettings(const PortSettings& s) {
  set_stored_settings(s);
  return true;
}

bool TcpListenPort::Open() {
  if (d_->server.isListening()) return true;
  // With no host given, only local connections are accepted.
  const QHostAddress addr = d_->host.isEmpty() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(d_->host);
  if (!d_->server.listen(addr, d_->port)) {
    set_last_error(QStringLiteral("cannot listen on %1:%2: %3").arg(d_->host).arg(d_->port).arg(d_->server.errorString()));
    return false;
  }
  return true;
}

void TcpListenPort::Close() {
  if (d_->client) {
    // Dropping the socket's connections first keeps abort from running the disconnected handler
    // and reporting DeviceLost.
    d_->client->disconnect();
    d_->client->abort();
    d_->client->deleteLater();
    d_->client = nullptr;
  }
  d_->server.close();
}

bool TcpListenPort::Active() const { return d_->server.isListening(); }
void TcpListenPort::PurgeInput() { d_->in.clear(); }
void TcpListenPort::SetXOn() {
  d_->held = false;
  // Held bytes are cleared even when no client remains to receive them.
  if (d_->client && !d_->held_out.isEmpty()) d_->client->write(d_->held_out);
  d_->held_out.clear();
}
void TcpListenPort::SetXOff() { d_->held = true; }
bool TcpListenPort::WriteByte(std::uint8_t b) { return WriteAnsiString(QByteArray(1, static_cast<char>(b))); }
bool TcpListenPort::WriteAnsiString(const QByteArray& bytes) {
  if (!d_->client) return false;
  // Without a client, writes fail and nothing is queued.
  if (d_->held) d_->held_out += bytes;
  else d_->client->write(bytes);
  return true;
}
QByteArray TcpListenPort::ReadBytes() {
  QByteArray r;
  r.swap(d_->in);
  return r;
}
int TcpListenPort::InputWaiting() const { return static_cast<int>(d_->in.size()); }
int TcpListenPort::outputWaiting() const {
  // Sums bytes held by XOFF and bytes the socket has not yet sent.
  return static_cast<int>(d_->held_out.size() + (d_->client ? d_->client->bytesToWrite() : 0));
}

}  // namespace lathmere::sim
