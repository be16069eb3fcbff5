// Loops and subprograms expanded while sending from the editor, on the virtual line.
#include "serving_rig.h"

#include "editor/program_buffer.h"

#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// Sets up a plain send from the editor. With auto serve and the wait for a signal off, send_button
// punches at once, and LOOP lines and subprogram calls are both expanded. With the "SUB" prefix,
// M98 P12 reads SUB0012.NC from the read folder, as the Subprograms cases show.
MachineSettingsRecord& plain_send(MachineSettingsRecord& r) {
  r.auto_dnc_flag = false;
  r.WaitForSignalChecked = false;
  r.UseLOOP = true;
  r.UseSubprograms = true;
  r.sub_file_prefix = "SUB";
  return r;
}

// Sends the program and returns what reached the control once the send has ended.
QByteArray send(ServingRig& rig, const QStringList& program) {
  rig.engine->buffer().set_lines(program);
  rig.engine->send_button();
  // One tick lets the send begin. Without it, the wait below could see punch_thread_run still
  // false and return at once.
  rig.run(1);
  // Both conditions are needed, because the punch can end while bytes still sit in the line's
  // output queue.
  rig.run_until([&] { return !rig.rec().punch_thread_run && rig.line.a().outputWaiting() == 0; });
  rig.run(50);
  return rig.machine->got;
}

// times(3, {"N10 A", "N20 B"}) gives six lines: the block once plus two repeats, as "(LOOP 10,2)"
// sends it.
QStringList times(int n, const QStringList& lines) {
  QStringList out;
  for (int i = 0; i < n; ++i) out += lines;
  return out;
}

// ---------------------------------------------------------------- loops

struct LoopCase {
  const char* name;
  QStringList program;
  // Expected lines on the wire, each ended by the rig's end-of-block text through wire().
  QStringList sent;
  bool use_loop = true;
  bool strip_blank = false;
};

class Loops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loops, RepeatTheBlockUpToTheLoopLine) {
  const LoopCase& c = GetParam();
  ServingRig rig([&](MachineSettingsRecord& r) {
    plain_send(r);
    r.UseLOOP = c.use_loop;
    r.UseSubprograms = false;
    r.StripBlankLines = c.strip_blank;
  });
  // Both sides go through shown, so a mismatch prints control characters as <n>.
  EXPECT_EQ(shown(send(rig, c.program)), shown(rig.wire(c.sent)));
  EXPECT_TRUE(rig.has_note("Finished Sending"));
}

// "(LOOP n,k)" sends the lines from block Nn up to the line before it k more times, and the loop
// line itself is never sent. So "(LOOP 100,3)" sends N100 and N110 four times, then N120. Leading
// zeros still match, and lower-case "loop" is plain text. A block found only after the loop line
// is sent once, with nothing repeated.
INSTANTIATE_TEST_SUITE_P(
    Cases, Loops,
    ::testing::Values(
        LoopCase{"ThreeRepeatsSendTheBlockFourTimes",
                 {"%", "N100 G01 X1", "N110 X2", "(LOOP 100,3)", "N120 X0", "%"},
                 QStringList{"%"} + times(4, {"N100 G01 X1", "N110 X2"}) + QStringList{"N120 X0", "%"}},
        LoopCase{"TwoRepeatsThenOnAfterTheLoopLine",
                 {"N10 A", "N20 B", "N30 C", "(LOOP 10,2)", "N40 D"},
                 times(3, {"N10 A", "N20 B", "N30 C"}) + QStringList{"N40 D"}},
        LoopCase{"LeadingZerosMatch", {"N0100 X1", "(LOOP 100,1)", "N200"}, {"N0100 X1", "N0100 X1", "N200"}},
        LoopCase{"BlockOnTheLastLineIsFound", {"(LOOP 20,1)", "N20 X"}, {"N20 X"}},
        LoopCase{"SmallLettersAreText", {"N10 A", "(loop 10,2)", "N20"}, {"N10 A", "(loop 10,2)", "N20"}},
        LoopCase{"LoopsOffSendTheLine", {"N10 A", "(LOOP 10,2)"}, {"N10 A", "(LOOP 10,2)"}, false},
        LoopCase{"SkippedBlankLinesKeepTheCount",
                 {"N10 A", "", "N20 B", "", "(LOOP 10,2)", "N30"},
                 times(3, {"N10 A", "N20 B"}) + QStringList{"N30"}, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

// With no count the block repeats without end. Fifty copies of the N10 line show it keeps going,
// and only stop_script_abort ends it.
TEST(LoopsWithoutCount, RepeatUntilTheSendIsStopped) {
  ServingRig rig([](MachineSettingsRecord& r) { plain_send(r); });
  rig.engine->buffer().set_lines({"N10 A", "(LOOP 10)", "N20 END"});
  rig.engine->send_button();
  const QByteArray one = rig.wire({"N10 A"});
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.count(one) >= 50; }));
  EXPECT_TRUE(rig.rec().punch_thread_run);
  rig.engine->stop_script_abort();
  ASSERT_TRUE(rig.run_until([&] { return !rig.rec().punch_thread_run; }));
  rig.run(100);
  EXPECT_TRUE(rig.has_note("Send Cancelled"));
  EXPECT_FALSE(rig.machine->got.contains("END"));
  // Nothing more may arrive in the second after the stop.
  const qsizetype stopped_at = rig.machine->got.size();
  rig.run(1000);
  EXPECT_EQ(rig.machine->got.size(), stopped_at);
}

