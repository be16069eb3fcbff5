// The receive engine's less travelled paths: the 1 ms finishing timer, the receive-line
// script hook at the end of a program, flow-control characters by handshake kind, the
// XOFF/XON around a large read in every format, direct-file counts, the editor while
// receiving, the not-saved guard and where saves go.
#include "engine_rig.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// Reads the editor's lines back from the engine's buffer. Every test here compares received text
// through this helper.
QStringList editor(Rig& rig) { return rig.engine->buffer().lines(); }

// ---------------------------------------------------------------- FinishedReceivingTimer

TEST(FinishingTimer, EndRunsOneMillisecondLaterThenLaterBytesAreDropped) {
  // Each row is one mode. Plain mode ends the reception itself, so abort2 is set and "Finished
  // Receiving" is noted. Auto serve sets neither, and the end goes to the serve handler's
  // after-reception hook exactly once.
  struct C {
    const char* name;
    bool auto_serve;
    bool abort2_after;
    bool finished_note;
    int dispatches;
  } cases[] = {{"Plain", false, true, true, 0}, {"AutoServe", true, false, false, 1}};
  for (const C& c : cases) {
    MachineSettingsRecord r = default_record();
    // With EndChar34 set, the trailing 0x03 byte ends the program, which is_last_line confirms
    // straight after the read.
    r.EndChar34 = true;
    r.auto_dnc_flag = c.auto_serve;
    Rig rig(r);
    int dispatches = 0;
    // Counts calls of the after-reception hook. Only the auto-serve row expects one.
    rig.serve_handler().on_after_reception = [&] { ++dispatches; };
    rig.engine->receive_button();
    rig.engine->on_rx_bytes("O1\nG01\n\x03");
    EXPECT_TRUE(rig.rec().is_last_line) << c.name;
    EXPECT_FALSE(rig.has_note("Finished Receiving")) << c.name << ": the end is handed on, not run at once";
    EXPECT_EQ(dispatches, 0) << c.name;
    // Advancing the clock by 1 ms fires the finishing timer. The checks before it prove that the
    // read only recorded the end and did not act on it.
    rig.run(1);
    EXPECT_EQ(rig.has_note("Finished Receiving"), c.finished_note) << c.name;
    EXPECT_EQ(dispatches, c.dispatches) << c.name;
    EXPECT_EQ(rig.rec().abort2, c.abort2_after) << c.name;
    // Both modes keep the two lines, and the 0x03 byte adds no line.
    EXPECT_EQ(editor(rig), (QStringList{"O1", "G01"})) << c.name;
    if (!c.auto_serve) {
      // Plain mode drops receiving_flag at the end. The auto-serve row skips this block.
      EXPECT_FALSE(rig.rec().receiving_flag) << c.name;
      // Until the next Receive the port's bytes are dropped.
      rig.machine->send("LATE\n\x03");
      // 500 ms lets the machine's bytes cross the virtual line, so an unchanged editor means they
      // were dropped, not still in transit.
      rig.run(500);
      EXPECT_EQ(editor(rig), (QStringList{"O1", "G01"})) << c.name;
      // The late 0x03 byte does not end the program a second time, so the note stays at one.
      EXPECT_EQ(rig.obs.notes.count("Finished Receiving"), 1) << c.name;
    }
  }
}

// ---------------------------------------------------------------- receive-line script

struct ScriptRun {
  // line is the text the script found in global_basic_line, and last is is_last_line at that run.
  QString line;
  bool last;
  // Field-wise equality lets EXPECT_EQ compare whole vectors of runs.
  bool operator==(const ScriptRun& o) const { return line == o.line && last == o.last; }
};

// Gives gtest a readable {line,last} form when a comparison of runs fails.
void PrintTo(const ScriptRun& s, std::ostream* os) { *os << "{" << s.line.toStdString() << "," << s.last << "}"; }

