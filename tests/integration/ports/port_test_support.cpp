/*
 * Provides the shared helpers for the port integration tests: bounded waits that keep the Qt event
 * loop running, a raw pseudo-terminal pair whose both ends the test holds, free loopback TCP
 * ports, byte patterns and per-run temp paths. wait_until is the base the other waits build on:
 * Pty::read_for drains the nonblocking master inside its condition, so one condition both does the
 * work and tests the result. Tests drive every step through these polls, and no helper runs work
 * in the background.
 */
#include "port_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace lathmere::testing_support {

bool wait_until(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  // The condition is checked before the deadline, so one already true returns true even with ms 0;
  // each pass pumps events for up to 5 ms and sleeps 0.5 ms.
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return true;
}

Pty::Pty() {
  char name[256] = {};
  // On failure master and slave stay -1, which the tests check with ASSERT_GE on master.
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  path = QString::fromLocal8Bit(name);
}

Pty::~Pty() {
  if (master >= 0) ::close(master);
  if (slave >= 0) ::close(slave);
}

QByteArray Pty::read_for(int ms, qsizetype want) {
  QByteArray got;
  wait_until(
      [&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0) got.append(buf, n);
        return got.size() >= want;
      },
      ms);
  return got;
}

bool Pty::write_all(const QByteArray& b) {
  qsizetype done = 0;
  QElapsedTimer t;
  t.start();
  while (done < b.size() && t.elapsed() < 5000) {
    // A refused or zero-length write pumps events so the port on the other side can read, and the
    // loop gives up after 5 s.
    const ssize_t n = ::write(master, b.constData() + done, static_cast<size_t>(b.size() - done));
    if (n > 0) done += n;
    else QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return done == b.size();
}

quint16 free_tcp_port() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

QByteArray all_bytes() {
  QByteArray b;
  for (int i = 0; i < 256; ++i) b.append(static_cast<char>(i));
  return b;
}

// Keeps the low 7 bits and sets bit 7 when they hold an odd number of ones: 'C' (0x43, three ones)
// becomes 0xC3, while '0' (0x30, two ones) stays.
QByteArray even_parity(const QByteArray& text) {
  QByteArray out = text;
  for (char& c : out) {
    const int v = static_cast<unsigned char>(c) & 0x7F;
    int ones = 0;
    for (int x = v; x; x >>= 1) ones += x & 1;
    c = static_cast<char>((ones & 1) ? v | 0x80 : v);
  }
  return out;
}

QString temp_path(const QString& name) {
  // The static QTemporaryDir is made on the first call and shared by every test in the run.
  static QTemporaryDir dir;
  return dir.filePath(name);
}

}  // namespace lathmere::testing_support
