// The program as a shop-floor service, as a process: `--check-ports` on real devices
// (pseudo-terminals with the modes and holders a shop box has), the readiness, watchdog
// and stopping notifications systemd reads from NOTIFY_SOCKET, and status notes as
// journal entries.
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lathmere::test {
namespace {

// One pseudo-terminal; its slave side is the "serial device" a machine is set to.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
      path_ = QString::fromLatin1(::ptsname(master_));
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const QString& path() const { return path_; }
  bool set_mode(mode_t mode) const { return ::chmod(path_.toLocal8Bit().constData(), mode) == 0; }
  // Gives the device to a group, as udev gives serial ports to dialout.
  bool set_group(const char* name) const {
    const group* g = ::getgrnam(name);
    return g && ::chown(path_.toLocal8Bit().constData(), ::geteuid(), g->gr_gid) == 0;
  }

 private:
  int master_ = -1;
  QString path_;
};

bool running_as_root() { return ::geteuid() == 0; }

// The program under test, as a user who is not root when the tests run as root (root opens
// any device and ignores exclusive holds; a shop's service account does not).
QStringList as_unprivileged(const QStringList& command) {
  if (!running_as_root()) return command;
  return QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} + command;
}

// A data folder the unprivileged user can read, holding DNC.ini.
bool write_workspace(const QTemporaryDir& dir, const QByteArray& ini) {
  ::chmod(dir.path().toLocal8Bit().constData(), 0755);
  if (!write_file(dir.filePath("DNC.ini"), ini)) return false;
  return ::chmod(dir.filePath("DNC.ini").toLocal8Bit().constData(), 0644) == 0;
}

QByteArray machine_section(const QString& name, const QString& device) {
  return QStringLiteral("[%1]\nCommDevice=%2\nDefaultDir=%3\nDefaultSaveDir=%3\n\n")
      .arg(name, device, QDir::tempPath() + "/")
      .toUtf8();
}

struct RunResult {
  int exit_code = -1;
  QString out;
};