// A loop whose lines all drop (the call of an O block in the editor and its M99 send
// nothing) puts nothing on the line. It still goes round until it is stopped, and the
// channel's events run meanwhile, so Stop ends it.
TEST(LoopsWithoutCount, OverLinesThatSendNothingLetStopThrough) {
  ServingRig rig([](MachineSettingsRecord& r) { plain_send(r); });
  int lines = 0;
  FilterStub counter;  // counts the lines read; ends a send that never lets go
  counter.fn = [&](QString&) {
    if (++lines == 100000) rig.engine->stop_send_with_message("the send never let go");
    return true;
  };
  rig.attachments.push_back(rig.engine->attach_send_filter(SendLineStage::Script, counter));
  // The call sends nothing and O0007 returns at once through M99. Each pass of the endless loop
  // therefore reads lines but punches no byte.
  rig.engine->buffer().set_lines({"N10 M98 P7", "(LOOP 10)", "O0007", "M99"});
  rig.engine->send_button();
  rig.run(1);
  // After one tick fewer than 1000 lines were read. So the loop hands control back between passes
  // rather than spinning until the 100000-line cut-off.
  EXPECT_LT(lines, 1000);
  EXPECT_TRUE(rig.rec().punch_thread_run);
  rig.run(200);
  EXPECT_TRUE(rig.rec().punch_thread_run);
  // Stop can be seen within a second only because the channel's events keep running during the
  // loop.
  rig.engine->stop_button();
  ASSERT_TRUE(rig.run_until([&] { return !rig.rec().punch_thread_run; }, 1000));
  ASSERT_FALSE(rig.obs.transfers.events.empty());
  const TransferLog::Event& end = rig.obs.transfers.events.back();
  EXPECT_FALSE(end.started);
  EXPECT_EQ(end.kind, TransferKind::Send);
  EXPECT_EQ(end.outcome, TransferOutcome::Cancelled);
  EXPECT_TRUE(rig.machine->got.isEmpty());
}

// N10 A has gone out before block 99 is searched for and not found. The send stops there, so N20 B
// never follows and no "Finished Sending" is noted. The status line keeps the message and the
// buttons work again.
TEST(LoopErrors, MissingBlockStopsTheSendWithAMessage) {
  ServingRig rig([](MachineSettingsRecord& r) { plain_send(r); });
  EXPECT_EQ(shown(send(rig, {"N10 A", "(LOOP 99,2)", "N20 B"})), shown(rig.wire({"N10 A"})));
  EXPECT_EQ(rig.engine->status_text(), "Block 99 not found in (LOOP 99,2)");
  EXPECT_FALSE(rig.has_note("Finished Sending"));
  EXPECT_TRUE(rig.engine->buttons_are_enabled());
}

TEST(FindBlock, SearchesFromTheStartLineThroughTheLastLine) {
  ProgramBuffer b;
  b.set_lines({"%", "N10 A", " N20 B", "G01 N30", "M99", "N40 C", "N50"});
  EXPECT_EQ(find_block(b, false, 10, 1), 2);
  EXPECT_EQ(find_block(b, false, 20, 1), 3);   // second character
  // N30 comes after G01 on its line, so it does not count as a block number.
  EXPECT_EQ(find_block(b, false, 30, 1), kBlockNotFound);
  EXPECT_EQ(find_block(b, false, 50, 1), 7);   // the last line
  EXPECT_EQ(find_block(b, false, 10, 3), kBlockNotFound);
  EXPECT_EQ(find_block(b, true, 40, 1), kBlockNotFound);  // stops after M99
  EXPECT_EQ(find_block(b, true, 40, 6), 6);
}

