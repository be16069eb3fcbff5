// What every front end with an operator shares, below the windows: the editor view's
// commands on a real channel (edits taken only over the text they started from, clicks,
// the not-saved reply), the question relay that holds a channel's thread until the
// operator answers, the message and window rules, Select Start written to DNC.ini, and
// the single-instance lock with its forwarding.
#include "app/program_message.h"
#include "app/question_relay.h"
#include "app/single_instance.h"
#include "app/window_rules.h"
#include "app/workspace.h"
#include "channel_call.h"
#include "sim_process.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lathmere::test {
namespace {

// Waits through SimProcess::wait_for with a ten-second default; the tests treat a false result as
// the condition never coming true in time.
bool wait_until(const std::function<bool()>& done, int ms = 10000) { return SimProcess::wait_for(done, ms); }

// A workspace over a temporary data folder holding DNC.ini and prog.nc. Members are destroyed in
// reverse order, so the workspace goes before the temporary folder is removed.
struct OneMill {
  QTemporaryDir dir;
  // Declared after dir, so dir is already built when this path is taken from it.
  QString d = dir.path() + "/";
  std::unique_ptr<Workspace> ws;
  explicit OneMill(Prompter* prompter, const QByteArray& app = "") {
    // The app bytes are spliced in after SaveLastMachine=0 and before [Mill], so keys such as
    // "Remote=1\n" land in the [Lathmere] section. The Mill section comes first, and the Select
    // Start test expects its key written there.
    EXPECT_TRUE(write_file(d + "DNC.ini", "[Lathmere]\nSaveLastMachine=0\n" + app +
                                              "[Mill]\nCommDevice=sim://mill\nCommBaudRate=19200\nCommParity=N\nCommDataBits=8\n"
                                              "CommStopBits=1\nWaitForSignal=0\nSendChar20=0\n"
                                              "[Lathe]\nCommDevice=sim://lathe\n"));
    // Four CRLF lines, so a finished load shows four buffer lines.
    EXPECT_TRUE(write_file(d + "prog.nc", "%\r\nG01 X1\r\nG01 X2\r\n%\r\n"));
    ws = std::make_unique<Workspace>(d, prompter);
    // EXPECT rather than ASSERT: googletest's fatal assertions cannot be used inside a
    // constructor.
    EXPECT_TRUE(ws->load());
  }
  Channel& ch() { return ws->channel(0); }
  QStringList lines() {
    // Reads go through call(), which hands the lambda the channel's ChannelEngine and returns its
    // result to the test.
    return call(ch(), [](ChannelEngine& e) { return e.buffer().lines(); });
  }
  std::uint64_t revision() {
    return call(ch(), [](ChannelEngine& e) { return e.buffer().revision(); });
  }
};

// ---------------------------------------------------------------- the editor view's commands

TEST(EditorViewCommands, EditsAreTakenOnlyOverTheTextTheyStartedFrom) {
  OneMill shop(nullptr);
  shop.ch().load_file(shop.d + "prog.nc");
  ASSERT_TRUE(wait_until([&] { return shop.lines().size() == 4; }));
  // The revision every commit below names as the text its edits started from.
  const std::uint64_t base = shop.revision();

  shop.ch().commit_edits({"%", "G01 X9", "%"}, base);
  EXPECT_EQ(shop.lines(), QStringList({"%", "G01 X9", "%"}));
  // A view commit marks both the buffer and the channel's record as modified.
  EXPECT_TRUE(call(shop.ch(), [](ChannelEngine& e) { return e.buffer().is_memo_modified() && e.rec().memo_modified; }));
  // A second commit before the view has seen its first still names the first's base.
  shop.ch().commit_edits({"%", "G01 X8", "%"}, base);
  EXPECT_EQ(shop.lines(), QStringList({"%", "G01 X8", "%"}));

  // The program changed meanwhile (a load): edits made over the old text are dropped.
  shop.ch().load_file(shop.d + "prog.nc");
  // The load above changed the revision, so base no longer matches and these lines are dropped.
  shop.ch().commit_edits({"STALE"}, base);
  EXPECT_EQ(shop.lines().value(1), "G01 X1");
  // The refusal is reported through the status line, which may lag the command, so it is polled.
  EXPECT_TRUE(wait_until([&] { return shop.ch().snapshot().status.startsWith("Edits not kept"); }))
      << shop.ch().snapshot().status.toStdString();
}

// The first Reset comes from the view's own commit and must be marked from_view; the load's Reset
// must not be.
TEST(EditorViewCommands, ViewCommitsAreMarkedSoTheViewDoesNotRedrawThem) {
  OneMill shop(nullptr);
  std::vector<std::pair<BufferChange, BufferDrawing>> seen;
  QObject::connect(&shop.ws->events(), &ChannelEvents::buffer_changed, &shop.ws->events(),
                   [&](int, const BufferChange& c, const BufferDrawing& d) { seen.emplace_back(c, d); });
  shop.ch().commit_edits({"G01 X1"}, shop.revision());
  shop.ch().load_file(shop.d + "prog.nc");
  // An empty call acts as a barrier: both commands have run on the channel before the queued
  // signals are flushed.
  call(shop.ch(), [](ChannelEngine&) {});
  // No event loop runs here, so the signals queued for the test thread are delivered by hand
  // before seen is read.
  QCoreApplication::sendPostedEvents();
  std::vector<bool> resets;
  for (const auto& [c, d] : seen)
    if (c.kind == BufferChange::Reset) resets.push_back(d.from_view);
  EXPECT_EQ(resets, (std::vector<bool>{true, false}));
}

TEST(EditorViewCommands, SendsLastActiveLineReachesTheViewBeforeItEnds) {
  OneMill shop(nullptr);
  QByteArray prog;
  for (int i = 1; i <= 300; ++i) prog += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i) + "\r\n";
  ASSERT_TRUE(write_file(shop.d + "long.nc", prog));
  ASSERT_TRUE(write_file(shop.d + "sim/mill.json", R"({"mode":"drip","baud":19200,"buffer":256,"rate":1920})"));
  std::vector<int> actives;  // the active line of every move, then -1 at the send's end
  QObject::connect(&shop.ws->events(), &ChannelEvents::buffer_changed, &shop.ws->events(),
                   [&](int, const BufferChange& c, const BufferDrawing& d) {
                     if (c.kind == BufferChange::ActiveLine) actives.push_back(d.active_line);
                   });
  QObject::connect(&shop.ws->events(), &ChannelEvents::transfer_ended, &shop.ws->events(),
                   [&](int, const TransferEnd&) { actives.push_back(-1); });
  // The port must be open before send_file can move any bytes.
  shop.ws->open_all_ports();
  shop.ch().send_file(shop.d + "long.nc");
  // The time limit is longer than the default because three hundred lines have to drip through
  // before the -1 appears.
  ASSERT_TRUE(wait_until([&] { return !actives.empty() && actives.back() == -1; }, 30000))
      << shop.ch().snapshot().status.toStdString();
  ASSERT_GE(actives.size(), 2u);
  // The entry just before the -1 is the last move reported while the send was still running.
  EXPECT_EQ(actives[actives.size() - 2], 300) << "the view is left on the last line sent";
  // Moves are sent as the last of a while, not one per line.
  EXPECT_LT(actives.size(), 300u);
}

