// The channel's events and commands on real threads, against sim:// machines: every
// listener on any thread gets the same events in the same order; commands return at once
// (also while the channel waits in a question) and do what the window's buttons do.
#include "app/workspace.h"
#include "channel_call.h"
#include "qt_gtest_printers.h"
#include "sim_process.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <future>
#include <mutex>

namespace lathmere::test {
namespace {

QByteArray nc_program(int lines) {
  QByteArray p = "%\r\nO1000\r\n";
  for (int i = 1; i <= lines; ++i) p += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i) + " Y-2.5\r\n";
  return p + "M30\r\n%\r\n";
}

const char* kind_text(TransferKind k) { return k == TransferKind::Send ? "send" : "receive"; }
const char* outcome_text(TransferOutcome o) {
  switch (o) {
    case TransferOutcome::Finished: return "finished";
    case TransferOutcome::Cancelled: return "cancelled";
    case TransferOutcome::Failed: return "failed";
  }
  return "?";
}

// Writes down every event it receives, on the thread it lives on.
class Recorder final : public QObject {
 public:
  void listen(ChannelEvents& ev) {
    connect(&ev, &ChannelEvents::status_note, this,
            [this](int m, const QString& t, NoteColour c) { add(m, "note " + t + " " + QString::number(int(c))); });
    connect(&ev, &ChannelEvents::buffer_changed, this, [this](int m, const BufferChange& c, const BufferDrawing& d) {
      add(m, QStringLiteral("buffer %1 %2 %3 lines %4 of %5")
                 .arg(int(c.kind)).arg(c.first).arg(c.count).arg(d.lines.size()).arg(d.line_count));
    });
    connect(&ev, &ChannelEvents::progress, this,
            [this](int m, int p, bool v) { add(m, QStringLiteral("progress %1 %2").arg(p).arg(v)); });
    connect(&ev, &ChannelEvents::file_name, this, [this](int m, const QString& f) { add(m, "file " + f); });
    connect(&ev, &ChannelEvents::xon_indicator, this, [this](int m, bool on) { add(m, QStringLiteral("xon %1").arg(on)); });
    connect(&ev, &ChannelEvents::buttons_enabled, this,
            [this](int m, bool on) { add(m, QStringLiteral("buttons %1").arg(on)); });
    connect(&ev, &ChannelEvents::port_line, this,
            [this](int m, const QString& t, bool open) { add(m, QStringLiteral("port %1 %2").arg(t).arg(open)); });
    connect(&ev, &ChannelEvents::transfer_started, this, [this](int m, TransferKind k, const QString& f) {
      add(m, QStringLiteral("start %1 %2").arg(QLatin1String(kind_text(k)), f));
    });
    connect(&ev, &ChannelEvents::transfer_ended, this, [this](int m, const TransferEnd& e) {
      add(m, QStringLiteral("end %1 %2 %3").arg(QLatin1String(kind_text(e.kind)), QLatin1String(outcome_text(e.outcome)))
                 .arg(e.bytes));
    });
  }
  QStringList log() const {
    QMutexLocker lock(&mutex_);
    return log_;
  }
  bool on_own_thread = true;
  bool all_on_own_thread() const {
    QMutexLocker lock(&mutex_);
    return on_own_thread;
  }

