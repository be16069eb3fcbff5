// The send engine's less travelled paths on the virtual line: lines sent outside the
// editor walk, the start report of such lines, control strings around a program, comments
// on the wire, the active line, a series of files, direct-file counts and the Drip XON
// indicator.
#include "engine_rig.h"

#include "ports/port_handshake.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// An open port, the machine ready, time moving while the engine waits.
void ready_for_lines(Rig& rig) {
  ASSERT_TRUE(rig.engine->open_comm_port());
  rig.engine->set_xon_indicator(true);
  rig.pump_events_by_clock();
}

// The loop ends once the port's output queue is empty. The 50 further ms let the machine side
// receive the last bytes before the test reads them.
void drain(Rig& rig) {
  rig.run_until([&] { return rig.line.a().outputWaiting() == 0; });
  rig.run(50);
}

// ---------------------------------------------------------------- punch_line_main

struct LineCase {
  // The name is printed by PrintTo and used as the suffix of the test name.
  const char* name;
  QString line;
  // This adjusts the record before the rig is built; nullptr keeps sending_record as it is.
  void (*configure)(MachineSettingsRecord&);
  QString script_result;  // what the send-line script leaves; "-" when there is no script
  // These are the exact bytes the machine must receive, including the CR LF the engine adds.
  QByteArray expected;
};

// gtest prints only the case name in failure output, not the whole struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class PunchLineMain : public ::testing::TestWithParam<LineCase> {};

TEST_P(PunchLineMain, SendsThePreparedLine) {
  const LineCase& c = GetParam();
  MachineSettingsRecord r = sending_record();
  if (c.configure) c.configure(r);
  Rig rig(r);
  ready_for_lines(rig);
  int script_runs = 0;
  // When a script result is given, slot 2 is marked compiled. The fake run then overwrites
  // global_basic_line, the line handed to the send-line script, with the case's result.
  if (c.script_result != "-") {
    rig.rec().SendLineScript = "line.lua";
    rig.rec().compiled[2] = true;
    rig.scripts().on_run = [&](int slot) {
      EXPECT_EQ(slot, 2);
      ++script_runs;
      rig.rec().global_basic_line = c.script_result;
    };
  }
  // Set true so the test can check that one punch_line_main call clears it.
  rig.rec().is_first_line = true;
  // 0 is the result for a line not cancelled by abort2 (see the cancel test, where abort2 gives
  // 1).
  EXPECT_EQ(rig.engine->punch_line_main(c.line), 0);
  drain(rig);
  EXPECT_EQ(rig.machine->got, c.expected);
  EXPECT_FALSE(rig.rec().is_first_line);
  // The script runs once, unless the record's skip flag was set by configure. Cases without a
  // script expect no run.
  if (c.script_result != "-" && !rig.rec().global_skip_basic_flag) {
    EXPECT_EQ(script_runs, 1);
  } else {
    EXPECT_EQ(script_runs, 0);
  }
}

