// What the port check finds out about local devices: the stable name of a USB adapter, the
// processes that hold a device, and the devices that are not serial devices at all.
#include "ports/port_check.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lathmere {
namespace {

// Opens a pseudo-terminal master and keeps the slave's name as the path, so tests get a real
// terminal device without hardware. The path stays empty if opening, granting or unlocking fails,
// which each test checks before use. Copying is deleted so the master descriptor is closed once.
class PtyDevice {
 public:
  PtyDevice() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) path_ = QString::fromLatin1(::ptsname(master_));
  }
  ~PtyDevice() {
    if (master_ >= 0) ::close(master_);
  }
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;
  const QString& path() const { return path_; }

 private:
  int master_ = -1;
  QString path_;
};

// The kernel-style link and one by-id entry lead to the same pty, while a second by-id entry leads
// to another pty. The check must therefore match by device, not just take the first entry.
TEST(PortCheck, AKernelUsbNameIsToldItsStableName) {
  PtyDevice pty;
  ASSERT_FALSE(pty.path().isEmpty());
  QTemporaryDir dev;
  ASSERT_TRUE(QDir(dev.path()).mkpath("serial/by-id"));
  const QString by_id = dev.filePath("serial/by-id");
  const QString kernel = dev.filePath("ttyUSB0");
  ASSERT_TRUE(QFile::link(pty.path(), kernel));
  ASSERT_TRUE(QFile::link(pty.path(), by_id + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
  PtyDevice other;
  ASSERT_TRUE(QFile::link(other.path(), by_id + "/usb-Prolific_PL2303-if00-port0"));

  // Passing the temporary by-id folder keeps the lookup inside the test's own links.
  const PortCheck c = check_local_port(kernel, by_id);
  EXPECT_EQ(c.stable_name, by_id + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

  // Set up by its stable name already: nothing to suggest.
  EXPECT_TRUE(check_local_port(by_id + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", by_id).stable_name.isEmpty());
}

TEST(PortCheck, FindsTheProcessThatHoldsADevice) {
  PtyDevice pty;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child opens the slave and holds it until it is killed. It writes 1 through the pipe if the
  // open worked and 0 if not, so the parent queries only once the device is held.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(pty.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    const char c = fd >= 0 ? 1 : 0;
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has tried to open the device; a 0 means the open failed and the test
  // stops there.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 1);

  // All three queries run before the child is killed, and the asserts come after cleanup, so a
  // failing ASSERT cannot return early and leave the child paused.
  const QList<PortHolder> holders = port_holders(pty.path());
  const PortCheck check = check_local_port(pty.path());
  const QString hint = local_open_hint(pty.path());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  // Exactly one holder is found, the child, and both the verdict detail and the hint name it by
  // PID.
  ASSERT_EQ(holders.size(), 1);
  EXPECT_EQ(holders[0].pid, child);
  EXPECT_EQ(check.verdict, PortVerdict::Busy);
  EXPECT_TRUE(check.detail.contains(QStringLiteral("PID %1").arg(child))) << check.detail.toStdString();
  EXPECT_TRUE(hint.contains(QStringLiteral("PID %1").arg(child))) << hint.toStdString();
}

// An empty regular file is Invalid. Absent names are Missing: a ttyUSB name gets a hint about
// plugging in the adapter, while ttyS40 gets plain "no such device". The by-id folder is never
// created.
TEST(PortCheck, WhatIsNotASerialDevice) {
  QTemporaryDir dir;
  QFile f(dir.filePath("program.nc"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  struct Case {
    QString device;
    PortVerdict verdict;
    const char* detail;
  };
  const Case cases[] = {
      {dir.filePath("program.nc"), PortVerdict::Invalid, "not a serial device"},
      {dir.filePath("ttyUSB3"), PortVerdict::Missing, "is the USB adapter plugged in?"},
      {dir.filePath("ttyS40"), PortVerdict::Missing, "no such device"},
  };
  for (const Case& c : cases) {
    const PortCheck check = check_local_port(c.device, dir.filePath("by-id"));
    EXPECT_EQ(check.verdict, c.verdict) << c.device.toStdString();
    EXPECT_TRUE(check.detail.contains(c.detail)) << check.detail.toStdString();
  }
}

}  // namespace
}  // namespace lathmere
