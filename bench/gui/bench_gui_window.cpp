// The desktop window under load, two measures:
//
//   bench_gui_window --machines 32 [--seconds 20] [--baud 115200] [--queue-ms 2] [--pty]
//     N simulated machines (sim:// drip-feed controls at the baud rate) all sending at
//     once into the window, the first machine's frame on screen. With --pty each machine
//     is a lathmere-sim process on a pseudo-terminal instead, run at nice 10: the
//     machines' own work then weighs on the PC as little as real controls do. On the GUI thread a
//     10 ms timer measures how late each of its ticks comes (the event loop's latency,
//     p50 / p99 / max), and the GUI thread's and the whole process's CPU are taken.
//
//   bench_gui_window --load-lines 100000
//     One machine with address colouring on loads a program of that many lines: the time
//     from the Load command to the first paint of the editor showing it, the memory it
//     takes, and the longest paint while jumping through the program.
//
// Runs on the offscreen platform unless DISPLAY is set. Prints one line per figure.
#include "app/channel_events.h"
#include "app/question_relay.h"
#include "app/workspace.h"
#include "gui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <cstdio>
#include <ctime>
#include <random>
#include <sys/resource.h>
#include <vector>

using namespace lathmere;

namespace {

// CLOCK_THREAD_CPUTIME_ID counts only the calling thread. Called from the GUI thread, it measures
// the GUI thread alone.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// User plus system time of every thread in the process, with microseconds summed before dividing.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads the VmRSS line of /proc/self/status, which is in kB. For example, "VmRSS:   123456 kB"
// becomes 123456. The function returns 0 if the file cannot be opened or has no such line.
long rss_kb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& l : f.readAll().split('\n'))
    if (l.startsWith("VmRSS:")) return l.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// True only if the file opened and every byte was written.
bool write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The program has lines + 4 text lines: "%", "O1000", the N blocks, "M30" and "%". big_program
// waits for that count. About 28 bytes are reserved per block; for example, block 1 is "N1 G01
// X1.25 Y-1.5 F300\r\n", which is 25 bytes.
QByteArray program(int lines) {
  QByteArray p = "%\r\nO1000\r\n";
  p.reserve(lines * 28);
  for (int i = 1; i <= lines; ++i)
    p += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i % 500) + ".25 Y-" +
         QByteArray::number(i % 77) + ".5 F300\r\n";
  return p + "M30\r\n%\r\n";
}

// Takes the nearest-rank percentile of a sorted copy, using index round(p × (n − 1)). For 100
// values, p = 0.99 gives index 98 and p = 1.0 gives the maximum. An empty set gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

// Runs the event loop in slices of up to 10 ms until done() holds, returning false after ms. With
// a predicate that is always false, it simply keeps events flowing for ms.
bool wait_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