TEST(ReceiveLineScript, RunsOnEveryLineAndOnceMoreAtTheEnd) {
  // Each row gives the bytes, whether the idle timer rather than an end character ends the
  // program, and the script runs and editor lines expected. For "a1\na2\n\x03" the end character
  // comes after a full line, so the script runs a third time with an empty line and is_last_line
  // set.
  struct C {
    const char* name;
    bool idle_end;
    QByteArray data;
    std::vector<ScriptRun> runs;
    QStringList editor;
  } cases[] = {
      {"EndCharAfterLineEnd", false, "a1\na2\n\x03", {{"a1", false}, {"a2", false}, {"", true}}, {"A1", "A2"}},
      {"EndCharEndsPartialLine", false, "a1\na2\x03", {{"a1", false}, {"a2", false}, {"", true}}, {"A1", "A2"}},
      // The idle end delivers the partial line with the end already known: no extra run.
      {"IdleEndWithPartialLine", true, "a1\na2", {{"a1", false}, {"a2", true}}, {"A1", "A2"}},
  };
  for (const C& c : cases) {
    MachineSettingsRecord r = default_record();
    // Exactly one end mechanism is on per row: EndChar34 (the 0x03 byte) for the end-character
    // rows, and the after-receive timer for the idle row.
    r.EndChar20 = false;
    r.EndChar34 = !c.idle_end;
    r.AfterReceiveTimer = c.idle_end;
    // Two idle seconds end the idle row. The 3000 ms run below passes them and also fires the
    // end-character rows' finishing timer.
    r.AutoReceiveSeconds = 2;
    r.ReceiveLineScript = "rx.lua";
    Rig rig(r);
    std::vector<ScriptRun> runs;
    // Loading succeeds, so the script counts as compiled and runs.
    rig.scripts().on_load = [](int, const QString&) { return true; };
    // The script records each line it is handed and upper-cases global_basic_line in place. The
    // upper-case editor lines prove the engine stores the line as the script left it, and the
    // empty final run adds no editor line.
    rig.scripts().on_run = [&](int slot) {
      // ASSERT_EQ inside the lambda only returns from the lambda; the failure is still recorded.
      ASSERT_EQ(slot, 1);
      QString& l = rig.rec().global_basic_line;
      runs.push_back({l, rig.rec().is_last_line});
      l = l.toUpper();
    };
    rig.engine->receive_button();
    rig.engine->on_rx_bytes(c.data);
    rig.run(3000);
    EXPECT_TRUE(rig.has_note("Finished Receiving")) << c.name;
    EXPECT_EQ(runs, c.runs) << c.name;
    EXPECT_EQ(editor(rig), c.editor) << c.name;
  }
}

// A script whose load fails is never run. Reception still goes on, and both lines reach the editor
// unchanged, ended by character 20 (0x14).
TEST(ReceiveLineScript, NotRunWhenItDidNotCompile) {
  MachineSettingsRecord r = default_record();
  r.ReceiveLineScript = "broken.lua";
  Rig rig(r);
  int runs = 0;
  rig.scripts().on_load = [](int, const QString&) { return false; };
  rig.scripts().on_run = [&](int) { ++runs; };
  rig.engine->receive_button();
  rig.engine->on_rx_bytes("A\nB\n\x14");
  rig.run(10);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(editor(rig), (QStringList{"A", "B"}));
}

// ---------------------------------------------------------------- flow control by kind

TEST(ReceiveFlowControl, Dc1AndDc3ByHandshakeKind) {
  // One row per comm_handshake kind. Each gives whether xon is still raised after a read holding
  // DC3 (0x13), and what the editor holds after a second read of "G\n".
  struct C {
    int kind;
    bool xon_after;
    QStringList lines;
  } cases[] = {
      {0, false, {"ABCD", "EF", "G"}},  // XON/XOFF: the indicator (and the send) follow
      {1, true, {"ABCD", "EF", "G"}},   // none: DC3 is ignored
      {4, true, {"ABG"}},               // RTS/CTS: the rest of the read is dropped
  };
  for (const C& c : cases) {
    MachineSettingsRecord r = default_record();
    r.comm_handshake = c.kind;
    Rig rig(r);
    rig.engine->receive_button();
    // Receive raises xon first, so each row starts from the same state.
    ASSERT_TRUE(rig.rec().xon) << c.kind;
    // DC3 sits inside the first line. Kinds 0 and 1 remove it and keep "ABCD". Kind 4 drops
    // "CD\nEF\n" after it, so "AB" stays a partial line that the second read completes as "ABG".
    rig.engine->on_rx_bytes("AB\x13" "CD\nEF\n");
    EXPECT_EQ(rig.rec().xon, c.xon_after) << c.kind;
    rig.engine->on_rx_bytes("G\n");
    EXPECT_EQ(editor(rig), c.lines) << c.kind;
  }
}