 private:
  void add(int machine, const QString& s) {
    QMutexLocker lock(&mutex_);
    if (QThread::currentThread() != thread()) on_own_thread = false;
    log_ << QString::number(machine) + " " + s;
  }
  mutable QMutex mutex_;
  QStringList log_;
};

// A listener on a thread of its own.
struct ThreadedRecorder {
  QThread thread;
  Recorder* recorder = new Recorder;
  ThreadedRecorder() {
    recorder->moveToThread(&thread);
    thread.start();
  }
  // Every event queued to the thread so far has been received.
  void drain() { QMetaObject::invokeMethod(recorder, [] {}, Qt::BlockingQueuedConnection); }
  ~ThreadedRecorder() {
    thread.quit();
    thread.wait();
    delete recorder;
  }
};

// A data folder with drip-feed machines on sim:// ports (profiles in DATA/sim).
struct Shop {
  QTemporaryDir dir;
  QString d = dir.path() + "/";
  explicit Shop(const QByteArray& machines) {
    EXPECT_TRUE(write_file(d + "DNC.ini", "[Lathmere]\r\nMultiServer=1\r\n" + machines));
    QDir().mkpath(d + "sim");
  }
  static QByteArray machine(const char* name, const char* sim) {
    return QByteArray("[") + name + "]\r\nCommDevice=sim://" + sim +
           "\r\nCommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\nCommStopBits=1\r\n"
           "WaitForSignal=0\r\nSendChar20=0\r\n";
  }
  // A drip-feed control taking `rate` characters a second; what arrives goes to OUT.
  void drip(const char* sim, int rate, const char* out) {
    ASSERT_TRUE(write_file(d + "sim/" + sim + ".json",
                           QByteArray(R"({"mode":"drip","baud":115200,"buffer":256,"idle_ms":600,"rate":)") +
                               QByteArray::number(rate) + R"(,"output":")" + out + R"("})"));
  }
  QString out(const char* name) const { return d + "sim/" + name; }
};

// One drip-feed mill ("Mill" on sim://mill, taking `rate` characters a second; what
// arrives goes to sim/milled.nc) and its program prog.nc of `lines` blocks.
struct MillShop : Shop {
  QByteArray prog;
  QString prog_file = d + "prog.nc";
  MillShop(int rate, int lines) : Shop(machine("Mill", "mill")), prog(nc_program(lines)) {
    drip("mill", rate, "milled.nc");
    EXPECT_TRUE(write_file(prog_file, prog));
  }
  // The shop's workspace, loaded, its ports opened.
  Workspace& open() {
    ws = std::make_unique<Workspace>(d, nullptr);
    EXPECT_TRUE(ws->load());
    ws->open_all_ports();
    return *ws;
  }
  std::unique_ptr<Workspace> ws;
};

bool status_is(Channel& c, const QString& s, int ms = 20000) {
  return SimProcess::wait_for([&] { return c.snapshot().status == s; }, ms);
}

// Waits for a file the simulated control writes when a program has arrived.
QByteArray arrived(const QString& path, int ms = 20000) {
  QByteArray got;
  SimProcess::wait_for(
      [&] {
        got = read_file(path);
        return !got.isEmpty();
      },
      ms);
  return got;
}

// ---------------------------------------------------------------- events

TEST(ChannelEvents, EveryListenerOnEveryThreadGetsTheSameEventsInOrder) {
  MillShop shop(4000, 150);
  const QByteArray& prog = shop.prog;

  Recorder here;  // the test's thread
  ThreadedRecorder a, b;
  QStringList log_here, log_a, log_b;
  {
    Workspace ws(shop.d, nullptr);
    ASSERT_TRUE(ws.load());
    here.listen(ws.events());
    a.recorder->listen(ws.channel(0).events());  // one channel's own events
    b.recorder->listen(ws.events());             // the workspace's forwarding
    ws.open_all_ports();
    ws.channel(0).send_file(shop.d + "prog.nc");
    ASSERT_TRUE(status_is(ws.channel(0), "Finished Sending")) << ws.channel(0).snapshot().status.toStdString();
    EXPECT_EQ(arrived(shop.out("milled.nc")), prog);
    ASSERT_TRUE(ws.close());  // the threads end: no event comes after this
  }
  QCoreApplication::sendPostedEvents();
  a.drain();
  b.drain();
  log_here = here.log();
  log_a = a.recorder->log();
  log_b = b.recorder->log();

  EXPECT_TRUE(here.all_on_own_thread() && a.recorder->all_on_own_thread() && b.recorder->all_on_own_thread());
  EXPECT_EQ(log_a, log_here);
  EXPECT_EQ(log_b, log_here);
  // The send as the window shows it, in its order.
  const auto at = [&](const QString& prefix, qsizetype from = 0) {
    for (qsizetype i = from; i < log_here.size(); ++i)
      if (log_here[i].startsWith(prefix)) return i;
    return qsizetype(-1);
  };
  const qsizetype loaded = at("0 file " + shop.d + "prog.nc");
  const qsizetype disabled = at("0 buttons 0", loaded);
  const qsizetype finished = at("0 note Finished Sending", disabled);
  ASSERT_GE(loaded, 0) << log_here.join('\n').toStdString();
  ASSERT_GT(disabled, loaded) << log_here.join('\n').toStdString();
  ASSERT_GT(finished, disabled) << log_here.join('\n').toStdString();
  EXPECT_GT(at("0 buttons 1", disabled), disabled);
  EXPECT_GT(at("0 progress ", disabled), disabled);
  EXPECT_GE(at("0 buffer 0 0 0 lines 154 of 154"), 0) << "the load carries every line";
  EXPECT_GT(at("0 note Closing Lathmere", finished), finished);
  // A started send is ended once, after its start.
  const qsizetype started = at("0 start send");
  if (started >= 0) {
    EXPECT_GT(at("0 end send finished " + QString::number(prog.size()), started), started);
  }
}

// The outcome of a transfer, when the engine reports transfers.
TEST(ChannelEvents, TransfersEndWithTheirOutcome) {
  struct Case {
    const char* name;
    bool stop;
    TransferOutcome outcome;
  };
  for (const Case& c : {Case{"to the end", false, TransferOutcome::Finished},
                        Case{"stopped", true, TransferOutcome::Cancelled}}) {
    SCOPED_TRACE(c.name);
    MillShop shop(c.stop ? 400 : 4000, c.stop ? 2000 : 100);
    const QByteArray& prog = shop.prog;
    Workspace ws(shop.d, nullptr);
    ASSERT_TRUE(ws.load());
    std::vector<TransferEnd> ends;  // both on this thread
    int starts = 0;
    QObject::connect(&ws.events(), &ChannelEvents::transfer_started, &ws.events(),
                     [&](int, TransferKind, const QString&) { ++starts; });
    QObject::connect(&ws.events(), &ChannelEvents::transfer_ended, &ws.events(),
                     [&](int, const TransferEnd& e) { ends.push_back(e); });
    ws.open_all_ports();
    ws.channel(0).send_file(shop.d + "prog.nc");
    Channel& ch = ws.channel(0);
    if (c.stop) {
      ASSERT_TRUE(SimProcess::wait_for([&] { return ch.snapshot().progress >= 5; }, 20000));
      ch.stop();
      ASSERT_TRUE(SimProcess::wait_for([&] { return ch.snapshot().buttons_enabled && !ch.snapshot().punching; }, 20000));
    } else {
      ASSERT_TRUE(status_is(ch, "Finished Sending")) << ch.snapshot().status.toStdString();
    }
    call(ch, [](ChannelEngine&) {});  // every event of the send has been emitted
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(starts, 1);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].kind, TransferKind::Send);
    EXPECT_EQ(ends[0].outcome, c.outcome);
    if (!c.stop) {
      EXPECT_EQ(ends[0].bytes, prog.size());
    }
  }
}