int many_machines(int machines, int seconds, int baud, int queue_ms, bool pty) {
  QTemporaryDir dir;
  const QString d = dir.path() + QLatin1Char('/');
  QDir().mkpath(d + QStringLiteral("sim"));
  // Long enough to keep every machine sending for the whole run.
  const int lines = std::max(1000, seconds * baud / 10 / 30 + 500);
  write(d + QStringLiteral("prog.nc"), program(lines));
  QByteArray ini = "[Lathmere]\nMultiServer=1\nSaveLastMachine=0\n";
  std::vector<std::unique_ptr<QProcess>> controls;
  for (int i = 0; i < machines; ++i) {
    const QByteArray name = "m" + QByteArray::number(i);
    QByteArray device = "sim://" + name;
    // With --pty, each machine is a lathmere-sim started through nice -n 10, and its link path
    // becomes the device. The loop waits up to 10 s for the link to appear before configuring the
    // next machine.
    if (pty) {
      const QString link = d + QStringLiteral("tty-") + QString::fromLatin1(name);
      auto p = std::make_unique<QProcess>();
      p->setStandardOutputFile(QProcess::nullDevice());
      p->start(QStringLiteral("nice"),
               {QStringLiteral("-n"), QStringLiteral("10"), QStringLiteral(LATHMERE_SIM_PATH), QStringLiteral("--pty"), link,
                QStringLiteral("--mode"), QStringLiteral("drip"), QStringLiteral("--buffer"), QStringLiteral("1000000"),
                QStringLiteral("--rate"), QStringLiteral("0"), QStringLiteral("--flow"), QStringLiteral("xon"),
                QStringLiteral("--idle-ms"), QStringLiteral("5000")});
      controls.push_back(std::move(p));
      device = link.toLocal8Bit();
      wait_until([&] { return QFileInfo::exists(link); }, 10000);
    }
    // Adds one [Machine n] section per machine, numbered from 1, with the device, baud rate, 8N1
    // framing, WaitForSignal=0 and the SendQueueMs under test.
    ini += "[Machine " + QByteArray::number(i + 1) + "]\nCommDevice=" + device + "\nCommBaudRate=" +
           QByteArray::number(baud) + "\nCommParity=N\nCommDataBits=8\nCommStopBits=1\nWaitForSignal=0\nSendQueueMs=" + QByteArray::number(queue_ms) + "\n";
    // A sim/<name>.json is written for every machine. Its rate is baud / 10 characters per second,
    // for example 11520 at 115200 baud.
    write(d + QStringLiteral("sim/") + QString::fromLatin1(name) + QStringLiteral(".json"),
          R"({"mode":"drip","baud":)" + QByteArray::number(baud) + R"(,"buffer":256,"idle_ms":2000,"rate":)" +
              QByteArray::number(baud / 10) + "}");
  }
  write(d + QStringLiteral("DNC.ini"), ini);

  // The workspace is loaded before the window builds its channel frames. Ports are opened only
  // after that.
  QuestionRelay relay;
  Workspace ws(d, &relay);
  ws.load();
  gui::MainWindow window(ws, relay, gui::MainWindowOptions{0, d});
  window.build_channels();
  ws.open_all_ports();
  window.show();
  // Gives all ports 20 s to open. On timeout it only prints a warning and carries on.
  if (!wait_until([&] {
        for (int i = 0; i < ws.channel_count(); ++i)
          if (!ws.channel(i).snapshot().port_open) return false;
        return true;
      }, 20000))
    std::fprintf(stderr, "not every port opened\n");
  for (int i = 0; i < ws.channel_count(); ++i) ws.channel(i).send_file(d + QStringLiteral("prog.nc"));
  // Waits until the last machine shows progress or has its buttons disabled, so measuring starts
  // once sending has begun.
  wait_until([&] { return ws.channel(machines - 1).snapshot().progress_visible || !ws.channel(machines - 1).snapshot().buttons_enabled; }, 10000);

  std::vector<double> late_ms;
  QElapsedTimer clock;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  qint64 last = 0;
  std::vector<std::pair<double, double>> stalls;  // (when, how late) of ticks over 100 ms late
  // Each tick records how far its gap from the previous tick exceeds 10 ms, never below 0. For
  // example, a 13.5 ms gap is 3.5 ms late. Ticks more than 100 ms late are also kept as stalls,
  // with the previous tick's time in seconds.
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    late_ms.push_back(std::max(0.0, double(now - last) / 1e6 - 10.0));
    if (late_ms.back() > 100) stalls.emplace_back(double(last) / 1e9, late_ms.back());
    last = now;
  });
  std::map<QString, long> counts;
  QObject::connect(&ws.events(), &ChannelEvents::buffer_changed, &window,
                   [&](int, const BufferChange& c, const BufferDrawing&) {
                     static const char* const kinds[] = {"text",  "added",    "line",     "active-line",
                                                         "caret", "read-only", "modified", "bar"};
                     // Masking the kind with 7 keeps the index inside the eight names.
                     ++counts[QString::fromLatin1(kinds[int(c.kind) & 7])];
                   });
  QObject::connect(&ws.events(), &ChannelEvents::status_note, &window, [&] { ++counts[QStringLiteral("note")]; });
  QObject::connect(&ws.events(), &ChannelEvents::progress, &window, [&] { ++counts[QStringLiteral("progress")]; });
  QObject::connect(&ws.events(), &ChannelEvents::xon_indicator, &window, [&] { ++counts[QStringLiteral("xon")]; });
  // The CPU baselines are taken just before the clock starts. last is set to the start time, so
  // the first tick's lateness is measured from there.
  const double cpu0 = thread_cpu_seconds();
  const double proc0 = process_cpu_seconds();
  clock.start();
  last = clock.nsecsElapsed();
  tick.start();
  QEventLoop loop;
  // A local event loop runs for the requested seconds while the window is serving the transfers.
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  tick.stop();
  const double wall = double(clock.nsecsElapsed()) / 1e9;
  const double gui_cpu = thread_cpu_seconds() - cpu0;
  const double proc_cpu = process_cpu_seconds() - proc0;
  // A channel counts as still sending if its buttons are disabled at the end.
  int sending = 0;
  for (int i = 0; i < ws.channel_count(); ++i)
    if (!ws.channel(i).snapshot().buttons_enabled) ++sending;

  std::printf("machines sending at once: %d of %d at %d baud (SendQueueMs=%d, %s), %d-line program, %.1f s\n",
              sending, machines, baud, queue_ms, pty ? "lathmere-sim on pseudo-terminals at nice 10" : "sim:// in the process",
              lines, wall);
  std::printf("event-loop latency of a 10 ms timer: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu ticks)\n",
              percentile(late_ms, 0.5), percentile(late_ms, 0.99), percentile(late_ms, 1.0), late_ms.size());
  std::printf("GUI thread CPU: %.1f %% of one core; whole process: %.1f %% of one core\n", 100 * gui_cpu / wall,
              100 * proc_cpu / wall);
  std::printf("resident memory: %ld MB\n", rss_kb() / 1024);
  std::printf("ticks over 100 ms late: %zu", stalls.size());
  // Prints up to five stalls, then ", ...)" if there were more.
  for (size_t i = 0; i < stalls.size() && i < 5; ++i) std::printf("%s%.0f ms at %.1f s", i ? ", " : " (", stalls[i].second, stalls[i].first);
  std::printf("%s\n", stalls.empty() ? "" : stalls.size() > 5 ? ", ...)" : ")");
  std::printf("events reaching the window a second:");
  // Each kind's count is divided by the wall time to give a rate per second.
  for (const auto& [k, n] : counts) std::printf(" %s %.0f", qPrintable(k), double(n) / wall);
  std::printf("\n");
  // The relay is closed first, then the window is hidden and the workspace closed. The simulator
  // processes are terminated last, with up to 3 s each to finish.
  relay.close();
  window.hide();
  ws.close();
  for (auto& p : controls) {
    p->terminate();
    p->waitForFinished(3000);
  }
  return 0;
}