// Rows give what the engine writes back after one read of more than 4096 bytes: XOFF then XON. In
// ASCII that is DC3 then DC1, and in the other format character 24 then DC1. In ISO it is 0x93
// (0x13, three one bits, with the even-parity bit added) then 0x11 (two one bits, unchanged).
// While punching, nothing is written.
TEST(ReceiveFlowControl, LargeReadXoffAndXonInEveryFormat) {
  struct C {
    const char* name;
    int format;
    bool punching;
    QByteArray expected;
  } cases[] = {
      {"Ascii", 1, false, QByteArray("\x13\x11")},
      {"OtherSendsCharacter24", 2, false, QByteArray("\x18\x11")},
      {"IsoWithParity", 3, false, QByteArray("\x93\x11")},
      {"NotWhileSending", 1, true, QByteArray()},
  };
  for (const C& c : cases) {
    MachineSettingsRecord r = default_record();
    r.punch_format = c.format;
    // Identity tables in both directions keep the other format's translation from changing any
    // byte, so the expected bytes are the raw ones.
    for (int i = 0; i < 256; ++i) {
      r.trans_chars_out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
      r.trans_chars_in[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    Rig rig(r);
    rig.engine->receive_button();
    // punching is set after Receive, so the NotWhileSending row reads the same data while the
    // engine considers itself sending.
    rig.rec().punching = c.punching;
    QByteArray big;
    while (big.size() <= 4096) big += "G01 X1 Y2 Z3\n";
    rig.engine->on_rx_bytes(big);
    // Gives the bytes written in reply time to cross to the machine side.
    rig.run(100);
    EXPECT_EQ(rig.machine->got, c.expected) << c.name;
  }
}

// ---------------------------------------------------------------- decoding and closing

TEST(ReceiveDecoding, OtherFormatDecodesBeforeActingAndCrIsDroppedFirst) {
  // Format 2 decodes each incoming byte through trans_chars_in before acting on it. The table is
  // the identity except for the four entries set below.
  MachineSettingsRecord r = default_record();
  r.punch_format = 2;
  for (int i = 0; i < 256; ++i) r.trans_chars_in[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  r.trans_chars_in[0x61] = 'A';   // a -> A
  r.trans_chars_in[0xF0] = 10;    // the machine's line end
  r.trans_chars_in[0xF1] = 20;    // the machine's end of program
  r.trans_chars_in[13] = 'Z';     // never reached: CR is dropped before decoding
  Rig rig(r);
  rig.engine->receive_button();
  // Trace: 'a' decodes to 'A' and 'b' stays. CR is dropped before the table is consulted, so its
  // 'Z' entry never applies. 0xF0 decodes to 10 and closes "Ab", then "cA" forms the same way, and
  // 0xF1 decodes to 20, which ends the program.
  rig.engine->on_rx_bytes("ab\r\xF0" "ca\xF0\xF1");
  // 5 ms covers the 1 ms finishing timer that notes the end.
  rig.run(5);
  EXPECT_EQ(editor(rig), (QStringList{"Ab", "cA"}));
  EXPECT_TRUE(rig.has_note("Finished Receiving"));
}

// After form_close_query, both a direct read holding character 20 and bytes sent across the line
// are ignored. The editor keeps only "O1", and no finish is noted.
TEST(ReceiveClosing, BytesAreDroppedOnceTheProgramCloses) {
  Rig rig;
  rig.engine->receive_button();
  rig.engine->on_rx_bytes("O1\n");
  rig.engine->form_close_query();
  EXPECT_TRUE(rig.has_note("Closing Lathmere"));
  rig.engine->on_rx_bytes("G01\n\x14");
  rig.machine->send("G02\n");
  rig.run(100);
  EXPECT_EQ(editor(rig), QStringList{"O1"});
  EXPECT_FALSE(rig.has_note("Finished Receiving"));
}

// ---------------------------------------------------------------- direct file

TEST(DirectReceive, LinesGoToTheFileWithCountsEvery500Characters) {
  MachineSettingsRecord r = default_record();
  Rig rig(r);
  // The stub records each line written to the direct file and how often the file was closed. The
  // references are read after the run.
  DirectFileStub& direct = rig.direct_file();
  const QStringList& written = direct.written;
  const int& closed = direct.closes;
  rig.engine->receive_button();
  // Direct mode is switched on after Receive, so the received lines go to the file instead of the
  // editor.
  rig.rec().direct_file = true;
  const QByteArray line(99, 'X');
  QByteArray data;
  for (int i = 0; i < 20; ++i) data += line + "\n";
  // Twenty lines of 99 'X' follow, then "TAIL" ended by character 20, giving 21 written lines with
  // TAIL last.
  rig.engine->on_rx_bytes(data + "TAIL\x14");
  rig.run(5);
  QStringList reports;
  for (const QString& n : rig.obs.notes)
    if (n.startsWith("Received ")) reports << n;
  // Counts exclude line ends, so each line adds 99. A report comes once at least 500 have arrived
  // since the previous one: 594 after six lines, and 1188 after twelve (eleven give 1089, only 495
  // past). The last is 1782 after eighteen; the remaining 198 and TAIL make none.
  EXPECT_EQ(reports, (QStringList{"Received 594 Chars", "Received 1188 Chars", "Received 1782 Chars"}));
  EXPECT_EQ(written.size(), 21);
  EXPECT_EQ(written.last(), "TAIL");
  EXPECT_TRUE(editor(rig).isEmpty());
  EXPECT_TRUE(rig.has_note("Finished Receiving Direct"));
  EXPECT_EQ(closed, 1);
  // The end closes the file once and clears direct_file.
  EXPECT_FALSE(rig.rec().direct_file);
}

// ---------------------------------------------------------------- the editor while receiving

TEST(ReceiveEditor, EachLineIsAppendedAndBecomesTheActiveLine) {
  Rig rig;
  // BufferLog counts appends and records each line made active.
  BufferLog log;
  rig.engine->set_observer(&log);
  rig.engine->receive_button();
  // While receiving, the editor is read-only and shows the active line. The end of the program
  // makes it writable again.
  EXPECT_TRUE(rig.engine->buffer().read_only());
  EXPECT_TRUE(rig.engine->buffer().active_line_shown());
  rig.engine->on_rx_bytes("O1\nG01\nM30\n\x14");
  rig.run(5);
  EXPECT_EQ(log.appended, 3);
  // Active lines are numbered from 1, one per appended line.
  EXPECT_EQ(log.active, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(rig.engine->buffer().read_only());
}

TEST(ReceiveEditor, StartOfDataNamesTheProgramOrTheExpectedFile) {
  // A first line "$NAME%" sets nc_filename to NAME, and without the closing '%' no name is taken.
  // With auto_receive_flag, the note instead names the file part of global_filename and
  // nc_filename stays empty.
  struct C {
    const char* name;
    bool auto_receive;
    QByteArray first_line;
    QString note;
    QString file_name;
  } cases[] = {{"DollarName", false, "$PROG1%\n", "Receiving Data", "PROG1"},
               {"DollarWithoutPercent", false, "$PROG1\n", "Receiving Data", ""},
               {"ExpectedFile", true, "$PROG1%\n", "Receiving File PART7.NC", ""}};
  for (const C& c : cases) {
    Rig rig;
    rig.engine->receive_button();
    rig.rec().auto_receive_flag = c.auto_receive;
    rig.rec().global_filename = "/work/PART7.NC";
    rig.engine->on_rx_bytes(c.first_line);
    EXPECT_TRUE(rig.has_note(c.note)) << c.name;
    EXPECT_EQ(rig.rec().nc_filename, c.file_name) << c.name;
  }
}

// ---------------------------------------------------------------- not-saved guard

struct GuardPrompter : HeadlessPrompter {
  // In the guard test's rows, answer 7 is "No" and 6 is "Yes".
  int answer = 7;
  QString chosen;
  int asked = 0;
  int dialogs = 0;
  QString dialog_extension;
  // Counts the question, then returns the configured answer through the comma operator.
  int ask_save_text() override { return ++asked, answer; }
  // Records the extension offered and returns the chosen path. An empty path acts as a cancelled
  // dialog.
  QString ask_save_file_name(const QString&, const QString& ext, const QString&) override {
    ++dialogs;
    dialog_extension = ext;
    return chosen;
  }
  // Reporting interactive makes the engine ask. The UnattendedSave tests, which set no prompter,
  // get the text saved without any question.
  bool interactive() const override { return true; }
};

TEST(NotSavedGuard, AnswersByTheOperatorsChoice) {
  QTemporaryDir dir;
  // check_if_file_saved gives 0 when nothing needs asking: text not modified, or a remote request,
  // which also clears the modified flag. It gives 7 for No. It gives 2 when Yes is followed by a
  // cancelled dialog, and the text stays modified. It gives 6 when the save succeeded and the file
  // exists.
  struct C {
    const char* name;
    bool modified;
    bool remote_request;
    int answer;
    bool choose_name;
    int result;
    int asked;
    bool modified_after;
  } cases[] = {
      {"NotModified", false, false, 6, true, 0, 0, false},
      {"RemoteRequest", true, true, 6, true, 0, 0, false},
      {"No", true, false, 7, true, 7, 1, false},
      {"YesThenCancel", true, false, 6, false, 2, 1, true},
      {"YesAndSaved", true, false, 6, true, 6, 1, false},
  };
  for (const C& c : cases) {
    Rig rig;
    GuardPrompter p;
    p.answer = c.answer;
    // Each row gets its own file in the temporary folder. Rows without a chosen name cancel the
    // dialog.
    p.chosen = c.choose_name ? dir.filePath(QStringLiteral("%1.NC").arg(c.name)) : QString();
    rig.engine->set_prompter(&p);
    rig.program_lines({"O1", "G01"});
    rig.engine->buffer().set_memo_modified(c.modified);
    rig.program.set_remote_request(c.remote_request);
    EXPECT_EQ(rig.engine->check_if_file_saved(), c.result) << c.name;
    EXPECT_EQ(p.asked, c.asked) << c.name;
    EXPECT_EQ(rig.engine->buffer().is_memo_modified(), c.modified_after) << c.name;
    if (c.result == 6) {
      EXPECT_TRUE(QFile::exists(p.chosen)) << c.name;
    }
  }
}

// Yes followed by an empty file name cancels the save. Receive then keeps the text, does not
// start, and gives the buttons back.
TEST(NotSavedGuard, CancelledSaveKeepsTheTextAndReceiveDoesNotStart) {
  Rig rig;
  GuardPrompter p;
  p.answer = 6;  // Yes, then the save dialog is cancelled
  rig.engine->set_prompter(&p);
  rig.program_lines({"KEEP"});
  rig.engine->buffer().set_memo_modified(true);
  rig.engine->receive_button();
  EXPECT_EQ(editor(rig), QStringList{"KEEP"});
  EXPECT_FALSE(rig.rec().receiving_flag);
  EXPECT_FALSE(rig.engine->buffer().read_only());
  EXPECT_TRUE(rig.obs.buttons);
  // The Clear button too leaves the text.
  rig.engine->clear_button();
  EXPECT_EQ(editor(rig), QStringList{"KEEP"});
}

// ---------------------------------------------------------------- where saves go

TEST(SaveName, FolderAndExtensionRules) {
  // A bare name goes to DefaultSaveDirectory, or to the program's data folder when that setting is
  // empty. A name with a folder is kept as given, with backslashes converted to '/'. nc_filename
  // takes the full path.
  QTemporaryDir dir;
  const QString save_dir = dir.filePath("save");
  const QString data_dir = dir.filePath("data");
  QDir().mkpath(save_dir);
  QDir().mkpath(data_dir);
  struct C {
    const char* name;
    QString file;
    bool use_save_dir;
    QString expected;
  } cases[] = {
      {"DefaultSaveDirectory", "P1.NC", true, save_dir + "/P1.NC"},
      {"DataFolderWhenNoSaveDirectory", "P2.NC", false, data_dir + "/P2.NC"},
      {"FolderGivenWins", dir.filePath("P3.NC"), true, dir.filePath("P3.NC")},
      {"BackslashSeparators", QString(dir.path()).replace('/', '\\') + "\\P4.NC", true, dir.filePath("P4.NC")},
  };
  for (const C& c : cases) {
    MachineSettingsRecord r = default_record();
    r.DefaultSaveDirectory = c.use_save_dir ? save_dir : QString();
    Rig rig(r);
    // data_folder ends with '/', so the expected path is data_dir + "/P2.NC".
    rig.program.data_folder = data_dir + "/";
    rig.program_lines({"O1"});
    ASSERT_EQ(rig.engine->auto_save_file(c.file), SaveOutcome::Saved) << c.name;
    EXPECT_TRUE(QFile::exists(c.expected)) << c.name;
    EXPECT_EQ(rig.rec().nc_filename, c.expected) << c.name;
  }
}

TEST(SaveName, SaveButtonAppendsTheDefaultExtension) {
  QTemporaryDir dir;
  // The default extension is appended only when the chosen name has none and the default is
  // neither ".*" nor empty.
  struct C {
    const char* name;
    const char* chosen;
    const char* extension;
    const char* expected;
  } cases[] = {{"Appended", "P1", ".NC", "P1.NC"},
               {"HasOne", "P2.TXT", ".NC", "P2.TXT"},
               {"StarNotAppended", "P3", ".*", "P3"},
               {"NoDefault", "P4", "", "P4"}};
  for (const C& c : cases) {
    MachineSettingsRecord r = default_record();
    r.DefaultExtension = QString::fromLatin1(c.extension);
    Rig rig(r);
    GuardPrompter p;
    p.chosen = dir.filePath(QString::fromLatin1(c.chosen));
    rig.engine->set_prompter(&p);
    rig.program_lines({"O1"});
    EXPECT_TRUE(rig.engine->save_button_click()) << c.name;
    // The dialog is offered the default extension exactly as set.
    EXPECT_EQ(p.dialog_extension, QString::fromLatin1(c.extension)) << c.name;
    EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromLatin1(c.expected)))) << c.name;
  }
  // Cancelled: nothing saved.
  Rig rig;
  // A prompter with no chosen name cancels the dialog, so save_button_click returns false after
  // one dialog.
  GuardPrompter p;
  rig.engine->set_prompter(&p);
  rig.program_lines({"O1"});
  EXPECT_FALSE(rig.engine->save_button_click());
  EXPECT_EQ(p.dialogs, 1);
  // An empty editor asks nothing.
  rig.program_lines({});
  // With an empty editor no dialog opens, so the count stays at one.
  EXPECT_FALSE(rig.engine->save_button_click());
  EXPECT_EQ(p.dialogs, 1);
}

}  // namespace
}  // namespace lathmere::test

