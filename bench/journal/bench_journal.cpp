// The transfer journal under load, two measurements (both, without arguments):
//
//   bench_journal rows [--machines 32] [--transfers 200] [--db PATH]
//     32 channel threads end short transfers at once, as fast as they can, through the
//     channel events the program uses (each machine's events forwarded to the workspace's,
//     the recorder on the main thread, the writer on its own). Prints how long a channel's
//     thread spends reporting an end (p50/p99/max: the delay the journal can add to a
//     transfer) and rows per second from the first end to the last row committed.
//
//   bench_journal query [--rows 1000000] [--machines 32] [--db PATH]
//     Fills a journal with a year of rows for 32 machines (once; the file is kept when
//     --db names one) and times the query of one machine over one week (p50/p99/max of 50).
#include "app/channel_events.h"
#include "journal/journal_recorder.h"
#include "journal/journal_store.h"
#include "journal/journal_writer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace lathmere;

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int arg_int(const QStringList& args, const QString& name, int fallback) {
  const qsizetype i = args.indexOf(name);
  return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

QString arg_text(const QStringList& args, const QString& name) {
  const qsizetype i = args.indexOf(name);
  return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}

int bench_rows(const QStringList& args, const QString& db) {
  const int machines = arg_int(args, "--machines", 32);
  const int transfers = arg_int(args, "--transfers", 200);
  const int total = machines * transfers;

  ChannelEvents workspace_events;
  std::vector<std::unique_ptr<ChannelEvents>> channel_events;
  for (int m = 0; m < machines; ++m) {
    channel_events.push_back(std::make_unique<ChannelEvents>());
    forward_channel_events(*channel_events.back(), workspace_events);
  }
  QString error;
  RunningJournal journal(workspace_events, db, 0, [&](const QString& e) { error = e; });

  std::vector<std::vector<double>> emit_us(static_cast<size_t>(machines));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const QString sha = QString(64, QLatin1Char('a'));
  for (int m = 0; m < machines; ++m) {
    threads.emplace_back([&, m] {
      ChannelEvents& ev = *channel_events[static_cast<size_t>(m)];
      auto& times = emit_us[static_cast<size_t>(m)];
      times.reserve(static_cast<size_t>(transfers));
      ++ready;
      while (!go) std::this_thread::yield();
      for (int t = 0; t < transfers; ++t) {
        TransferEnd end;
        end.machine_name = QStringLiteral("Machine %1").arg(m + 1);
        end.origin = QStringLiteral("button");
        end.file_name = QStringLiteral("/nc/O%1.NC").arg(t, 4, 10, QLatin1Char('0'));
        end.bytes = 2000;
        end.lines = 80;
        end.sha256 = sha;
        end.detail = QStringLiteral("Finished Sending");
        end.started_utc = QDateTime::currentDateTimeUtc();
        end.ended_utc = end.started_utc;
        const auto t0 = Clock::now();
        emit ev.transfer_ended(m, end);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  while (ready < machines) std::this_thread::yield();
  QElapsedTimer wall;
  wall.start();
  go = true;
  // The recorder lives on this thread: run its events until every row is written.
  while (journal.writer().written() < total && wall.elapsed() < 120000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (auto& t : threads) t.join();
  QCoreApplication::processEvents();
  journal.writer().flush();
  const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;

  std::vector<double> all;
  for (const auto& v : emit_us) all.insert(all.end(), v.begin(), v.end());
  JournalStore store;
  store.open(db, true, &error);
  const auto rows = store.query(JournalFilter{}, &error);
  std::printf("machines %d, transfers %d, rows written %lld (in the file: %zu)%s%s\n", machines, total,
              static_cast<long long>(journal.writer().written()), rows.size(), error.isEmpty() ? "" : ", error: ",
              qPrintable(error));
  std::printf("rows per second (end reported to row committed, all rows): %.0f\n", total / seconds);
  std::printf("channel thread, reporting an end: p50 %.1f us, p99 %.1f us, max %.1f us\n", percentile(all, 0.50),
              percentile(all, 0.99), percentile(all, 1.0));
  return rows.size() == static_cast<size_t>(total) ? 0 : 1;
}

int bench_query(const QStringList& args, const QString& db) {
  const int rows_wanted = arg_int(args, "--rows", 1000000);
  const int machines = arg_int(args, "--machines", 32);
  JournalStore store;
  QString error;
  if (!store.open(db, false, &error)) {
    std::printf("cannot open %s: %s\n", qPrintable(db), qPrintable(error));
    return 1;
  }
  const QDateTime year_start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
  const qint64 span_ms = 365LL * 24 * 3600 * 1000;
  if (store.query(JournalFilter{QString(), {}, {}, {}, {}, {}, 1}, &error).empty()) {
    QElapsedTimer fill;
    fill.start();
    std::vector<JournalRow> batch;
    for (int i = 0; i < rows_wanted; ++i) {
      JournalRow r;
      r.machine = QStringLiteral("Machine %1").arg(i % machines + 1);
      r.kind = i % 3 ? QStringLiteral("send") : QStringLiteral("serve-get");
      r.origin = QStringLiteral("auto-serve");
      r.file = QStringLiteral("/srv/nc/O%1.NC").arg(i % 5000, 4, 10, QLatin1Char('0'));
      r.bytes = 1000 + i % 50000;
      r.lines = 40 + i % 2000;
      r.sha256 = QString::number(i % 5000).rightJustified(64, QLatin1Char('0'));
      r.started = year_start.addMSecs(span_ms / rows_wanted * i);
      r.ended = r.started.addSecs(60);
      r.outcome = QStringLiteral("finished");
      r.status = QStringLiteral("Finished Sending");
      batch.push_back(std::move(r));
      if (batch.size() == 20000 || i + 1 == rows_wanted) {
        if (!store.insert(batch, &error)) {
          std::printf("insert: %s\n", qPrintable(error));
          return 1;
        }
        batch.clear();
      }
    }
    std::printf("filled %d rows in %.1f s (%.0f rows/s in batches of 20,000)\n", rows_wanted,
                static_cast<double>(fill.elapsed()) / 1000, rows_wanted / (static_cast<double>(fill.elapsed()) / 1000));
  }
  std::vector<double> ms;
  size_t found = 0;
  for (int q = 0; q < 50; ++q) {
    JournalFilter f;
    f.machine = QStringLiteral("machine %1").arg(q % machines + 1);  // any case, as typed
    f.since = year_start.addDays(7 * (q % 50));
    f.until = f.since.addDays(7);
    QElapsedTimer t;
    t.start();
    found = store.query(f, &error).size();
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::printf("journal %s: %lld bytes\n", qPrintable(db), static_cast<long long>(QFile(db).size()));
  std::printf("query one machine, one week (%zu rows found): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", found,
              percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  QTemporaryDir tmp;
  QString db = arg_text(args, "--db");
  if (db.isEmpty()) db = tmp.filePath("journal.db");
  if (args.value(0) == "rows") return bench_rows(args, db);
  if (args.value(0) == "query") return bench_query(args, db);
  if (!args.isEmpty()) {
    std::printf("usage: bench_journal [rows|query] [options] (see the source's head)\n");
    return 2;
  }
  // Both, with their defaults, each on a journal of its own.
  const int rows = bench_rows(args, db);
  return bench_query(args, tmp.filePath("query.db")) | rows;
}
