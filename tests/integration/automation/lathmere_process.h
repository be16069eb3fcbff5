// `lathmere --headless --data-dir DATA` as a child process for the automation tests, on
// the environment given (a private bus's); its messages (standard error) kept in a file.
#pragma once

#include "sim_process.h"
#include "test_files.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

namespace lathmere::test {

class LathmereProcess {
 public:
  LathmereProcess(const QString& data_folder, const QProcessEnvironment& env, QStringList extra = {})
      : log_path_(QDir(data_folder).filePath(QStringLiteral("../lathmere.log"))) {
    proc_.setProgram(QStringLiteral(LATHMERE_PATH));
    proc_.setArguments(QStringList{QStringLiteral("--headless"), QStringLiteral("--data-dir"), data_folder} + extra);
    proc_.setProcessEnvironment(env);
    proc_.setStandardErrorFile(log_path_);
    proc_.setStandardOutputFile(QProcess::nullDevice());
    proc_.start();
    started_ = proc_.waitForStarted(10000);
  }
  ~LathmereProcess() {
    if (proc_.state() == QProcess::NotRunning) return;
    proc_.kill();
    proc_.waitForFinished(10000);
  }

  bool started() const { return started_; }
  QString log() const { return QString::fromLocal8Bit(read_file(log_path_)); }
  std::string log_text() const { return log().toStdString(); }
  bool wait_log(const QString& text, int timeout_ms = 30000) const {
    return SimProcess::wait_for([&] { return log().contains(text); }, timeout_ms);
  }
  // Waits for the program to end by itself; true when it ended with code 0.
  bool wait_ended(int timeout_ms = 20000) {
    return proc_.waitForFinished(timeout_ms) && proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0;
  }
  bool terminate() {
    ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
    return wait_ended();
  }

 private:
  QString log_path_;
  QProcess proc_;
  bool started_ = false;
};

}  // namespace lathmere::test
