// The journal's listener: every transfer a workspace's channels end becomes one row, handed
// to a JournalWriter (which writes it on its own thread).
//
// What a row says: the kind ("send", "receive", "serve-get", "serve-save", "serve-command",
// "log", "direct-send", "direct-receive", "binary-send", "binary-receive", "mazatrol-send",
// "mazatrol-receive"), who started it, the file, the bytes over the line (a stopped send:
// as far as it got), the lines, the SHA-256 of the bytes sent or saved, the start and end
// (UTC), the outcome ("finished", "cancelled", "failed", "port-lost") with the status
// text, and the backup copy written.
//
// Threading: create on the thread that owns the workspace (its events arrive there
// queued); a channel never waits for the recorder or the disk. Ownership: the recorder
// uses `writer`, which must outlive it, and stops listening when destroyed.
// Errors: a journal that cannot be opened or written is told once through `report` (called
// on the recorder's thread); transfers go on and their rows are lost.
#pragma once

#include "engine/channel_observer.h"
#include "journal/journal_store.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace lathmere {

class ChannelEvents;
class JournalWriter;

// False for what moved no program: a reception that was stopped (or lost its port) before
// anything arrived.
bool journal_keeps(const TransferEnd& end);
// The row for a transfer's end (pure).
JournalRow journal_row(const TransferEnd& end);
// The kind and outcome names a row holds.
QString journal_kind(const TransferEnd& end);
QString journal_outcome(const TransferEnd& end);

class JournalRecorder final : public QObject {
 public:
  // Listens to `events` (a Workspace's forwarded events) and records into `writer`.
  JournalRecorder(ChannelEvents& events, JournalWriter& writer);
  ~JournalRecorder() override;

 private:
  JournalWriter& writer_;
};

// A journal for a running program: the writer on `path` (keeping `keep_days` days, 0:
// forever) and the recorder on `events`. `report` receives the first failure, once, on the
// calling thread. Destroying it writes what is queued.
class RunningJournal {
 public:
  RunningJournal(ChannelEvents& events, const QString& path, int keep_days,
                 std::function<void(const QString& message)> report);
  ~RunningJournal();
  RunningJournal(const RunningJournal&) = delete;
  RunningJournal& operator=(const RunningJournal&) = delete;

  JournalWriter& writer() { return *writer_; }
  const QString& path() const { return path_; }

 private:
  QString path_;
  std::unique_ptr<QObject> context_;  // where the writer's failure is handed back
  std::unique_ptr<JournalWriter> writer_;
  std::unique_ptr<JournalRecorder> recorder_;
};

}  // namespace lathmere