int big_program(int lines) {
  QTemporaryDir dir;
  const QString d = dir.path() + QLatin1Char('/');
  write(d + QStringLiteral("big.nc"), program(lines));
  write(d + QStringLiteral("DNC.ini"),
        "[Lathmere]\nMultiServer=1\nSaveLastMachine=0\nUseColorHighlight=1\nAddress1=X\nColor1=clRed\n"
        "Address2=Y\nColor2=clBlue\nAddress3=N\nBold3=1\nAddress4=F\nColor4=clFuchsia\n"
        "[Mill]\nCommDevice=sim://mill\n");
  QuestionRelay relay;
  Workspace ws(d, &relay);
  ws.load();
  gui::MainWindow window(ws, relay, gui::MainWindowOptions{0, d});
  window.build_channels();
  ws.open_all_ports();
  window.show();
  gui::EditorView* editor = window.frame(0)->editor();
  wait_until([&] { return ws.channel(0).snapshot().port_open; }, 10000);
  // Events run for 300 ms so that start-up work settles before the baseline resident memory is
  // read.
  wait_until([] { return false; }, 300);
  const long rss0 = rss_kb();

  // The first paint that shows the program, and the moment the whole text is in the view.
  struct PaintWatch : QObject {
    gui::EditorView* editor;
    QElapsedTimer* clock;
    qint64 first_paint = -1;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint && first_paint < 0 && editor->blockCount() > 1)
        QTimer::singleShot(0, this, [this] {
          if (first_paint < 0) first_paint = clock->nsecsElapsed();
        });
      return false;
    }
  };
  QElapsedTimer clock;
  PaintWatch watch;
  watch.editor = editor;
  watch.clock = &clock;
  editor->viewport()->installEventFilter(&watch);
  // The event loop's latency while the program comes in.
  std::vector<double> late_ms;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  qint64 last = 0;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    late_ms.push_back(std::max(0.0, double(now - last) / 1e6 - 10.0));
    last = now;
  });
  // Records when the channel's first Reset change reaches the window.
  qint64 arrived = -1;
  QObject::connect(&ws.events(), &ChannelEvents::buffer_changed, &window,
                   [&](int, const BufferChange& c, const BufferDrawing&) {
                     if (c.kind == BufferChange::Reset && arrived < 0) arrived = clock.nsecsElapsed();
                   });
  clock.start();
  tick.start();
  // Load is issued right after the clock starts, so every time below is counted from the Load
  // command.
  ws.channel(0).load_file(d + QStringLiteral("big.nc"));
  wait_until([&] { return watch.first_paint >= 0; }, 120000);
  const double first_paint_ms = double(watch.first_paint) / 1e6;
  // Loading is complete once the editor holds all lines + 4 lines and reports it is no longer
  // loading.
  wait_until([&] { return editor->blockCount() >= lines + 4 && !editor->loading(); }, 120000);
  const double loaded_ms = double(clock.nsecsElapsed()) / 1e6;
  // Another 500 ms of events, so the latency samples include the period just after loading.
  wait_until([] { return false; }, 500);
  tick.stop();
  const long rss1 = rss_kb();

  // Jumps through the program, each painted at once.
  std::mt19937 rng(7);
  QScrollBar* bar = editor->verticalScrollBar();
  std::vector<double> paints;
  for (int i = 0; i < 60; ++i) {
    const int to = i == 0 ? bar->maximum() : std::uniform_int_distribution<int>(0, bar->maximum())(rng);
    QElapsedTimer t;
    t.start();
    bar->setValue(to);
    // repaint() paints at once, so each measured time covers both the scroll and its paint.
    editor->viewport()->repaint();
    paints.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  std::printf("%d-line program (%lld KB), colouring on: first paint %.0f ms after Load, every line in the view "
              "after %.0f ms\n",
              lines, static_cast<long long>(QFile(d + QStringLiteral("big.nc")).size() / 1024), first_paint_ms,
              loaded_ms);
  std::printf("the channel's new text reached the window after %.0f ms\n", double(arrived) / 1e6);
  std::printf("event-loop latency of a 10 ms timer meanwhile: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              percentile(late_ms, 0.5), percentile(late_ms, 0.99), percentile(late_ms, 1.0));
  std::printf("memory for it: %ld MB (resident %ld MB before, %ld MB after)\n", (rss1 - rss0) / 1024, rss0 / 1024,
              rss1 / 1024);
  std::printf("a jump through it and its paint: p50 %.1f ms, max %.1f ms (%zu jumps)\n", percentile(paints, 0.5),
              percentile(paints, 1.0), paints.size());
  relay.close();
  window.hide();
  ws.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The platform must be chosen before QApplication is constructed. The offscreen platform is used
  // only when neither DISPLAY nor QT_QPA_PLATFORM is set.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  // Returns the integer after the named option, or def if the option is absent or last. A
  // non-numeric value gives 0.
  auto value = [&](const QString& name, int def) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : def;
  };
  // --load-lines takes precedence. Otherwise the many-machine run uses the given options or its
  // defaults.
  if (args.contains(QStringLiteral("--load-lines"))) return big_program(value(QStringLiteral("--load-lines"), 100000));
  return many_machines(value(QStringLiteral("--machines"), 32), value(QStringLiteral("--seconds"), 20),
                       value(QStringLiteral("--baud"), 115200), value(QStringLiteral("--queue-ms"), 2),
                       args.contains(QStringLiteral("--pty")));
}