RunResult run(const QStringList& command, int timeout_ms = 30000) {
  QProcess p;
  p.setProgram(command.first());
  p.setArguments(command.mid(1));
  p.start();
  RunResult r;
  if (!p.waitForFinished(timeout_ms)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.exit_code = p.exitCode();
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
  return r;
}

// The report line of a machine.
QString report_line(const QString& report, const QString& machine) {
  for (const QString& line : report.split('\n'))
    if (line.startsWith(machine + " ")) return line;
  return {};
}

TEST(CheckPorts, SaysForEachMachineWhetherItsPortCanBeReachedAndWhy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  Pty usable, locked_mode, group_only, held;
  ASSERT_FALSE(usable.path().isEmpty());
  ASSERT_TRUE(usable.set_mode(0666));
  ASSERT_TRUE(locked_mode.set_mode(0000));
  ASSERT_TRUE(group_only.set_mode(0660));  // the user is not in the device's group
  const bool group_case = running_as_root() && group_only.set_group("dialout");
  ASSERT_TRUE(held.set_mode(0666));

  // Another program holds a port exclusively, as a terminal program or a second DNC
  // program on the same adapter does.
  QProcess holder;
  holder.setProgram(as_unprivileged({"/usr/bin/python3"}).first());
  holder.setArguments(as_unprivileged({"/usr/bin/python3", "-c",
                                       "import os,fcntl,termios,sys,time\n"
                                       "fd=os.open(sys.argv[1], os.O_RDWR|os.O_NOCTTY)\n"
                                       "fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                                       "print('holding', flush=True)\n"
                                       "time.sleep(120)\n",
                                       held.path()})
                          .mid(1));
  holder.start();
  ASSERT_TRUE(holder.waitForReadyRead(15000)) << holder.readAllStandardError().constData();
  const qint64 holder_pid = holder.processId();

  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 closed_port = closed.serverPort();
  closed.close();

  QByteArray ini = "[Lathmere]\nMultiServer=1\n\n";
  ini += machine_section("Usable", usable.path());
  ini += machine_section("Unplugged", "/dev/ttyUSB97");
  ini += machine_section("Mode000", locked_mode.path());
  ini += machine_section("NotInGroup", group_only.path());
  ini += machine_section("Held", held.path());
  ini += machine_section("ServerUp", QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
  ini += machine_section("ServerDown", QStringLiteral("rfc2217://127.0.0.1:%1").arg(closed_port));
  ini += machine_section("Simulated", "sim://mill");
  ASSERT_TRUE(write_workspace(dir, ini));

  const RunResult r = run(as_unprivileged({LATHMERE_PATH, "--check-ports", "--data-dir", dir.path()}));
  holder.kill();
  holder.waitForFinished();
  const std::string report = r.out.toStdString();

  struct Case {
    const char* machine;
    const char* verdict;
    QString detail;
  };
  const Case cases[] = {
      {"Usable", "ok", "can be opened"},
      {"Unplugged", "missing", "no such device"},
      {"Mode000", "no permission", "mode is 0000"},
      {"NotInGroup", "no permission", "join the group dialout: sudo usermod -aG dialout nobody, then log in again"},
      {"Held", "busy", QStringLiteral("held by PID %1 (python3)").arg(holder_pid)},
      {"ServerUp", "ok", "the device server answers"},
      {"ServerDown", "unreachable", "refused"},
      {"Simulated", "simulated", ""},
  };
  for (const Case& c : cases) {
    if (!group_case && QString(c.machine) == "NotInGroup") continue;  // needs root to give the device away
    const QString line = report_line(r.out, c.machine);
    ASSERT_FALSE(line.isEmpty()) << c.machine << " missing from:\n" << report;
    EXPECT_TRUE(line.contains(QStringLiteral("  ") + c.verdict + ":")) << line.toStdString();
    EXPECT_TRUE(line.contains(c.detail)) << line.toStdString() << "\nexpected: " << c.detail.toStdString();
  }
  EXPECT_EQ(r.exit_code, 1) << report;
  EXPECT_TRUE(r.out.contains("5 of 8 machine(s) cannot be reached")) << report;
}

TEST(CheckPorts, ExitsZeroWhenEveryPortCanBeReached) {
  QTemporaryDir dir;
  Pty usable;
  ASSERT_TRUE(usable.set_mode(0666));
  ASSERT_TRUE(write_workspace(dir, "[Lathmere]\nMultiServer=1\n\n" + machine_section("Mill", usable.path()) +
                                       machine_section("Lathe", "sim://lathe")));
  const RunResult r = run(as_unprivileged({LATHMERE_PATH, "--check-ports", "--data-dir", dir.path()}));
  EXPECT_EQ(r.exit_code, 0) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("Every machine's port can be reached (2)")) << r.out.toStdString();
}

TEST(CheckPorts, TheStatusLineOfAPortThatWillNotOpenSaysWhatToDo) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to give a device to another group";
  QTemporaryDir dir;
  Pty pty;
  ASSERT_TRUE(pty.set_mode(0660));
  ASSERT_TRUE(pty.set_group("dialout"));
  ASSERT_TRUE(write_workspace(dir, "[Lathmere]\nMultiServer=1\n\n" + machine_section("Mill", pty.path())));
  const QStringList command = as_unprivileged({LATHMERE_PATH, "--headless", "--data-dir", dir.path()});
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("JOURNAL_STREAM");
  env.remove("NOTIFY_SOCKET");
  p.setProcessEnvironment(env);
  p.setProgram(command.first());
  p.setArguments(command.mid(1));
  p.start();
  QByteArray err;
  QElapsedTimer t;
  t.start();
  while (!err.contains("log in again") && t.elapsed() < 20000) {
    p.waitForReadyRead(200);
    err += p.readAllStandardError();
  }
  ::kill(pid_t(p.processId()), SIGTERM);
  p.waitForFinished(20000);
  EXPECT_TRUE(err.contains(("Mill: Cannot Initialize Serial Port: " + pty.path()).toLocal8Bit())) << err.constData();
  EXPECT_TRUE(err.contains("join the group dialout: sudo usermod -aG dialout nobody, then log in again"))
      << err.constData();
}

