// `lathmere --headless --data-dir DATA` as a child process for tests of the real program:
// its status notes (standard error, one "Machine: note" a line) are kept in a file beside
// the data folder, so the program never waits for the test to read them.
#pragma once

#include "sim_process.h"
#include "test_files.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

namespace lathmere::test {

class HeadlessProgram {
 public:
  HeadlessProgram(const QString& data_folder, const QProcessEnvironment& env)
      : log_path_(QDir(data_folder).filePath("../lathmere.log")) {
    proc_.setProgram(QStringLiteral(LATHMERE_PATH));
    proc_.setArguments({"--headless", "--data-dir", data_folder});
    proc_.setProcessEnvironment(env);
    proc_.setStandardErrorFile(log_path_);
    proc_.setStandardOutputFile(QProcess::nullDevice());
    proc_.start();
    started_ = proc_.waitForStarted(10000);
  }
  ~HeadlessProgram() { kill9(); }
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  bool started() const { return started_; }
  QString log() const { return QString::fromLocal8Bit(read_file(log_path_)); }
  // Waits until the log holds `text`; true when it came.
  bool wait_log(const QString& text, int timeout_ms = 30000) const {
    return SimProcess::wait_for([&] { return log().contains(text); }, timeout_ms);
  }
  // Asks the program to close as a service manager does (SIGTERM).
  void ask_to_close() { ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM); }
  // ask_to_close() and wait; true when it ended by itself with code 0.
  bool terminate() {
    ask_to_close();
    return proc_.waitForFinished(20000) && proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0;
  }
  // Ends the program at once, as a power cut or the OOM killer would.
  void kill9() {
    if (proc_.state() == QProcess::NotRunning) return;
    proc_.kill();
    proc_.waitForFinished(10000);
  }

 private:
  QString log_path_;
  QProcess proc_;
  bool started_ = false;
};

}  // namespace lathmere::test
