// The running program's saver: a thread of its own writes the channel's files, one job at
// a time, while the channel's thread handles its port. The channel waits for a job only
// as long as it asks (see FileSaver::save); what ends later is handed back through the
// channel's event loop.
//
// Threading: create and use it on the channel's thread, which must run a Qt event loop
// for late results. The writing thread starts with the first job.
// Ownership and errors: as FileSaver. The destructor waits for queued jobs.
#pragma once

#include "engine/file_saver.h"

#include <memory>

namespace lathmere {

class BackgroundFileSaver final : public FileSaver {
 public:
  // `perform` does each job on the writing thread (perform_save unless a test holds it).
  explicit BackgroundFileSaver(std::function<SaveResult(const SaveJob&)> perform = perform_save);
  ~BackgroundFileSaver() override;
  BackgroundFileSaver(const BackgroundFileSaver&) = delete;
  BackgroundFileSaver& operator=(const BackgroundFileSaver&) = delete;

  std::optional<SaveResult> save(SaveJob job, int wait_ms,
                                 std::function<void(const SaveResult&)> late) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace lathmere
