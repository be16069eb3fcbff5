// A private D-Bus session bus for one test: dbus-daemon started with a configuration of
// its own in a temporary folder, ended with the test. Programs under test get its address
// in DBUS_SESSION_BUS_ADDRESS (environment()); the test talks on it through connection().
#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

namespace lathmere::test {

class PrivateBus {
 public:
  PrivateBus() {
    const QString config = dir_.filePath(QStringLiteral("session.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type>\n<listen>unix:dir=" + dir_.path().toLocal8Bit() +
            "</listen>\n<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    f.close();
    proc_.setProgram(QStringLiteral("dbus-daemon"));
    proc_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address")});
    proc_.start();
    if (!proc_.waitForStarted(10000)) return;
    while (!proc_.canReadLine())
      if (!proc_.waitForReadyRead(10000)) return;
    address_ = QString::fromLocal8Bit(proc_.readLine()).trimmed();
    name_ = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  }
  ~PrivateBus() {
    if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
    proc_.terminate();
    if (!proc_.waitForFinished(5000)) proc_.kill();
    proc_.waitForFinished(2000);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.isEmpty(); }
  QString address() const { return address_; }
  // The system environment with DBUS_SESSION_BUS_ADDRESS pointing here.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    return env;
  }
  // The test's own connection to the bus.
  QDBusConnection connection() const { return QDBusConnection::connectToBus(address_, name_); }

 private:
  QTemporaryDir dir_;
  QProcess proc_;
  QString address_;
  QString name_;
};

}  // namespace lathmere::test
