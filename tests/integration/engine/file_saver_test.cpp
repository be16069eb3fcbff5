// The channel's background saver: what ends within the wait is answered at once, a slow
// job is answered later on the channel's thread, in order, and closing waits for jobs.
#include "engine/background_file_saver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace lathmere {
namespace {

// Returns "<missing>" for a file that cannot be opened, so an expectation on an unwritten file
// fails with a readable value rather than an empty array.
QByteArray read_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Runs this thread's events in slices of up to 10 ms until done() holds or ms pass, then asks
// done() once more; answers posted to this thread arrive only while it spins here.
bool run_events_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Holds every job on the writing thread until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
  // Blocks the writing thread until release() sets open, then unlocks before saving so the save
  // itself runs without the mutex held.
  SaveResult perform(const SaveJob& job) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return open; });
    l.unlock();
    return perform_save(job);
  }
};

TEST(BackgroundSaver, AQuickSaveIsAnsweredAtOnceWithItsNumberedCopy) {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("backup"));
  BackgroundFileSaver saver;
  bool late_called = false;
  // A wait of -1 gives the result straight back; the first copy in the backup folder gets the
  // suffix -01.
  const auto r = saver.save({dir.filePath("P1.NC"), "O1\r\n", dir.filePath("backup")}, -1,
                            [&](const SaveResult&) { late_called = true; });
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok()) << r->error.toStdString();
  EXPECT_EQ(read_file(dir.filePath("P1.NC")), "O1\r\n");
  EXPECT_EQ(r->backup_path, dir.filePath("backup/P1-01.NC"));
  EXPECT_EQ(read_file(r->backup_path), "O1\r\n");
  // Running events for 50 ms shows that a job answered at once never calls its late callback as
  // well.
  run_events_until([] { return false; }, 50);
  EXPECT_FALSE(late_called);
}

TEST(BackgroundSaver, ASlowSaveIsAnsweredLaterInOrderOnTheCallersThread) {
  QTemporaryDir dir;
  Gate gate;
  BackgroundFileSaver saver([&](const SaveJob& j) { return gate.perform(j); });
  std::vector<QString> order;
  std::vector<bool> on_callers_thread;
  auto late_for = [&](const char* name) {
    return [&, name](const SaveResult& r) {
      EXPECT_TRUE(r.ok()) << r.error.toStdString();
      order.push_back(QString::fromLatin1(name));
      on_callers_thread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    };
  };
  QElapsedTimer t;
  t.start();
  // The gated job cannot end within 50 ms, so save returns no value only after that wait; 45
  // leaves room for timer granularity.
  EXPECT_FALSE(saver.save({dir.filePath("A.NC"), "A", {}}, 50, late_for("A")).has_value());
  EXPECT_GE(t.elapsed(), 45);
  // With a wait of 0 the call returns at once, queued behind A.
  EXPECT_FALSE(saver.save({dir.filePath("B.NC"), "B", {}}, 0, late_for("B")).has_value());
  EXPECT_FALSE(QFile::exists(dir.filePath("A.NC")));
  gate.release();
  // The late answers come only through this thread's events, so they must be run here.
  ASSERT_TRUE(run_events_until([&] { return order.size() == 2; }, 5000));
  EXPECT_EQ(order, (std::vector<QString>{"A", "B"}));
  EXPECT_EQ(on_callers_thread, (std::vector<bool>{true, true}));
  EXPECT_EQ(read_file(dir.filePath("A.NC")), "A");
  EXPECT_EQ(read_file(dir.filePath("B.NC")), "B");
}

TEST(BackgroundSaver, AFailedSaveSaysWhyAndLeavesTheOldFile) {
  QTemporaryDir dir;
  QFile old(dir.filePath("P.NC"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("OLD");
  old.close();
  BackgroundFileSaver saver;
  // A folder where the file should be: the rename cannot replace it.
  QDir().mkpath(dir.filePath("D.NC"));
  // No callback is given because a wait of -1 answers directly.
  const auto r = saver.save({dir.filePath("D.NC"), "NEW", {}}, -1, {});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->ok());
  EXPECT_TRUE(r->error.contains("D.NC")) << r->error.toStdString();
  EXPECT_EQ(read_file(dir.filePath("P.NC")), "OLD");
}

TEST(BackgroundSaver, ClosingWaitsForQueuedSaves) {
  QTemporaryDir dir;
  Gate gate;
  {
    BackgroundFileSaver saver([&](const SaveJob& j) { return gate.perform(j); });
    for (int i = 0; i < 3; ++i)
      EXPECT_FALSE(saver.save({dir.filePath(QString("P%1.NC").arg(i)), "X", {}}, 0, {}).has_value());
    // Released while the saver still exists: its destruction at the closing brace must then
    // complete all three jobs before the files are read below.
    gate.release();
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_file(dir.filePath(QString("P%1.NC").arg(i))), "X") << i;
}

}  // namespace
}  // namespace lathmere