// Traced examples: StripChars removes every space. CommentInside drops "(F)" but keeps both spaces
// around it, giving "G01  X2". DollarPercent sends eight NUL bytes between "$1" and "%".
// TrailingCrLf shows an input line end is not doubled. An empty script result sends nothing under
// StripBlankLines, otherwise a bare CR LF. Stripping runs after the script, so "G01 X1" minus 'X'
// becomes "G01 1".
INSTANTIATE_TEST_SUITE_P(
    Cases, PunchLineMain,
    ::testing::Values(
        LineCase{"Plain", "G01 X1", nullptr, "-", "G01 X1\r\n"},
        LineCase{"StripChars", "N10 G01 X1", [](MachineSettingsRecord& r) { r.translated_strip_chars_string = " "; },
                 "-", "N10G01X1\r\n"},
        LineCase{"CommentOnlySendsNothing", "(TOOL 1)", [](MachineSettingsRecord& r) { r.StripComments = true; },
                 "-", ""},
        LineCase{"CommentInside", "G01 (F) X2", [](MachineSettingsRecord& r) { r.StripComments = true; }, "-",
                 "G01  X2\r\n"},
        LineCase{"DollarPercent", "$1%", nullptr, "-", QByteArray("$1") + QByteArray(8, '\0') + "%\r\n"},
        LineCase{"TrailingCrLf", "G01\r\n", nullptr, "-", "G01\r\n"},
        LineCase{"ScriptRewrites", "G01", nullptr, "G02 X5", "G02 X5\r\n"},
        LineCase{"ScriptEmptiesUnderStripBlank", "G01", [](MachineSettingsRecord& r) { r.StripBlankLines = true; },
                 "", ""},
        LineCase{"ScriptEmptiesWithoutStripBlank", "G01", nullptr, "", "\r\n"},
        LineCase{"ScriptSkippedBySkipFlag", "G01", [](MachineSettingsRecord& r) { r.global_skip_basic_flag = true; },
                 "G99", "G01\r\n"},
        LineCase{"ScriptResultIsStripped", "G01", [](MachineSettingsRecord& r) { r.translated_strip_chars_string = "X"; },
                 "G01 X1", "G01 1\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// abort2 gives result 1, a "Send Cancelled" note and the buttons enabled again. exit_loops_flag
// gives 0 with no note. In both cases nothing reaches the machine.
TEST(PunchLineMainCancel, FlagsSetBeforeTheLineDecideTheResult) {
  struct C {
    const char* name;
    bool abort2;
    bool exit_loops;
    int result;
    bool cancelled_note;
  } cases[] = {{"Abort", true, false, 1, true}, {"ExitLoops", false, true, 0, false}};
  for (const C& c : cases) {
    Rig rig(sending_record());
    ready_for_lines(rig);
    // Buttons are disabled first, so obs.buttons being true afterwards shows that the cancel path
    // enabled them.
    rig.engine->disable_buttons();
    rig.rec().abort2 = c.abort2;
    rig.rec().exit_loops_flag = c.exit_loops;
    EXPECT_EQ(rig.engine->punch_line_main("G01 X1"), c.result) << c.name;
    drain(rig);
    EXPECT_TRUE(rig.machine->got.isEmpty()) << c.name;
    EXPECT_EQ(rig.has_note("Send Cancelled"), c.cancelled_note) << c.name;
    EXPECT_EQ(rig.obs.buttons, c.cancelled_note) << c.name;
  }
}

TEST(PunchLineMainHold, WritesNothingUntilTheMachinesXon) {
  Rig rig(sending_record());
  ready_for_lines(rig);
  // The machine sends XOFF (0x13); 20 ms later the engine's xon flag must already be false.
  rig.machine->send("\x13");
  rig.run(20);
  ASSERT_FALSE(rig.rec().xon);
  int waits = 0;
  QByteArray before_xon;
  // This replaces the clock pump: each engine wait advances the rig 1 ms. On the 200th wait the
  // test records what the machine has received so far, then sends XON to release the line.
  rig.engine->set_event_pump([&] {
    rig.run(1);
    if (++waits == 200) {
      before_xon = rig.machine->got;
      rig.machine->send("\x11");
    }
  });
  EXPECT_EQ(rig.engine->punch_line_main("G01 X1"), 0);
  drain(rig);
  // At least 200 waits shows the engine kept looping while held instead of writing.
  EXPECT_GE(waits, 200);
  EXPECT_TRUE(before_xon.isEmpty());
  EXPECT_EQ(rig.machine->got, QByteArray("G01 X1\r\n"));
}

TEST(PunchLineMainHold, AbortWhileHeldEndsTheLineAsCancelled) {
  Rig rig(sending_record());
  ready_for_lines(rig);
  rig.engine->disable_buttons();
  rig.machine->send("\x13");
  rig.run(20);
  int waits = 0;
  rig.engine->set_event_pump([&] {
    rig.run(1);
    // The abort arrives during the hold. Unlike abort2 set beforehand, the call still returns 0,
    // but the note and the enabled buttons show the line was cancelled.
    if (++waits == 50) rig.engine->stop_script_abort();
  });
  EXPECT_EQ(rig.engine->punch_line_main("G01 X1"), 0);
  drain(rig);
  EXPECT_TRUE(rig.machine->got.isEmpty());
  EXPECT_TRUE(rig.has_note("Send Cancelled"));
  EXPECT_TRUE(rig.obs.buttons);
}

// The start of a run of lines is reported once, at the second line.
TEST(PunchLineMain, SecondLineReportsSendingData) {
  Rig rig(sending_record());
  ready_for_lines(rig);
  const int expected[] = {0, 1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    rig.engine->punch_line_main(QStringLiteral("N%1").arg(i));
    EXPECT_EQ(rig.obs.notes.count("Sending Data"), expected[i]) << "after line " << i + 1;
  }
  // Each of the four lines counts once.
  EXPECT_EQ(rig.rec().xon_counter, 4);
  // A Send starts the count anew.
  rig.program_lines(kProgram);
  rig.engine->send_button();
  EXPECT_EQ(rig.rec().xon_counter, 0);
}

// ---------------------------------------------------------------- around the program

struct FrameCase {
  const char* name;
  // In the before and after strings, <n> stands for the character with code n, as CodesAndText
  // shows: "<18>%<10>" becomes "\x12%\n".
  const char* before;
  const char* after;
  bool char20;
  QByteArray head;
  QByteArray tail;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class ProgramFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ProgramFrame, BeforeAndAfterStringsAndCharacter20) {
  const FrameCase& c = GetParam();
  MachineSettingsRecord r = sending_record();
  r.BeforeString = QString::fromLatin1(c.before);
  r.AfterString = QString::fromLatin1(c.after);
  r.SendChar20 = c.char20;
  Rig rig(r);
  rig.program_lines(kProgram);
  rig.engine->send_button();
  ASSERT_TRUE(sent(rig));
  // The expected bytes are head, then the program's wire form, then tail. With SendChar20, tail
  // ends in one byte of value 20 after the after-string.
  EXPECT_EQ(rig.machine->got, c.head + wire(kProgram) + c.tail);
}

// In AfterThenChar20 the after-string "<20>" gives one byte 20 and SendChar20 adds a second.
// LeaderOfNuls puts three NUL bytes ahead of the program.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFrame,
    ::testing::Values(FrameCase{"Nothing", "", "", false, "", ""},
                      FrameCase{"Char20Only", "", "", true, "", QByteArray(1, 20)},
                      FrameCase{"CodesAndText", "<18>%<10>", "M30<13><10>", false, "\x12%\n", "M30\r\n"},
                      FrameCase{"AfterThenChar20", "", "<20>", true, "", QByteArray(2, 20)},
                      FrameCase{"LeaderOfNuls", "<0><0><0>", "", false, QByteArray(3, '\0'), ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A cancelled send tells the machine nothing: no after-string, no character 20.
TEST(ProgramFrame, CancelSendsNoEndCharacters) {
  MachineSettingsRecord r = sending_record();
  r.AfterString = "M30";
  r.SendChar20 = true;
  Rig rig(r);
  rig.program_lines(kProgram);
  rig.engine->send_button();
  // The test waits for 8 bytes to go out, then XOFF holds the send so the abort lands in the
  // middle of the program.
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= 8; }));
  rig.machine->send("\x13");
  rig.run(50);
  rig.engine->stop_script_abort();
  // 2000 ms gives any end characters time to appear if they were going to be sent.
  rig.run(2000);
  const QByteArray got = rig.machine->got;
  // Whatever reached the machine must be a prefix of the program's wire form.
  EXPECT_TRUE(wire(kProgram).startsWith(got)) << got.toStdString();
  // '\x14' is character 20.
  EXPECT_FALSE(got.contains('\x14'));
  EXPECT_TRUE(rig.has_note("Send Cancelled"));
  EXPECT_FALSE(rig.has_note("Finished Sending"));
}

// ---------------------------------------------------------------- comments on the wire

TEST(SendComments, StrippedCommentsOnTheWire) {
  struct C {
    const char* name;
    const char* start;
    const char* end;
    QStringList lines;
    QByteArray expected;
  } cases[] = {
      {"CommentLineSendsNothing", "(", ")", {"%", "(ONLY)", "G01 X1 (FEED)", "%"}, "%\r\nG01 X1 \r\n%\r\n"},
      {"NoEndCharToLineEnd", ";", "", {"G01 X1 ;FEED", ";ALL", "M30"}, "G01 X1 \r\nM30\r\n"},
      {"UnclosedCommentKept", "(", ")", {"G01 (X", "M30"}, "G01 (X\r\nM30\r\n"},
  };
  for (const C& c : cases) {
    MachineSettingsRecord r = sending_record();
    r.StripComments = true;
    r.StartCommentChar = QString::fromLatin1(c.start);
    r.EndCommentChar = QString::fromLatin1(c.end);
    Rig rig(r);
    rig.program_lines(c.lines);
    rig.engine->send_button();
    ASSERT_TRUE(sent(rig)) << c.name;
    EXPECT_EQ(rig.machine->got, c.expected) << c.name;
  }
}

// ---------------------------------------------------------------- the editor during a send

TEST(SendEditor, ActiveLineFollowsEveryLineSent) {
  Rig rig(sending_record());
  BufferLog log;
  rig.engine->set_observer(&log);
  rig.program_lines(kProgram);
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return log.notes.contains("Finished Sending"); }));
  // One entry per line sent, in order, numbered from 1.
  EXPECT_EQ(log.active, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(rig.engine->buffer().active_line_shown());
  // The editor is writable again once the send has finished.
  EXPECT_FALSE(rig.engine->buffer().read_only());
}