// A datagram socket standing in for systemd's end of NOTIFY_SOCKET or the journal's socket.
class DatagramListener {
 public:
  explicit DatagramListener(const QString& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    if (fd_ < 0 || size_t(p.size()) >= sizeof a.sun_path) return;
    std::memcpy(a.sun_path, p.constData(), size_t(p.size()));
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~DatagramListener() {
    if (fd_ >= 0) ::close(fd_);
    if (bound_) ::unlink(path_.toLocal8Bit().constData());
  }
  bool bound() const { return bound_; }

  // The next datagram, or empty after `timeout_ms` without one.
  QByteArray next(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return {};
    QByteArray buf(1 << 16, '\0');
    const ssize_t n = ::recv(fd_, buf.data(), size_t(buf.size()), 0);
    return n > 0 ? buf.left(n) : QByteArray();
  }
  // Datagrams until one contains `text` (returned), or empty after `timeout_ms`.
  QByteArray wait_for(const QByteArray& text, int timeout_ms, QList<QByteArray>* seen = nullptr) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
      const QByteArray d = next(int(timeout_ms - t.elapsed()));
      if (seen && !d.isEmpty()) seen->append(d);
      if (d.contains(text)) return d;
    }
    return {};
  }

 private:
  QString path_;
  int fd_ = -1;
  bool bound_ = false;
};

QByteArray sim_workspace() {
  return "[Lathmere]\nMultiServer=1\n\n" + machine_section("Mill", "sim://mill") +
         machine_section("Lathe", "sim://lathe");
}

TEST(ServiceNotify, ReadyOnceThePortsAreOpenThenWatchdogThenStopping) {
  QTemporaryDir dir;
  ASSERT_TRUE(write_workspace(dir, sim_workspace()));
  DatagramListener systemd(dir.filePath("notify"));
  ASSERT_TRUE(systemd.bound());

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("NOTIFY_SOCKET", dir.filePath("notify"));
  env.insert("WATCHDOG_USEC", "300000");
  env.remove("WATCHDOG_PID");
  env.remove("JOURNAL_STREAM");
  p.setProcessEnvironment(env);
  p.setProgram(LATHMERE_PATH);
  p.setArguments({"--headless", "--data-dir", dir.path()});
  p.start();
  ASSERT_TRUE(p.waitForStarted());

  const QByteArray ready = systemd.wait_for("READY=1", 20000);
  ASSERT_FALSE(ready.isEmpty());
  EXPECT_TRUE(ready.contains("STATUS=2 machine(s), 2 port(s) open")) << ready.constData();

  // Fed at half the interval while every channel answers: several pings in 1.5 s.
  int pings = 0;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 1500) {
    const QByteArray d = systemd.next(200);
    if (d == "WATCHDOG=1") ++pings;
  }
  EXPECT_GE(pings, 3);

  ::kill(pid_t(p.processId()), SIGTERM);
  EXPECT_FALSE(systemd.wait_for("STOPPING=1", 10000).isEmpty());
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

// The journal's fields of one native-protocol datagram ("KEY=value" lines).
std::map<QByteArray, QByteArray> journal_entry(const QByteArray& datagram) {
  std::map<QByteArray, QByteArray> fields;
  for (const QByteArray& line : datagram.split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq > 0) fields[line.left(eq)] = line.mid(eq + 1);
  }
  return fields;
}