// ---------------------------------------------------------------- subprograms

struct SubCase {
  const char* name;
  QStringList program;
  QStringList sent;
  QString note;  // a message the send must show (empty: it finishes normally)
};

class Subprograms : public ::testing::TestWithParam<SubCase> {};

TEST_P(Subprograms, AreSentInPlaceOfTheCall) {
  const SubCase& c = GetParam();
  // Comments between "(" and ")" are stripped, so the file's comment lines drop out.
  ServingRig rig([](MachineSettingsRecord& r) {
    plain_send(r);
    r.StripComments = true;
    r.StartCommentChar = "(";
    r.EndCommentChar = ")";
  });
  // Only the lines between O0012 and M99 are sent. Cutting "(FEED)" leaves "G01 X1 " with its
  // trailing blank, and the comment-only line sends nothing. "%" and "G01 AFTER" are never sent.
  write_file(rig.dir("read") + "/SUB0012.NC", crlf_lines({"%", "O0012", "G01 X1 (FEED)", "(ONLY A COMMENT)", "G01 X2", "M99", "G01 AFTER", "%"}));
  EXPECT_EQ(shown(send(rig, c.program)), shown(rig.wire(c.sent)));
  if (c.note.isEmpty()) {
    EXPECT_TRUE(rig.has_note("Finished Sending"));
  } else {
    // The send ends as a cancel does and the status line keeps the reason.
    EXPECT_EQ(rig.engine->status_text(), c.note) << rig.obs.notes.join("|").toStdString();
    EXPECT_TRUE(rig.has_note("Send Cancelled"));
    EXPECT_FALSE(rig.has_note("Finished Sending"));
    EXPECT_TRUE(rig.engine->buttons_are_enabled());
    EXPECT_FALSE(rig.rec().abort2);
  }
  EXPECT_LE(rig.rec().current_sub_level, kMaxSubprogramLevel);
}

// Nothing after M30 is sent, so O and colon blocks placed there are reached only through a call;
// the L3 in "M98 P7 L3" still sends G01 S1 once. A number with neither a SUB file nor a block
// stops the send, and so does M99 at level 0. O0001 calling itself sends X five times before the
// sixth call fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, Subprograms,
    ::testing::Values(
        SubCase{"FromAFileInTheReadFolder",
                {"%", "N10 A", "M98 P12", "N20 B", "M30", "%"},
                {"%", "N10 A", "G01 X1 ", "G01 X2", "N20 B", "M30"}, {}},
        SubCase{"FromAnOBlockAfterM30",
                {"N10 A", "M98 P7 L3", "N20 B", "M30", "O0007", "G01 S1", "M99", "%"},
                {"N10 A", "G01 S1", "N20 B", "M30"}, {}},
        SubCase{"ColonBlockAndM198",
                {"M198 P8", "M30", ":8", "G01 S8", "M99"}, {"G01 S8", "M30"}, {}},
        SubCase{"NestedBlocks",
                {"M98 P1", "N99 END", "M30", "O0001", "A1", "M98 P2", "A2", "M99", "O0002", "B1", "M99"},
                {"A1", "B1", "A2", "N99 END", "M30"}, {}},
        SubCase{"FileCalledFromABlock",
                {"M98 P1", "M30", "O0001", "A1", "M98 P12", "A2", "M99"},
                {"A1", "G01 X1 ", "G01 X2", "A2", "M30"}, {}},
        SubCase{"NumberZero", {"N10 A", "M98 P0", "N20 B"}, {"N10 A"}, "Subprogram 0 not found in M98 P0"},
        SubCase{"NeitherFileNorBlock", {"M98 P77", "N20 B"}, {}, "Subprogram 77 not found in M98 P77"},
        SubCase{"ReturnWithoutCall", {"N10 A", "M99", "N20 B"}, {"N10 A"}, "Can't Return From Subprogram 0 in M99"},
        SubCase{"SixthNestedCallStops",
                {"M98 P1", "M30", "O0001", "X", "M98 P1", "M99"},
                {"X", "X", "X", "X", "X"},
                "Subprogram 1: more than 5 nested subprogram calls in M98 P1"}),
    [](const auto& p) { return std::string(p.param.name); });