// ---------------------------------------------------------------- commands

// Blocks the channel's thread in the save question until the test answers.
class HeldPrompter final : public Prompter {
 public:
  int show_program_message(const QString&, const QString&, int) override { return 1; }
  int ask_save_text() override { return 7; }
  QString ask_save_file_name(const QString&, const QString&, const QString&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    asked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return answered_; });
    return answer_;
  }
  bool wait_asked(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return asked_; });
  }
  bool answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }
  void answer(const QString& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = name;
    answered_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool asked_ = false;
  bool answered_ = false;
  QString answer_;
};

TEST(ChannelCommands, ReturnAtOnceWhileTheChannelWaitsForAnAnswer) {
  MillShop shop(4000, 80);
  const QByteArray& prog = shop.prog;
  HeldPrompter prompter;
  Workspace ws(shop.d, &prompter);
  ASSERT_TRUE(ws.load());
  Channel& ch = ws.channel(0);
  ch.load_file(shop.d + "prog.nc");
  ch.save();  // asks for a name: the channel's thread waits for the answer
  ASSERT_TRUE(prompter.wait_asked(10000));

  // Every command returns while the question is open; a blocking call would hang here.
  auto commands = std::async(std::launch::async, [&] {
    ws.take_port(0);
    ws.select_machine(0);
    ch.send();
    (void)ch.snapshot();
  });
  const bool returned = commands.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_FALSE(prompter.answered());
  prompter.answer(shop.d + "saved.nc");
  ASSERT_TRUE(returned) << "a command waited for the channel";

  // After the answer the channel saves, takes its port and sends, in that order.
  ASSERT_TRUE(status_is(ch, "Finished Sending")) << ch.snapshot().status.toStdString();
  EXPECT_EQ(read_file(shop.d + "saved.nc"), prog);
  EXPECT_EQ(arrived(shop.out("milled.nc")), prog);
  EXPECT_TRUE(ws.close());
}

TEST(ChannelCommands, StopDuringASendEndsItAndTheMachineHasAPrefix) {
  MillShop shop(400, 2000);
  const QByteArray& prog = shop.prog;
  Workspace& ws = shop.open();
  Channel& ch = ws.channel(0);
  ch.send_file(shop.d + "prog.nc");
  ASSERT_TRUE(SimProcess::wait_for([&] { return ch.snapshot().progress >= 5; }, 20000))
      << ch.snapshot().status.toStdString();
  EXPECT_FALSE(ch.snapshot().buttons_enabled);
  ch.stop();
  ASSERT_TRUE(SimProcess::wait_for([&] { return ch.snapshot().buttons_enabled && !ch.snapshot().punching; }, 20000))
      << ch.snapshot().status.toStdString();
  const QByteArray got = arrived(shop.out("milled.nc"));
  EXPECT_FALSE(got.isEmpty());
  EXPECT_LT(got.size(), prog.size());
  EXPECT_TRUE(prog.startsWith(got)) << "every character that went arrived in order";
  EXPECT_NE(ch.snapshot().status, "Finished Sending");
}