TEST(SendEditor, EditorIsReadOnlyWhileSending) {
  Rig rig(sending_record());
  rig.program_lines(kProgram);
  // The flag is set true so the test shows that send_button clears it.
  rig.engine->buffer().set_memo_modified(true);
  rig.engine->send_button();
  EXPECT_TRUE(rig.engine->buffer().read_only());
  EXPECT_FALSE(rig.engine->buffer().is_memo_modified());
  ASSERT_TRUE(sent(rig));
  EXPECT_FALSE(rig.engine->buffer().read_only());
}

// ---------------------------------------------------------------- scripts of a send

TEST(SendScripts, ButtonScriptOnceLineScriptPerLineWithFirstAndLastFlags) {
  struct C {
    const char* name;
    bool compiles;
    bool skip_load;
    QByteArray expected;
  } cases[] = {{"Compiled", true, false, "%\r\nN1 M3\r\nN2 M30\r\n%\r\n"},
               {"DoesNotCompile", false, false, "%\r\nN1\r\nN2\r\n%\r\n"},
               {"LoadSkipped", true, true, "%\r\nN1\r\nN2\r\n%\r\n"}};
  for (const C& c : cases) {
    MachineSettingsRecord r = sending_record();
    r.SendButtonScript = "button.lua";
    r.SendLineScript = "line.lua";
    r.global_skip_script_load = c.skip_load;
    Rig rig(r);
    QStringList loads;
    QStringList runs;
    std::vector<bool> first_flags;
    std::vector<bool> last_flags;
    // Each load is recorded as "slot:file", and the load's return value tells the engine whether
    // the script compiled.
    rig.scripts().on_load = [&](int slot, const QString& file) {
      loads << QStringLiteral("%1:%2").arg(slot).arg(file);
      return c.compiles;
    };
    rig.scripts().on_run = [&](int slot) {
      runs << QString::number(slot);
      // Only slot 2, the line script here, records the flags and rewrites lines.
      if (slot != 2) return;
      first_flags.push_back(rig.rec().is_first_line);
      last_flags.push_back(rig.rec().is_last_line);
      QString& l = rig.rec().global_basic_line;
      // The line arrives with its own CR LF, so the rewrite includes "\r\n" to keep one line end.
      if (l.startsWith("N1")) l = "N1 M3\r\n";
      if (l.startsWith("N2")) l = "N2 M30\r\n";
    };
    rig.program_lines({"%", "N1", "N2", "%"});
    rig.engine->send_button();
    ASSERT_TRUE(sent(rig)) << c.name;
    EXPECT_EQ(rig.machine->got, c.expected) << c.name;
    if (c.skip_load) {
      // When loading is skipped, only the button script (slot 3) is loaded and run, so lines go
      // out unchanged.
      EXPECT_EQ(loads, QStringList{"3:button.lua"}) << c.name;
    } else {
      EXPECT_EQ(loads, (QStringList{"3:button.lua", "2:line.lua"})) << c.name;
    }
    if (!c.compiles) {
      EXPECT_TRUE(runs.isEmpty()) << c.name;
    } else if (c.skip_load) {
      EXPECT_EQ(runs, QStringList{"3"}) << c.name;
    } else {
      // The button script runs once, then the line script runs once for each of the four lines.
      // The first flag is true only on the first line, the last flag only on the fourth.
      EXPECT_EQ(runs, (QStringList{"3", "2", "2", "2", "2"})) << c.name;
      EXPECT_EQ(first_flags, (std::vector<bool>{true, false, false, false})) << c.name;
      EXPECT_EQ(last_flags, (std::vector<bool>{false, false, false, true})) << c.name;
    }
  }
}

