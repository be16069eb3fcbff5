/*
 * Turns each transfer end that a workspace reports into one journal row and hands it to a writer
 * that owns the disk. journal_kind and journal_outcome reduce a TransferEnd's enums to the stored
 * names, journal_row copies the remaining fields, and journal_keeps filters out receptions that
 * carried nothing. JournalRecorder connects to ChannelEvents::transfer_ended and passes each kept
 * row to JournalWriter::record, which only queues it. RunningJournal builds the writer and then
 * the recorder, sends writer errors back to its own thread through a helper QObject, and tears
 * them down recorder first.
 */
#include "journal/journal_recorder.h"

#include "app/channel_events.h"
#include "journal/journal_writer.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>

namespace lathmere {

// A serve role wins over the form, so a Get serve is "serve-get" in either direction. Otherwise
// Text gives the bare way and the other forms prefix it; for example, a Binary Receive with no
// serve role is "binary-receive".
QString journal_kind(const TransferEnd& end) {
  const bool send = end.kind == TransferKind::Send;
  switch (end.serve) {
    case ServeRole::Get: return QStringLiteral("serve-get");
    case ServeRole::Log: return QStringLiteral("log");
    case ServeRole::Save: return QStringLiteral("serve-save");
    case ServeRole::Command: return QStringLiteral("serve-command");
    case ServeRole::None: break;
  }
  const QString way = send ? QStringLiteral("send") : QStringLiteral("receive");
  switch (end.form) {
    case TransferForm::Direct: return QStringLiteral("direct-") + way;
    case TransferForm::Binary: return QStringLiteral("binary-") + way;
    case TransferForm::Mazatrol: return QStringLiteral("mazatrol-") + way;
    case TransferForm::Text: break;
  }
  return way;
}

QString journal_outcome(const TransferEnd& end) {
  switch (end.outcome) {
    case TransferOutcome::Finished: return QStringLiteral("finished");
    case TransferOutcome::Cancelled: return QStringLiteral("cancelled");
    case TransferOutcome::Failed: break;
  }
  // Only a failure splits in two: port_lost turns it into "port-lost" instead of "failed".
  return end.port_lost ? QStringLiteral("port-lost") : QStringLiteral("failed");
}

JournalRow journal_row(const TransferEnd& end) {
  JournalRow row;
  row.machine = end.machine_name;
  row.kind = journal_kind(end);
  row.origin = end.origin;
  row.file = end.file_name.isEmpty() ? QString() : QDir::toNativeSeparators(end.file_name);
  row.bytes = end.bytes;
  row.lines = end.lines;
  row.sha256 = end.sha256;
  // Without an end time the row is stamped when it is built, on the recorder's thread, not when
  // the transfer stopped.
  row.ended = end.ended_utc.isValid() ? end.ended_utc : QDateTime::currentDateTimeUtc();
  // A transfer that could not start began and ended at once.
  row.started = end.started_utc.isValid() ? end.started_utc : row.ended;
  row.outcome = journal_outcome(end);
  row.status = end.detail;
  row.backup = end.backup_file;
  return row;
}

// Sends are always kept, and so is a finished reception with zero bytes; only an unfinished empty
// reception is dropped.
bool journal_keeps(const TransferEnd& end) {
  // A channel that listened and heard nothing moved no program.
  return !(end.kind == TransferKind::Receive && end.bytes == 0 && end.outcome != TransferOutcome::Finished);
}

JournalRecorder::JournalRecorder(ChannelEvents& events, JournalWriter& writer) : writer_(writer) {
  connect(&events, &ChannelEvents::transfer_ended, this, [this](int, const TransferEnd& end) {
    if (journal_keeps(end)) writer_.record(journal_row(end));
  });
}

JournalRecorder::~JournalRecorder() = default;

RunningJournal::RunningJournal(ChannelEvents& events, const QString& path, int keep_days,
                               std::function<void(const QString&)> report)
    : path_(path), context_(std::make_unique<QObject>()) {
  JournalWriter::Options options;
  options.path = path;
  options.keep_days = keep_days;
  QPointer<QObject> context = context_.get();
  options.on_error = [context, report = std::move(report), path](const QString& error) {
    // On the journal's thread: the message goes back to the thread that made the journal.
    const QString message = QStringLiteral("Transfer journal %1: %2 (transfers go on without it)")
                                .arg(QDir::toNativeSeparators(path), error);
    QMetaObject::invokeMethod(
        context.data(), [report, message] { if (report) report(message); }, Qt::QueuedConnection);
  };
  writer_ = std::make_unique<JournalWriter>(std::move(options));
  recorder_ = std::make_unique<JournalRecorder>(events, *writer_);
}

RunningJournal::~RunningJournal() {
  // The recorder goes first so that no transfer_ended can call record on a writer being destroyed.
  // context_, declared before writer_, outlives the writer's final error report.
  recorder_.reset();
  writer_.reset();  // writes what is queued
}

}  // namespace lathmere