// ---------------------------------------------------------------- nobody to ask

namespace lathmere::test {
namespace {

// With no prompter, the modified text is saved before Receive without asking. The name is
// global_machinename with its blank turned into '_', plus a suffix, in DefaultSaveDirectory with
// DefaultExtension. Lines are written with CR LF ends, then the editor is emptied and reception
// starts.
TEST(UnattendedSave, ReceivedTextIsSavedUnderANewNameBeforeTheNextReceive) {
  QTemporaryDir dir;
  MachineSettingsRecord r = default_record();
  r.global_machinename = QStringLiteral("Mill 2");
  r.DefaultSaveDirectory = dir.path() + QLatin1Char('/');
  r.DefaultExtension = QStringLiteral(".NC");
  Rig rig(r);
  rig.program_lines({"%", "O1000", "G01 X1.", "M30", "%"});
  rig.engine->buffer().set_memo_modified(true);

  rig.engine->receive_button();

  const QStringList saved = QDir(dir.path()).entryList({QStringLiteral("Mill_2-*.NC")}, QDir::Files);
  ASSERT_EQ(saved.size(), 1);
  QFile f(dir.filePath(saved.front()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("%\r\nO1000\r\nG01 X1.\r\nM30\r\n%\r\n"));
  EXPECT_TRUE(rig.rec().receiving_flag);
  // The emptied editor may report no lines or a single empty line.
  EXPECT_TRUE(editor(rig).isEmpty() || editor(rig) == QStringList{QString()});
}

// When the save fails because the folder does not exist, the text and its modified flag stay and
// Receive does not start.
TEST(UnattendedSave, AFailedSaveKeepsTheTextAndDoesNotStartTheReceive) {
  MachineSettingsRecord r = default_record();
  r.DefaultSaveDirectory = QStringLiteral("/nonexistent-folder/for-lathmere/");
  Rig rig(r);
  rig.program_lines({"KEEP ME"});
  rig.engine->buffer().set_memo_modified(true);
  rig.engine->receive_button();
  EXPECT_EQ(editor(rig), QStringList{"KEEP ME"});
  EXPECT_FALSE(rig.rec().receiving_flag);
  EXPECT_TRUE(rig.engine->buffer().is_memo_modified());
}

}  // namespace
}  // namespace lathmere::test