TEST(ServiceJournal, NotesAreStructuredEntriesWithMachineAndPriority) {
  // libsystemd writes to the journal's fixed socket; a machine with a running journal
  // (a developer's desktop) keeps it, and the test then has nothing to listen on.
  const QString socket_path = "/run/systemd/journal/socket";
  if (QFileInfo::exists(socket_path) || !QDir().mkpath("/run/systemd/journal"))
    GTEST_SKIP() << "the journal's socket is taken or cannot be made here";
  DatagramListener journal(socket_path);
  if (!journal.bound()) GTEST_SKIP() << "cannot listen on " << socket_path.toStdString();
  ::chmod(socket_path.toLocal8Bit().constData(), 0666);

  QTemporaryDir dir;
  ASSERT_TRUE(write_workspace(dir, "[Lathmere]\nMultiServer=1\n\n" + machine_section("Mill", "sim://mill") +
                                       machine_section("Router", "/dev/ttyUSB97")));
  // Standard error is "the journal stream" the way systemd says so: JOURNAL_STREAM holds
  // its device and inode.
  const QString stderr_path = dir.filePath("stderr.log");
  ASSERT_TRUE(write_file(stderr_path, {}));
  struct stat st = {};
  ASSERT_EQ(::stat(stderr_path.toLocal8Bit().constData(), &st), 0);

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
  env.remove("NOTIFY_SOCKET");
  p.setProcessEnvironment(env);
  p.setStandardErrorFile(stderr_path, QIODevice::Append);
  p.setProgram(LATHMERE_PATH);
  p.setArguments({"--headless", "--data-dir", dir.path()});
  p.start();
  ASSERT_TRUE(p.waitForStarted());

  // The two machines' first notes, in whichever order their channels wrote them.
  QByteArray failure, ready;
  QElapsedTimer t;
  t.start();
  while ((failure.isEmpty() || ready.isEmpty()) && t.elapsed() < 20000) {
    const QByteArray d = journal.next(500);
    if (failure.isEmpty() && d.contains("MACHINE=Router")) failure = d;
    if (ready.isEmpty() && d.contains("MACHINE=Mill")) ready = d;
  }
  ::kill(pid_t(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(20000));

  ASSERT_FALSE(failure.isEmpty());
  auto f = journal_entry(failure);
  EXPECT_EQ(f["PRIORITY"], "3");
  EXPECT_EQ(f["SYSLOG_IDENTIFIER"], "lathmere");
  EXPECT_TRUE(f["MESSAGE"].startsWith("Router: Cannot Initialize Serial Port")) << f["MESSAGE"].constData();
  EXPECT_TRUE(f["MESSAGE"].contains("/dev/ttyUSB97")) << f["MESSAGE"].constData();

  ASSERT_FALSE(ready.isEmpty());
  auto r = journal_entry(ready);
  EXPECT_EQ(r["PRIORITY"], "6");
  EXPECT_TRUE(r["MESSAGE"].startsWith("Mill: ")) << r["MESSAGE"].constData();

  // In the journal, not twice: standard error did not get the notes.
  EXPECT_FALSE(read_file(stderr_path).contains("Cannot Initialize")) << read_file(stderr_path).constData();
}

TEST(ServiceJournal, WithoutTheJournalNotesGoToStandardError) {
  QTemporaryDir dir;
  ASSERT_TRUE(write_workspace(dir, "[Lathmere]\nMultiServer=1\n\n" + machine_section("Router", "/dev/ttyUSB97")));
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("JOURNAL_STREAM", "1:1");  // some other stream: not this program's standard error
  p.setProcessEnvironment(env);
  p.setProgram(LATHMERE_PATH);
  p.setArguments({"--headless", "--data-dir", dir.path()});
  p.start();
  QByteArray err;
  QElapsedTimer t;
  t.start();
  while (!err.contains("Router: Cannot Initialize Serial Port") && t.elapsed() < 20000) {
    p.waitForReadyRead(200);
    err += p.readAllStandardError();
  }
  ::kill(pid_t(p.processId()), SIGTERM);
  p.waitForFinished(20000);
  EXPECT_TRUE(err.contains("Router: Cannot Initialize Serial Port: /dev/ttyUSB97")) << err.constData();
}

}  // namespace
}  // namespace lathmere::test
