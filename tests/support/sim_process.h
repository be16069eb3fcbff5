// lathmere-sim as a child process, with its JSON reports. The reports go to a file, so the
// simulator never waits for the test to read them; waiting for a report runs the calling
// thread's Qt events (ports living on the test's thread keep working meanwhile).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <string>

namespace lathmere::test {

class SimProcess {
 public:
  // lathmere-sim with `args` (e.g. "--listen 127.0.0.1:0").
  explicit SimProcess(const QStringList& args) : log_(dir_.filePath(QStringLiteral("sim.json"))) {
    start(args, dir_.filePath(QStringLiteral("sim.err")));
    ok_ = proc_.waitForStarted(10000);
  }
  // lathmere-sim on a new pseudo-terminal whose slave appears as the symbolic link `link`;
  // ok() once the link exists.
  SimProcess(const QString& link, const QStringList& args) : log_(link + QStringLiteral(".json")) {
    start(QStringList{QStringLiteral("--pty"), link} + args, link + QStringLiteral(".err"));
    ok_ = proc_.waitForStarted(10000) && wait_for([&] { return QFileInfo::exists(link); }, 10000);
  }
  ~SimProcess() {
    proc_.terminate();
    if (!proc_.waitForFinished(5000)) proc_.kill();
    proc_.waitForFinished(2000);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return ok_; }

  // Waits until a report with this event arrives after the last one returned; the report,
  // or an empty object when the time is up.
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

  // Gives the simulator a command on its standard input ("go", "end"; see lathmere-sim
  // --help): the test's handshake with the control. True when it was handed over.
  bool command(const QString& word) {
    if (proc_.state() != QProcess::Running) return false;
    proc_.write(word.toLocal8Bit() + '\n');
    return proc_.waitForBytesWritten(5000);
  }

  // Ends the simulator at once (a control switched off).
  void kill() {
    if (proc_.state() == QProcess::NotRunning) return;
    proc_.kill();
    proc_.waitForFinished(5000);
  }

  // The last reports and the simulator's error output, for failure messages.
  std::string tail(int n = 20) {
    read_new();
    std::string out;
    for (qsizetype i = std::max<qsizetype>(0, events_.size() - n); i < events_.size(); ++i)
      out += QJsonDocument(events_.at(i)).toJson(QJsonDocument::Compact).toStdString() + "\n";
    QFile err(err_path_);
    if (err.open(QIODevice::ReadOnly)) out += err.readAll().toStdString();
    return out;
  }

  // Runs the calling thread's events until done() or the time is up; true when done.
  template <typename F>
  static bool wait_for(F done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > timeout_ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(10);
    }
    return true;
  }

 private:
  void start(const QStringList& args, const QString& err_path) {
    err_path_ = err_path;
    proc_.setProgram(QStringLiteral(LATHMERE_SIM_PATH));
    proc_.setArguments(args);
    proc_.setStandardOutputFile(log_.fileName());
    proc_.setStandardErrorFile(err_path);
    proc_.start();
  }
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

  QTemporaryDir dir_;
  QFile log_;
  QString err_path_;
  QProcess proc_;
  QByteArray partial_;
  QList<QJsonObject> events_;
  qsizetype seen_ = 0;
  bool ok_ = false;
};

}  // namespace lathmere::test
