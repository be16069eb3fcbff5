/*
 * Moves journal rows from any thread onto one background thread that owns the JournalStore. record
 * appends to a bounded deque under mutex_ and signals wake_. run drains the whole deque into a
 * batch, inserts it in one transaction, prunes old rows at most hourly, and signals idle_ for
 * flush. Errors and dropped-row counts surface only through report, which runs on the writer
 * thread and calls on_error once.
 */
#include "journal/journal_writer.h"

#include <QDateTime>

namespace lathmere {

JournalWriter::JournalWriter(Options options) : options_(std::move(options)) { thread_ = std::thread([this] { run(); }); }

JournalWriter::~JournalWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // run leaves its loop only once the queue is empty, so joining here writes every queued row
  // first.
  wake_.notify_all();
  thread_.join();
}

void JournalWriter::record(JournalRow row) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= kMaxQueued) {
      ++dropped_;  // reported on the journal's thread, like every error
      return;
    }
    queue_.push_back(std::move(row));
  }
  wake_.notify_one();
}

void JournalWriter::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // busy_ covers the batch already taken off the queue, so an empty queue alone does not mean its
  // rows are on disk.
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::int64_t JournalWriter::written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

void JournalWriter::report(const QString& error) {
  // reported_ is touched only from run, on the writer thread, so it needs no lock.
  if (reported_) return;
  reported_ = true;
  if (options_.on_error) options_.on_error(error);
}

void JournalWriter::run() {
  JournalStore store;
  QString error;
  // After a failed open the loop still runs and empties the queue, so rows are discarded while
  // flush and the destructor still return.
  if (!store.open(options_.path, false, &error)) report(error);
  QDateTime next_prune;
  for (;;) {
    std::vector<JournalRow> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The ten-minute timeout wakes an idle thread, so the hourly prune still runs when no rows
      // arrive.
      wake_.wait_for(lock, std::chrono::minutes(10), [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty() && stopping_) break;
      while (!queue_.empty()) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      // Set in the same lock that empties the queue, so flush never sees the rows in neither
      // place.
      busy_ = true;
    }
    std::int64_t dropped = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped = std::exchange(dropped_, 0);
    }
    if (dropped > 0) report(QStringLiteral("%1 transfer(s) not journaled: the journal fell behind").arg(dropped));
    if (!batch.empty() && store.is_open()) {
      if (store.insert(batch, &error)) {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ += std::int64_t(batch.size());
      } else {
        report(error);
      }
    }
    // Retention: at the start and then hourly, on this thread.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The first pass, at the first row or ten minutes after start, prunes at once because
    // next_prune is invalid; later passes prune only once an hour has gone by.
    if (options_.keep_days > 0 && store.is_open() && (!next_prune.isValid() || now >= next_prune)) {
      if (store.prune(now.addDays(-options_.keep_days), &error) < 0) report(error);
      next_prune = now.addSecs(3600);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    idle_.notify_all();
  }
  // Wakes any flush still waiting after the loop has ended.
  idle_.notify_all();
}

}  // namespace lathmere