// What a command does, and what it says when it cannot run.
TEST(ChannelCommands, DoWhatTheButtonsDoAndSayWhyNot) {
  MillShop shop(1500, 400);
  const QByteArray& prog = shop.prog;
  Workspace& ws = shop.open();
  Channel& ch = ws.channel(0);
  ASSERT_TRUE(status_is(ch, "sim://mill Ready"));

  ch.send();
  EXPECT_TRUE(status_is(ch, "Nothing in Edit Window")) << ch.snapshot().status.toStdString();
  ch.load_file(shop.d + "missing.nc");
  EXPECT_TRUE(SimProcess::wait_for([&] { return ch.snapshot().status.endsWith(shop.d + "missing.nc"); }, 5000))
      << ch.snapshot().status.toStdString();
  ch.save_as(shop.d + "copy.nc");
  EXPECT_TRUE(status_is(ch, "Nothing in Edit Window")) << ch.snapshot().status.toStdString();

  // Save As writes the editor's text and shows the new name.
  ch.load_file(shop.d + "prog.nc");
  ch.save_as(shop.d + "copy.nc");
  EXPECT_TRUE(status_is(ch, "File Saved")) << ch.snapshot().status.toStdString();
  EXPECT_EQ(read_file(shop.d + "copy.nc"), prog);
  EXPECT_EQ(ch.snapshot().file_name, shop.d + "copy.nc");

  // During a send, what the disabled buttons would refuse is refused with a note, and
  // the send goes on untouched.
  ASSERT_TRUE(write_file(shop.d + "other.nc", nc_program(3)));
  ch.send_file(shop.d + "prog.nc");
  ASSERT_TRUE(SimProcess::wait_for([&] { return !ch.snapshot().buttons_enabled; }, 10000));
  for (const auto& command :
       std::vector<std::pair<QString, std::function<void()>>>{
           {"Load", [&] { ch.load_file(shop.d + "other.nc"); }},
           {"Send", [&] { ch.send_file(shop.d + "other.nc"); }},
           {"Receive", [&] { ch.receive(); }},
           {"Save As", [&] { ch.save_as(shop.d + "other.nc"); }}}) {
    const QString& what = command.first;
    command.second();
    EXPECT_TRUE(SimProcess::wait_for(
        [&] { return ch.snapshot().status == what + " not carried out: a transfer is running"; }, 5000))
        << what.toStdString() << ": " << ch.snapshot().status.toStdString();
  }
  ASSERT_TRUE(status_is(ch, "Finished Sending")) << ch.snapshot().status.toStdString();
  EXPECT_EQ(arrived(shop.out("milled.nc")), prog);
  EXPECT_EQ(read_file(shop.d + "other.nc"), nc_program(3));
  EXPECT_TRUE(ws.close());
}

// ---------------------------------------------------------------- the file browser's commands

TEST(ChannelFileCommands, LoadsByTheBrowserAndTheMenuKeepToAutoServe) {
  Shop shop(Shop::machine("Router", "router") + "AutoServe=1\r\n");
  ASSERT_TRUE(write_file(shop.d + "A.NC", "G01X1\r\nM30\r\n"));
  Workspace ws(shop.d, nullptr);
  ASSERT_TRUE(ws.load());
  ws.open_all_ports();
  Channel& ch = ws.channel(0);
  auto lines = [&] { return call(ch, [](ChannelEngine& e) { return e.buffer().lines(); }); };
  ASSERT_TRUE(SimProcess::wait_for([&] { return ch.snapshot().auto_serve; }, 10000));

  // File > Load... is refused while the machine serves.
  ch.menu_load(shop.d + "A.NC");
  EXPECT_TRUE(status_is(ch, "Must Turn Off Auto Serve to Load File", 5000)) << ch.snapshot().status.toStdString();
  EXPECT_TRUE(lines().isEmpty());
  // The Files tab's Load clears the channel's wait, loads, and serves the loaded program.
  ch.browser_load(shop.d + "A.NC");
  EXPECT_EQ(lines(), (QStringList{"G01X1", "M30"}));
  EXPECT_EQ(call(ch, [](ChannelEngine& e) { return e.rec().receive_or_send; }), 101);
  // A listed file dropped onto the editor is refused as the menu's Load.
  ASSERT_TRUE(write_file(shop.d + "B.NC", "G00\r\n"));
  ch.list_drop(shop.d + "B.NC");
  EXPECT_TRUE(status_is(ch, "Must Turn Off Auto Serve to Load File", 5000));
  EXPECT_EQ(lines(), (QStringList{"G01X1", "M30"}));
  EXPECT_TRUE(ws.close());
}

