// Helpers for the port tests on pseudo-terminals and loopback: event-loop waits with a
// limit, a recording listener, pseudo-terminal pairs, free TCP ports.
#pragma once

#include "ports/port.h"
#include "sim_process.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace lathmere::testing_support {

// Runs the event loop until cond() or ms have passed; true when cond() held.
bool wait_until(const std::function<bool()>& cond, int ms);

struct Recorder : PortListener {
  Port* port = nullptr;
  QByteArray data;
  std::vector<bool> cts;
  int breaks = 0;
  std::vector<std::pair<PortErrorKind, QString>> errors;
  void OnRxChar(int) override { data += port->ReadBytes(); }
  void OnCTSChange(bool c) override { cts.push_back(c); }
  void OnBreak() override { ++breaks; }
  void OnError(PortErrorKind k, const QString& m) override { errors.push_back({k, m}); }
  bool has_error(PortErrorKind k) const {
    for (const auto& e : errors)
      if (e.first == k) return true;
    return false;
  }
};

using lathmere::test::SimProcess;

// A pseudo-terminal pair made by the test: master fd and the slave's path.
struct Pty {
  int master = -1;
  int slave = -1;  // kept open so that the master never sees a hang-up
  QString path;
  Pty();
  ~Pty();
  QByteArray read_for(int ms, qsizetype want);  // reads the master until `want` bytes or time
  bool write_all(const QByteArray& b);
};

quint16 free_tcp_port();
QByteArray all_bytes();
QByteArray even_parity(const QByteArray& text);
QString temp_path(const QString& name);  // inside one folder per test run

}  // namespace lathmere::testing_support
