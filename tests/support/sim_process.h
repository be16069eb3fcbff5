// lathmere-sim as a child process on a pseudo-terminal, with its JSON reports (written to
// a file, so that the simulator never waits for the test to read them).
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QThread>

namespace lathmere::test {

class SimProcess {
 public:
  SimProcess(const QString& link, const QStringList& args) : log_(link + QStringLiteral(".json")) {
    proc_.setProgram(QStringLiteral(LATHMERE_SIM_PATH));
    proc_.setArguments(QStringList{QStringLiteral("--pty"), link} + args);
    proc_.setStandardOutputFile(log_.fileName());
    proc_.setStandardErrorFile(link + QStringLiteral(".err"));
    proc_.start();
    ok_ = proc_.waitForStarted(10000) && wait_for([&] { return QFileInfo::exists(link); }, 10000);
  }
  ~SimProcess() {
    proc_.terminate();
    if (!proc_.waitForFinished(5000)) proc_.kill();
    proc_.waitForFinished(2000);
  }
  bool ok() const { return ok_; }

  // Waits until a report with this event arrives (or the time is up: empty object).
  QJsonObject wait_event(const QString& event, int timeout_ms) {
    QJsonObject found;
    wait_for(
        [&] {
          read_new();
          for (; seen_ < events_.size(); ++seen_)
            if (events_.at(seen_).value(QStringLiteral("event")).toString() == event) {
              found = events_.at(seen_++);
              return true;
            }
          return false;
        },
        timeout_ms);
    return found;
  }

  // The last reports, for failure messages.
  std::string tail(int n) {
    read_new();
    std::string out;
    for (qsizetype i = std::max<qsizetype>(0, events_.size() - n); i < events_.size(); ++i)
      out += QJsonDocument(events_.at(i)).toJson(QJsonDocument::Compact).toStdString() + "\n";
    return out;
  }

  template <typename F>
  static bool wait_for(F done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > timeout_ms) return false;
      QThread::msleep(10);
    }
    return true;
  }

 private:
  void read_new() {
    if (!log_.isOpen() && !log_.open(QIODevice::ReadOnly)) return;
    partial_ += log_.readAll();
    qsizetype nl;
    while ((nl = partial_.indexOf('\n')) >= 0) {
      const QJsonObject o = QJsonDocument::fromJson(partial_.left(nl)).object();
      partial_.remove(0, nl + 1);
      if (!o.isEmpty()) events_ << o;
    }
  }

  QFile log_;
  QProcess proc_;
  QByteArray partial_;
  QList<QJsonObject> events_;
  qsizetype seen_ = 0;
  bool ok_ = false;
};

}  // namespace lathmere::test