// ---------------------------------------------------------------- a series of files

QString write_file(const QTemporaryDir& dir, const char* name, const QByteArray& text) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  QFile f(path);
  // This returns an empty path if the file cannot be opened.
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(text);
  return path;
}

TEST(Series, FilesAreSentFromTheLastToTheFirst) {
  QTemporaryDir dir;
  const QString a = write_file(dir, "A.NC", "A1\r\nA2\r\n");
  const QString b = write_file(dir, "B.NC", "B1\r\n");
  const QString c = write_file(dir, "C.NC", "C1\r\n");
  Rig rig(sending_record());
  rig.engine->set_file_series({a, b, c});
  // The counter starts at the number of files in the series.
  EXPECT_EQ(rig.rec().global_script_file_counter, 3);
  // Only the last file is loaded; after each finish the engine moves on to the previous file in
  // the series.
  ASSERT_TRUE(rig.engine->load_file_into_editor(c));
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] {
    return rig.obs.notes.count("Finished Sending") == 3 && rig.line.a().outputWaiting() == 0;
  }));
  // The extra 2000 ms would show any further file the engine wrongly started.
  rig.run(2000);
  EXPECT_EQ(rig.machine->got, QByteArray("C1\r\nB1\r\nA1\r\nA2\r\n"));
  EXPECT_FALSE(rig.rec().global_script_file_flag);
  EXPECT_EQ(rig.rec().global_script_file_counter, 0);
  EXPECT_EQ(rig.obs.notes.count("Finished Sending"), 3);
}