TEST(EditorViewCommands, ClickSetsTheCaretAndWithSelectStartTheActiveLine) {
  // Each setting gets a fresh OneMill, so the active line left by the first pass cannot leak into
  // the second.
  for (bool select_start : {false, true}) {
    SCOPED_TRACE(select_start ? "Select Start on" : "off");
    OneMill shop(nullptr);
    shop.ch().load_file(shop.d + "prog.nc");
    shop.ch().set_select_start(select_start);
    shop.ch().editor_click(3);
    const auto [caret, active] = call(shop.ch(), [](ChannelEngine& e) {
      return std::make_pair(e.buffer().editor_cursor_line(), e.buffer().active_line());
    });
    EXPECT_EQ(caret, 3);
    EXPECT_EQ(active, select_start ? 3 : 1);  // a load marks line 1
  }
}

// SaysNo answers 7 to the save question. The first check, made before any edit, must reply 0
// without asking; the second, after an edit, must pass the prompter's 7 through.
TEST(EditorViewCommands, NotSavedReplyComesBackOnTheCallersThread) {
  struct SaysNo final : Prompter {
    int show_program_message(const QString&, const QString&, int) override { return 1; }
    int ask_save_text() override { return 7; }
    QString ask_save_file_name(const QString&, const QString&, const QString&) override { return {}; }
  } no;
  OneMill shop(&no);
  QObject context;
  std::vector<int> results;
  shop.ch().check_if_file_saved(&context, [&](int r) { results.push_back(r); });  // nothing to keep
  shop.ch().commit_edits({"G01 X5"}, shop.revision());
  shop.ch().check_if_file_saved(&context, [&](int r) {
    EXPECT_EQ(QThread::currentThread(), context.thread());
    results.push_back(r);
  });
  // Replies come back asynchronously, so the test waits for both before comparing them in order.
  ASSERT_TRUE(wait_until([&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<int>{0, 7}));
}

// ---------------------------------------------------------------- the question relay

TEST(QuestionRelay, ChannelWaitsForTheOperatorsAnswer) {
  // The relay is the workspace's Prompter. Each question it gets is raised as the asked signal,
  // with an id the answer must quote.
  QuestionRelay relay;
  OneMill shop(&relay);
  std::vector<std::pair<quint64, Question>> asked;
  QObject::connect(&relay, &QuestionRelay::asked, &relay,
                   [&](quint64 id, const Question& q) { asked.emplace_back(id, q); });
  // Atomic because it is written on the channel's thread and read on the test's.
  std::atomic<int> answer{-1};
  shop.ch().post([&](ChannelEngine& e) { answer = e.show_program_message("Tool", "C:\\NC\\A.NC", 2); });
  ASSERT_TRUE(wait_until([&] { return !asked.empty(); }));
  EXPECT_EQ(asked[0].second.title, "Tool");
  EXPECT_EQ(asked[0].second.type, 2);
  // The channel's thread waits in the question; its commands queue behind it.
  EXPECT_EQ(relay.open_questions(), 1);
  shop.ch().post([](ChannelEngine& e) { e.note("after the answer"); });
  EXPECT_EQ(answer, -1);
  EXPECT_NE(shop.ch().snapshot().status, "after the answer");
  // Answers with result 6; the 6 then comes back as show_program_message's return value.
  relay.answer(asked[0].first, {6, {}});
  ASSERT_TRUE(wait_until([&] { return shop.ch().snapshot().status == "after the answer"; }));
  EXPECT_EQ(answer, 6);
}

// After close, the open question gets Cancel (2), and later questions are answered at once without
// being raised: 7 for the save question, an empty file name, and asked stays at 1.
TEST(QuestionRelay, ClosingAnswersOpenAndLaterQuestions) {
  QuestionRelay relay;
  OneMill shop(&relay);
  int asked = 0;
  QObject::connect(&relay, &QuestionRelay::asked, &relay, [&](quint64, const Question&) { ++asked; });
  std::atomic<int> first{-1};
  shop.ch().post([&](ChannelEngine& e) { first = e.show_program_message("Stop?", "", 3); });
  ASSERT_TRUE(wait_until([&] { return asked == 1; }));
  relay.close();
  ASSERT_TRUE(wait_until([&] { return first != -1; }));
  EXPECT_EQ(first, 2);  // Cancel
  // Asked through call(), so the question is put from the channel's side.
  EXPECT_EQ(call(shop.ch(), [&](ChannelEngine&) { return relay.ask_save_text(); }), 7);
  EXPECT_TRUE(call(shop.ch(), [&](ChannelEngine&) { return relay.ask_save_file_name("/", ".nc", "A"); }).isEmpty());
  EXPECT_EQ(asked, 1);
}

// ---------------------------------------------------------------- rules

TEST(ProgramMessage, LayoutsOfTheTypes) {
  // For each message type: the icon, the button results in order, and the result given when the
  // box is closed.
  struct Case {
    int type;
    MessageIcon icon;
    std::vector<int> results;
    int closed;
  };
  // Types 5 and -3 are laid out like type 0: a warning with a single result, 1.
  for (const Case& c : {Case{0, MessageIcon::Warning, {1}, 1}, Case{1, MessageIcon::Question, {6, 7}, 7},
                        Case{2, MessageIcon::Question, {6, 7, 2}, 2}, Case{3, MessageIcon::Stop, {6, 2}, 2},
                        Case{4, MessageIcon::Stop, {1, 2}, 2}, Case{5, MessageIcon::Warning, {1}, 1},
                        Case{-3, MessageIcon::Warning, {1}, 1}}) {
    SCOPED_TRACE(c.type);
    const MessageLayout l = message_layout(c.type);
    EXPECT_EQ(l.icon, c.icon);
    std::vector<int> results;
    for (const MessageButton& b : l.buttons) results.push_back(b.result);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(l.closed_result, c.closed);
  }
  // A space is put before each backslash: "C:\NC\A.NC" becomes "C: \NC \A.NC".
  EXPECT_EQ(message_body("C:\\NC\\A.NC"), "C: \\NC \\A.NC");
}

// With Remote=1, every type but 5 goes to the status line as "title text" and the call returns
// true. Without Remote, nothing is turned into a note.
TEST(ProgramMessage, RemoteAppTurnsMessagesIntoNotesExceptType5) {
  OneMill shop(nullptr, "Remote=1\n");
  EXPECT_FALSE(shop.ws->message_as_note("Must see", "", 5));
  EXPECT_TRUE(shop.ws->message_as_note("Can't Find Help File", "/x/manual.html", 0));
  EXPECT_TRUE(wait_until([&] { return shop.ch().snapshot().status == "Can't Find Help File /x/manual.html"; }));
  OneMill local(nullptr);
  EXPECT_FALSE(local.ws->message_as_note("Can't Find Help File", "/x", 0));
}

TEST(WindowRules, CaptionTitleAndSplitter) {
  // Only the outputs are pinned here: the second form adds leading spaces and "-R".
  EXPECT_EQ(main_caption(1.0, false, "/nc"), "Lathmere  [/nc]");
  EXPECT_EQ(main_caption(1.5, true, "/nc"), "   Lathmere-R  [/nc]");
  // A non-empty name gets " DNC" appended; an empty one falls back to "Lathmere".
  EXPECT_EQ(application_title("Okuma Lathe"), "Okuma Lathe DNC");
  EXPECT_EQ(application_title(""), "Lathmere");
  struct Case {
    int client, current, percent;
    bool keep;
    int left;
  };
  // With keep off, the current width stays unless clamped: 990 becomes 970 and 10 becomes 30,
  // keeping 30 pixels from each edge. With keep on, the percent of the client is used: 60% of 1000
  // is 600, 95% clamps to 900, and 5% to 100.
  for (const Case& c : {Case{1000, 300, 60, false, 300}, Case{1000, 300, 60, true, 600},
                        Case{1000, 300, 95, true, 900}, Case{1000, 300, 5, true, 100},
                        Case{1000, 990, 60, false, 970}, Case{1000, 10, 60, false, 30}}) {
    SCOPED_TRACE(testing::Message() << c.client << " " << c.current << " " << c.percent << " " << c.keep);
    EXPECT_EQ(left_pane_width(c.client, c.current, c.keep, c.percent), c.left);
  }
  EXPECT_EQ(left_pane_percent(250, 1000), 25);
  // 990 of 1000 is 99%, clamped to 90.
  EXPECT_EQ(left_pane_percent(990, 1000), 90);
  EXPECT_DOUBLE_EQ(ui_scale_for(72), 1.0);
  EXPECT_DOUBLE_EQ(ui_scale_for(192), 2.0);
  EXPECT_FALSE(large_glyphs_for(144));
  EXPECT_TRUE(large_glyphs_for(192));
}

// toggle_select_start takes the current state and returns the new one. Going from false to true
// appends SelectStart=1 to the end of the Mill section, right before [Lathe], and updates both the
// workspace's settings and the engine's record.
TEST(SelectStart, ToggleWritesTheCurrentMachinesSection) {
  OneMill shop(nullptr);
  EXPECT_TRUE(shop.ws->toggle_select_start(false));
  EXPECT_TRUE(read_file(shop.d + "DNC.ini").contains("SendChar20=0\nSelectStart=1\n[Lathe]"))
      << read_file(shop.d + "DNC.ini").toStdString();
  EXPECT_TRUE(shop.ws->machine_settings(0).SelectStart);
  EXPECT_TRUE(call(shop.ch(), [](ChannelEngine& e) { return e.rec().SelectStart; }));
  EXPECT_FALSE(shop.ws->toggle_select_start(true));
  // A write that fails leaves the check mark as it was.
  QFile::remove(shop.d + "DNC.ini");
  // A folder under DNC.ini's name makes the write fail; the call returns false and fills error.
  ASSERT_TRUE(QDir().mkpath(shop.d + "DNC.ini"));
  QString error;
  EXPECT_FALSE(shop.ws->toggle_select_start(false, &error));
  EXPECT_FALSE(error.isEmpty());
}

// ---------------------------------------------------------------- single instance

// A second start of the program, on a thread of its own (its blocking socket calls must
// not hold up the first instance's event loop on the test's thread).
SingleInstance::Start second_start(const QString& folder, const QStringList& args) {
  // result and done are written on the helper thread. They are read only after join, which orders
  // those writes before the reads.
  SingleInstance::Start result = SingleInstance::Start::First;
  std::atomic<bool> done{false};
  std::thread t([&] {
    SingleInstance second(folder, "lathmere-test");
    result = second.start(args, 5000);
    done = true;
  });
  // Waiting here rather than joining at once lets the first instance, on the test thread, serve
  // the second's connection.
  wait_until([&] { return done.load(); }, 20000);
  t.join();
  return result;
}

TEST(SingleInstance, SecondStartHandsItsCommandLineToTheFirst) {
  QTemporaryDir dir;
  SingleInstance first(dir.path(), "lathmere-test");
  ASSERT_EQ(first.start({}), SingleInstance::Start::First);
  QStringList got_args;
  QString got_folder;
  QObject::connect(&first, &SingleInstance::forwarded, &first, [&](const QStringList& a, const QString& f) {
    got_args = a;
    got_folder = f;
  });
  EXPECT_EQ(second_start(dir.path(), {"<Okuma Lathe>", "part 7.nc"}), SingleInstance::Start::Forwarded);
  ASSERT_TRUE(wait_until([&] { return !got_args.isEmpty(); }));
  EXPECT_EQ(got_args, QStringList({"<Okuma Lathe>", "part 7.nc"}));
  // The folder forwarded is the second start's working directory, which is this process's own.
  EXPECT_EQ(got_folder, QDir::currentPath());
}

TEST(SingleInstance, LockOfACrashedProgramDoesNotStopANewStart) {
  QTemporaryDir dir;
  // The child takes the lock and leaves through _exit, which runs no destructors, so the lock file
  // and listening socket are left as a crash would leave them.
  const pid_t child = fork();
  if (child == 0) {
    // The crashed first program: lock taken, socket listening, gone without a word.
    SingleInstance crashed(dir.path(), "lathmere-test");
    _exit(crashed.start({}) == SingleInstance::Start::First ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(QFileInfo::exists(dir.path() + "/lathmere-test.lock"));

  SingleInstance next(dir.path(), "lathmere-test");
  // The stale lock does not stop a new start from becoming the first instance.
  EXPECT_EQ(next.start({}), SingleInstance::Start::First);
  bool forwarded = false;
  QObject::connect(&next, &SingleInstance::forwarded, &next, [&] { forwarded = true; });
  // Later starts then forward to the new first instance.
  EXPECT_EQ(second_start(dir.path(), {"a.nc"}), SingleInstance::Start::Forwarded);
  EXPECT_TRUE(wait_until([&] { return forwarded; }));
}

TEST(SingleInstance, FirstThatDoesNotAnswerDoesNotStopANewStart) {
  QTemporaryDir dir;
  SingleInstance first(dir.path(), "lathmere-test");
  ASSERT_EQ(first.start({}), SingleInstance::Start::First);
  // The first program hangs: its event loop never runs while the second start waits.
  SingleInstance second(dir.path(), "lathmere-test");
  EXPECT_EQ(second.start({"a.nc"}, 300), SingleInstance::Start::Alone);
}

}  // namespace
}  // namespace lathmere::test