TEST(ChannelFileCommands, RenumberAndCheckFileOnTheBuffer) {
  Shop shop(Shop::machine("Mill", "mill") + "RenumberStart=10\r\nRenumberIncrement=10\r\nAddSpaces=1\r\n");
  const QByteArray program = "%\r\nO1000\r\nG90 G54\r\nG00X0Y0\r\nM30\r\n";
  ASSERT_TRUE(write_file(shop.d + "P.NC", program));
  Workspace ws(shop.d, nullptr);
  ASSERT_TRUE(ws.load());
  Channel& ch = ws.channel(0);
  QObject context;
  auto check = [&](const QString& path) {
    std::optional<Channel::CheckOutcome> got;
    QString error;
    ch.check_file(path, &context, [&](Channel::CheckOutcome o, const QString& e) {
      got = o;
      error = e;
    });
    EXPECT_TRUE(SimProcess::wait_for([&] { return got.has_value(); }, 5000));
    return std::make_pair(got.value_or(Channel::CheckOutcome::Unreadable), error);
  };
  EXPECT_EQ(check(shop.d + "P.NC").first, Channel::CheckOutcome::NoText);

  ch.load_file(shop.d + "P.NC");
  EXPECT_EQ(check(shop.d + "P.NC").first, Channel::CheckOutcome::Same);
  const auto unreadable = check(shop.d + "none.nc");
  EXPECT_EQ(unreadable.first, Channel::CheckOutcome::Unreadable);
  EXPECT_FALSE(unreadable.second.isEmpty());

  ch.renumber();
  EXPECT_EQ(call(ch, [](ChannelEngine& e) { return e.buffer().lines(); }),
            (QStringList{"%", "O1000", "N10 G90 G54", "N20 G00 X0 Y0", "N30 M30"}));
  EXPECT_TRUE(call(ch, [](ChannelEngine& e) { return e.buffer().is_memo_modified(); }));
  EXPECT_EQ(check(shop.d + "P.NC").first, Channel::CheckOutcome::Different);
  EXPECT_TRUE(status_is(ch, "Files are different", 5000));
  EXPECT_TRUE(ws.close());
}

// ---------------------------------------------------------------- applying settings

// A machine with AlwaysInitComm takes edited settings with its port closed, rested and
// opened again: the port is closed for at least the rest, then open, and the answer comes.
TEST(ChannelSettings, APortSetUpAgainRestsBeforeItOpens) {
  MillShop shop(4000, 10);
  Workspace& ws = shop.open();
  Channel& mill = ws.channel(0);
  ASSERT_TRUE(SimProcess::wait_for([&] { return mill.snapshot().port_open; }, 10000));
  QMutex mutex;
  std::vector<std::pair<qint64, bool>> lines;  // (ms since the start, open)
  QElapsedTimer clock;
  QObject listener;
  QObject::connect(&mill.events(), &ChannelEvents::port_line, &listener, [&](int, const QString&, bool open) {
    QMutexLocker lock(&mutex);
    lines.emplace_back(clock.elapsed(), open);
  });
  MachineSettingsRecord edited = ws.machine_settings(0);
  edited.always_init_comm = true;
  edited.comm_baud_rate = 57600;
  QString outcome = QStringLiteral("no answer");
  bool answered = false;
  clock.start();
  ASSERT_TRUE(mill.apply_settings(edited, &listener, [&](const QString& o) {
    outcome = o;
    answered = true;
  }));
  ASSERT_TRUE(SimProcess::wait_for([&] { return answered; }, 10000));
  EXPECT_EQ(outcome, QString());
  ASSERT_TRUE(SimProcess::wait_for([&] { return mill.snapshot().port_open; }, 10000));
  QMutexLocker lock(&mutex);
  const auto closed = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return !l.second; });
  ASSERT_NE(closed, lines.end()) << "the port was not closed";
  const auto reopened = std::find_if(closed, lines.end(), [](const auto& l) { return l.second; });
  ASSERT_NE(reopened, lines.end()) << "the port was not opened again";
  EXPECT_GE(reopened->first - closed->first, Channel::kPortRestMs - 50) << "without the rest it opens at once";
  EXPECT_TRUE(mill.snapshot().port_line.contains("57600")) << mill.snapshot().port_line.toStdString();
}

}  // namespace
}  // namespace lathmere::test