TEST(Series, ResetEndsTheSeries) {
  QTemporaryDir dir;
  const QString a = write_file(dir, "A.NC", "A1\r\n");
  const QString b = write_file(dir, "B.NC", "B1\r\nB2\r\nB3\r\n");
  Rig rig(sending_record());
  rig.engine->set_file_series({a, b});
  ASSERT_TRUE(rig.engine->load_file_into_editor(b));
  rig.engine->send_button();
  // Reset arrives after the first two bytes of B.
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= 2; }));
  rig.engine->reset_button_click();
  EXPECT_FALSE(rig.rec().global_script_file_flag);
  EXPECT_EQ(rig.rec().global_script_file_counter, 0);
  rig.run(3000);
  // A never starts once the series has been reset.
  EXPECT_FALSE(rig.machine->got.contains("A1"));
}

// ---------------------------------------------------------------- direct file

TEST(DirectSend, CountIsReportedEachTimeItPasses2000MoreCharacters) {
  Rig rig(sending_record());
  rig.program_lines({});
  // With direct_file set, send_button pulls lines from the source instead of the editor. The
  // source returns false after 50 lines to end the file.
  rig.rec().direct_file = true;
  int lines_read = 0;
  const QString line(99, QLatin1Char('X'));
  rig.direct_file().source = [&](QString& out) {
    if (lines_read == 50) return false;
    ++lines_read;
    out = line;
    return true;
  };
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] {
    return rig.has_note("Finished Sending Direct") && rig.line.a().outputWaiting() == 0;
  }, 120000));
  QStringList reports;
  for (const QString& n : rig.obs.notes)
    if (n.startsWith("Sent ")) reports << n;
  // 101 characters a line (99 + CR LF): 2020 after line 20, 4040 after line 40.
  EXPECT_EQ(reports, (QStringList{"Sent 2020 Chars", "Sent 4040 Chars"}));
  EXPECT_EQ(rig.machine->got.size(), 50 * 101);
  // The direct-file flag is cleared when the send finishes.
  EXPECT_FALSE(rig.rec().direct_file);
}

// ---------------------------------------------------------------- Drip XON indicator

TEST(DripXon, IndicatorGoesDarkWithin250msOfTheLastCharacter) {
  // Called at both ends, so the test starts from the reset state and leaves it behind.
  reset_usb_chip_for_tests();
  MachineSettingsRecord r = sending_record();
  r.comm_handshake = 2;
  Rig rig(r);
  PortDeviceInfo ftdi;
  ftdi.Manufacturer = "FTDI";
  rig.line.a().set_device_info(ftdi);
  rig.program_lines(kProgram);
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got == wire(kProgram); }));
  const std::int64_t last_char = rig.clock.now_ms();
  // The timer is not restarted by every character (it blinks while characters flow), so
  // the indicator goes dark within one period of the last character and stays dark.
  ASSERT_TRUE(rig.run_until([&] { return !rig.rec().xon; }, 2000));
  // The limit of 260 ms allows one 250 ms period plus 10 ms of slack.
  EXPECT_LE(rig.clock.now_ms() - last_char, 260);
  rig.run(1000);
  EXPECT_FALSE(rig.rec().xon);
  EXPECT_FALSE(rig.obs.xon_changes.empty());
  // The last change the observer saw turns the indicator off.
  EXPECT_FALSE(rig.obs.xon_changes.back());
  reset_usb_chip_for_tests();
}

}  // namespace
}  // namespace lathmere::test