// With auto serve on, a failing call ends only that served file. The message stays on the status
// line while the channel waits again, and the next request is served.
TEST(SubprogramErrors, AnAutoServeChannelListensAgainAfterTheMessage) {
  // The failing call in the middle of the served file, and as its last line.
  for (const QStringList& calls : {QStringList{"%", "N10 A", "M98 P77", "N20 B", "%"}, QStringList{"%", "N10 A", "M98 P77"}}) {
    ServingRig rig([](MachineSettingsRecord& r) {
      // plain_send is not applied, so auto serve and the wait for XON stay on from the rig's
      // settings.
      r.UseSubprograms = true;
      r.sub_file_prefix = "SUB";
    });
    write_file(rig.dir("read") + "/CALLS.NC", crlf_lines(calls));
    write_file(rig.dir("read") + "/ABC.NC", crlf_lines({"G01 X1"}));
    rig.start_serving();
    // Asks for CALLS.NC, which then waits for the control's XON before punching.
    punch(*rig.machine, {"%", "(G* CALLS)", "%"});
    ASSERT_TRUE(rig.run_until([&] { return rig.rec().waiting_for_xon_to_punch; }));
    rig.machine->send("\x11");
    rig.run(1000);
    EXPECT_EQ(rig.engine->status_text().toStdString(), "Subprogram 77 not found in M98 P77");
    EXPECT_TRUE(rig.engine->receive_active());
    EXPECT_FALSE(rig.rec().abort2);
    EXPECT_EQ(shown(rig.machine->got), shown(rig.wire({"%", "N10 A"})));
    // A second request served in full shows the channel is listening again.
    punch(*rig.machine, {"%", "(G* ABC)", "%"});
    ASSERT_TRUE(rig.take_served_file());
    EXPECT_EQ(shown(rig.machine->got), shown(rig.wire({"G01 X1"})));
  }
}

// With subprograms off, the call, the O block and M99 go out as written, and so do the lines after
// M30.
TEST(SubprogramsOff, CallsAreSentAsText) {
  ServingRig rig([](MachineSettingsRecord& r) {
    plain_send(r);
    r.UseSubprograms = false;
  });
  EXPECT_EQ(shown(send(rig, {"M98 P12", "M30", "O0012", "M99"})), shown(rig.wire({"M98 P12", "M30", "O0012", "M99"})));
}

TEST(SubprogramFile, HoldsBackUntilTheControlSendsXon) {
  ServingRig rig([](MachineSettingsRecord& r) { plain_send(r); });
  QStringList sub = {"O0012"};
  // With 200 lines the send is still inside the file when the control pauses after 100 bytes.
  for (int i = 0; i < 200; ++i) sub << QStringLiteral("G01 X%1").arg(i);
  sub << "M99";
  write_file(rig.dir("read") + "/SUB0012.NC", crlf_lines(sub));
  rig.engine->buffer().set_lines({"M98 P12", "N20 END"});
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() > 100; }));
  // The control sends XOFF, the pause character of software flow control.
  rig.machine->send("\x13");
  rig.run(20);
  const qsizetype held = rig.machine->got.size();
  rig.run(1000);
  EXPECT_LE(rig.machine->got.size() - held, 20);  // only what was already on its way
  EXPECT_FALSE(rig.machine->got.contains("END"));
  rig.machine->send("\x11");
  ASSERT_TRUE(rig.run_until([&] { return rig.has_note("Finished Sending") && rig.line.a().outputWaiting() == 0; }));
  rig.run(50);
  // sub.mid(1, 200) is the 200 G01 lines without O0012 and M99. Matching it shows nothing was lost
  // or repeated across the pause.
  EXPECT_EQ(shown(rig.machine->got), shown(rig.wire(sub.mid(1, 200) + QStringList{"N20 END"})));
}

TEST(SubprogramLabel, ShowsSubsWhileExpanding) {
  MachineSettingsRecord r;
  r.UseSubprograms = true;
  EXPECT_EQ(subprogram_label(r), "Subs");
  r.UseSubprograms = false;
  EXPECT_TRUE(subprogram_label(r).isEmpty());
}

}  // namespace
}  // namespace lathmere::test
