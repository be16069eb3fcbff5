/*
 * Runs save jobs on one worker thread in the order given and lets the caller wait a bounded time
 * for its own job. save queues an entry with a rising id, marks it as waited for, and blocks on
 * the condition variable until done_id reaches that id or the time runs out. The worker runs
 * perform without the lock, then either hands the result to the waiting save through waited_result
 * or, when the caller has given up, posts a call to late through ctx's event queue.
 */
#include "engine/background_file_saver.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace lathmere {

struct BackgroundFileSaver::Impl {
  struct Entry {
    std::uint64_t id = 0;
    SaveJob job;
    std::function<void(const SaveResult&)> late;
  };

  std::function<SaveResult(const SaveJob&)> perform;
  QObject ctx;  // on the channel's thread: late results are delivered through it
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Entry> queue;
  std::uint64_t next_id = 1;
  std::uint64_t done_id = 0;      // every job up to this one has ended
  std::uint64_t waited_id = 0;    // the job save() is waiting for, 0 when none
  SaveResult waited_result;
  bool stopping = false;
  std::thread worker;

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Wakes for a new job or for stopping; jobs still queued are done after stopping is set, so
      // the destructor's join waits for them.
      changed.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) return;  // stopping, and everything written
      Entry e = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      SaveResult r = perform(e.job);
      lock.lock();
      done_id = e.id;
      // save clears waited_id under the lock when it gives up, so a result never goes both to the
      // waiting caller and to late.
      if (waited_id == e.id) {
        waited_result = std::move(r);
        waited_id = 0;
      } else if (e.late) {
        QMetaObject::invokeMethod(
            &ctx, [late = std::move(e.late), r = std::move(r)] { late(r); }, Qt::QueuedConnection);
      }
      changed.notify_all();
    }
  }
};

BackgroundFileSaver::BackgroundFileSaver(std::function<SaveResult(const SaveJob&)> perform)
    : d_(std::make_unique<Impl>()) {
  d_->perform = std::move(perform);
}

BackgroundFileSaver::~BackgroundFileSaver() {
  {
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->stopping = true;
  }
  d_->changed.notify_all();
  if (d_->worker.joinable()) d_->worker.join();
}

std::optional<SaveResult> BackgroundFileSaver::save(SaveJob job, int wait_ms,
                                                    std::function<void(const SaveResult&)> late) {
  std::unique_lock<std::mutex> lock(d_->mutex);
  if (!d_->worker.joinable()) d_->worker = std::thread([this] { d_->run(); });
  const std::uint64_t id = d_->next_id++;
  d_->queue.push_back({id, std::move(job), std::move(late)});
  d_->waited_id = id;
  d_->changed.notify_all();
  // Jobs end in id order, so done_id at or past id means this job has ended.
  const auto ended = [&] { return d_->done_id >= id; };
  if (wait_ms < 0)
    d_->changed.wait(lock, ended);
  else
    d_->changed.wait_for(lock, std::chrono::milliseconds(wait_ms), ended);
  if (ended()) return std::move(d_->waited_result);
  // Too slow: the worker hands the result to `late` when the job ends.
  d_->waited_id = 0;
  return std::nullopt;
}

}  // namespace lathmere
