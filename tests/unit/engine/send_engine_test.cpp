// The send engine on the virtual line: line preparation, start signals, flow control,
// cancelling, pacing and repetition.
#include "engine_rig.h"

#include "ports/port_handshake.h"

#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// ---------------------------------------------------------------- line preparation

struct PrepCase {
  // Each case holds a name, the editor line, the StripComments setting, the strip characters and
  // the exact bytes expected.
  const char* name;
  QString line;
  bool strip_comments;
  QString strip_chars;
  QByteArray expected;
};

// Prints only the row name when a case fails.
void PrintTo(const PrepCase& c, std::ostream* os) { *os << c.name; }

class PrepareSendLine : public ::testing::TestWithParam<PrepCase> {};

// prepare_send_line returns one editor line ready for the wire, and toLatin1 turns it into the
// bytes compared.
TEST_P(PrepareSendLine, GivesTheBytesOfOneLine) {
  const PrepCase& c = GetParam();
  MachineSettingsRecord r = default_record();
  r.StripComments = c.strip_comments;
  r.translated_strip_chars_string = c.strip_chars;
  Rig rig(r);
  EXPECT_EQ(rig.engine->prepare_send_line(c.line).toLatin1(), c.expected);
}

// A line of only a comment and a blank keeps the blank and CR LF, while a comment alone yields
// nothing, not even the line end. ')' before '(' leaves the text untouched. A '$' line gets eight
// NUL bytes before its '%', but not when '%' comes first. CR LF already in the line is not
// doubled. Every character of the strip string is removed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareSendLine,
    ::testing::Values(
        PrepCase{"Plain", "G01 X1", false, {}, "G01 X1\r\n"},
        PrepCase{"OnlyComment", "(TOOL 1) ", true, {}, " \r\n"},
        PrepCase{"OnlyCommentNoBlank", "(TOOL 1)", true, {}, ""},
        PrepCase{"TrailingComment", "G01 X1 (FEED)", true, {}, "G01 X1 \r\n"},
        PrepCase{"CommentKeptWhenOff", "G01 X1 (FEED)", false, {}, "G01 X1 (FEED)\r\n"},
        PrepCase{"EndBeforeStart", ")G01(X", true, {}, ")G01(X\r\n"},
        PrepCase{"DollarPercent", "$1%", false, {}, QByteArray("$1") + QByteArray(8, '\0') + "%\r\n"},
        PrepCase{"PercentFirst", "%$1", false, {}, "%$1\r\n"},
        PrepCase{"CrLfInEditor", "G01\r\n", false, {}, "G01\r\n"},
        PrepCase{"StripBlanks", "G01 X1 Y2", false, " ", "G01X1Y2\r\n"},
        PrepCase{"StripLetterN", "N10 G01", false, "N", "10 G01\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- Item

TEST(Item, ReadsCommaSeparatedFields) {
  struct C {
    int index;
    const char* text;
    double value;
  } cases[] = {{1, "3,4.5,-2", 3},   {2, "3, 4.5 ,-2", 4.5}, {3, "3,4.5,-2", -2}, {4, "3,4.5,-2", 0},
               {2, "3,,5", 0},       {1, "1e2,0", 100},      {1, "ABC,1", 0},     {0, "3,4", 0},
               {1, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23", 0},
               {1, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22", 1},
               {1, "+1.5E1,2", 15}, {2, "1,-.5", -0.5}, {1, "1 0,2", 10}, {2, "1,2,", 2},
               {3, "1,2,", 0},      {1, "", 0},     {1, " , 3", 0}};
  for (const C& c : cases)
    EXPECT_DOUBLE_EQ(ChannelEngine::Item(c.index, QString::fromLatin1(c.text)), c.value)
        << c.index << " of \"" << c.text << "\"";
}

// ---------------------------------------------------------------- sending

TEST(Send, WholeProgramArrivesWithEndCharacter) {
  // "<n>" in the before and after strings stands for the character with decimal code n. "<18>"
  // sends 0x12 before the program, and "%<13>" sends '%' and CR after it, followed by character
  // 20.
  MachineSettingsRecord r = default_record();
  r.WaitForSignalChecked = false;
  r.BeforeString = "<18>";
  r.AfterString = "%<13>";
  Rig rig(r);
  rig.program_lines(kProgram);
  rig.engine->send_button();
  ASSERT_TRUE(sent(rig));
  rig.run(100);
  EXPECT_EQ(rig.machine->got, QByteArray("\x12") + wire(kProgram) + "%\r" + QByteArray(1, 20));
  // The end of the send gives the buttons back, clears punching and makes the editor writable
  // again.
  EXPECT_TRUE(rig.obs.buttons);
  EXPECT_FALSE(rig.rec().punching);
  EXPECT_FALSE(rig.engine->buffer().read_only());
}

TEST(Send, EmptyEditorSendsNothing) {
  // A single empty line counts as nothing to send: no bytes and no note.
  Rig rig;
  rig.program_lines({""});
  rig.engine->send_button();
  rig.run(1000);
  EXPECT_TRUE(rig.machine->got.isEmpty());
  EXPECT_TRUE(rig.obs.notes.isEmpty());
}

// With WaitForSignalChecked, the send waits for the machine's XON (0x11). Two seconds pass with
// nothing written, the wait flag set and the buttons held. SendChar20 off keeps the end character
// out of the comparison.
TEST(Send, WaitsForTheMachinesXon) {
  MachineSettingsRecord r = default_record();
  r.WaitForSignalChecked = true;
  r.SendChar20 = false;
  Rig rig(r);
  rig.program_lines(kProgram);
  rig.engine->send_button();
  rig.run(2000);
  EXPECT_TRUE(rig.machine->got.isEmpty());
  EXPECT_TRUE(rig.rec().waiting_for_xon_to_punch);
  EXPECT_FALSE(rig.obs.buttons);
  rig.machine->send("\x11");
  ASSERT_TRUE(sent(rig));
  EXPECT_TRUE(rig.has_note("Sending Data"));
  EXPECT_EQ(rig.machine->got, wire(kProgram));
}

TEST(Send, SelectStartBeginsAtTheCaretLine) {
  MachineSettingsRecord r = sending_record();
  Rig rig(r);
  rig.program_lines(kProgram);
  rig.engine->set_select_start_menu(true);
  rig.engine->buffer().set_cursor_line(3);
  rig.engine->send_button();
  ASSERT_TRUE(sent(rig));
  EXPECT_EQ(rig.machine->got, wire(kProgram.mid(2)));
}

// StripBlankLines skips empty lines entirely, and global_loop_count reads -1 at the end.
TEST(Send, StripBlankLinesSendsNothingForEmptyLines) {
  MachineSettingsRecord r = sending_record();
  r.StripBlankLines = true;
  Rig rig(r);
  rig.program_lines({"%", "", "G01", "", "%"});
  rig.engine->send_button();
  ASSERT_TRUE(sent(rig));
  EXPECT_EQ(rig.machine->got, wire({"%", "G01", "%"}));
  EXPECT_EQ(rig.rec().global_loop_count, -1);
}

// ISO puts even parity in bit 7. 'G' 0x47 has four one bits and stays, while '1' 0x31 has three
// and becomes 0xB1. LF 0x0A stays, and CR 0x0D becomes 0x8D.
TEST(Send, IsoFormatPutsParityOnTheWire) {
  MachineSettingsRecord r = sending_record();
  r.punch_format = 3;
  r.EOB_type = 1;
  Rig rig(r);
  rig.program_lines({"G1"});
  rig.engine->send_button();
  ASSERT_TRUE(sent(rig));
  EXPECT_EQ(rig.machine->got, QByteArray("\x47\xB1\x0A\x8D\x8D"));
}

// XOFF in the middle of a line: nothing beyond what was already queued in the port
// reaches the machine until XON, then the same line goes on.
TEST(Send, XoffHoldsEveryFurtherCharacterUntilXon) {
  MachineSettingsRecord r = sending_record();
  Rig rig(r);
  QStringList prog;
  for (int i = 0; i < 40; ++i) prog << QStringLiteral("N%1 G01 X%2 Y%3 F200").arg(i * 10).arg(i).arg(i * 2);
  rig.program_lines(prog);
  rig.engine->send_button();
  // Waits for 300 bytes, so the XOFF falls in the middle of the program.
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= 300; }));
  rig.machine->send("\x13");
  // xon dropping shows the engine has seen the XOFF.
  ASSERT_TRUE(rig.run_until([&] { return !rig.rec().xon; }));
  // What the engine had handed to the port when it saw the XOFF.
  const qsizetype committed = rig.machine->got.size() + rig.line.a().outputWaiting() + 1;
  // The port's queue never holds more than queue_bound, which limits what can still leave after
  // XOFF. committed allows one character beyond what was queued.
  EXPECT_LE(rig.line.a().outputWaiting(), rig.engine->queue_bound());
  // Over 5 s the machine receives no more than was committed, and a second 5 s shows the count
  // standing still.
  rig.run(5000);
  EXPECT_LE(rig.machine->got.size(), committed);
  const qsizetype held_at = rig.machine->got.size();
  rig.run(5000);
  EXPECT_EQ(rig.machine->got.size(), held_at);
  rig.machine->send("\x11");
  ASSERT_TRUE(sent(rig));
  // After XON the whole program arrives exactly once, with nothing lost or repeated.
  EXPECT_EQ(rig.machine->got, wire(prog));
  // The port queue was never overfilled, and the engine wrote nothing while held.
  EXPECT_EQ(rig.line.a().overfill_count(), 0);
  EXPECT_EQ(rig.engine->chars_written_while_held(), 0);
}

// how picks the cancel call, and status is the last note expected after it.
struct CancelCase {
  const char* name;
  int how;  // 0 Clear, 1 Stop (abort2 alone), 2 Reset
  const char* status;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelDuringXoff : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelDuringXoff, EndsWithoutWritingMore) {
  MachineSettingsRecord r = default_record();
  r.WaitForSignalChecked = false;
  // SendChar20 is on, so the final check also proves that no end-of-program character follows a
  // cancel.
  r.SendChar20 = true;
  Rig rig(r);
  QStringList prog;
  for (int i = 0; i < 40; ++i) prog << QStringLiteral("N%1 G01 X%2").arg(i * 10).arg(i);
  rig.program_lines(prog);
  rig.engine->send_button();
  // After 100 bytes the XOFF arrives mid-program. The extra second lets bytes in flight settle
  // before held is taken.
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= 100; }));
  rig.machine->send("\x13");
  ASSERT_TRUE(rig.run_until([&] { return !rig.rec().xon; }));
  rig.run(1000);
  const qsizetype held = rig.machine->got.size();
  switch (GetParam().how) {
    case 0: rig.engine->clear_button_click(); break;
    case 1: rig.engine->stop_script_abort(); break;
    default: rig.engine->reset_button_click(); break;
  }
  rig.run(1000);
  // Every cancel ends the send task and returns the buttons. Stop notes "Send Cancelled", while
  // Clear and Reset leave "COM1 Ready".
  EXPECT_FALSE(rig.engine->send_task_running());
  EXPECT_TRUE(rig.obs.buttons);
  EXPECT_EQ(rig.obs.notes.last(), QString::fromLatin1(GetParam().status));
  // An XON after the cancel must release nothing.
  rig.machine->send("\x11");
  rig.run(3000);
  EXPECT_EQ(rig.machine->got.size(), held) << "no end-of-program characters after a cancel";
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelDuringXoff,
                         ::testing::Values(CancelCase{"Clear", 0, "COM1 Ready"},
                                           CancelCase{"Stop", 1, "Send Cancelled"},
                                           CancelCase{"Reset", 2, "COM1 Ready"}),
                         [](const auto& p) { return std::string(p.param.name); });

// `Cancel` (stop_button alone): the held line finishes after XON, then the send stops.
TEST(Send, CancelFinishesTheHeldLineAfterXon) {
  MachineSettingsRecord r = sending_record();
  Rig rig(r);
  QStringList prog;
  // Line numbers are zero-padded to four digits, for example "N0010 G01 X1 Y1".
  for (int i = 0; i < 40; ++i) prog << QStringLiteral("N%1 G01 X%2 Y%3").arg(i * 10, 4, 10, QLatin1Char('0')).arg(i).arg(i);
  rig.program_lines(prog);
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= 95; }));
  rig.machine->send("\x13");
  ASSERT_TRUE(rig.run_until([&] { return !rig.rec().xon; }));
  rig.run(500);
  const qsizetype held = rig.machine->got.size();
  // stop_button alone writes nothing while XOFF holds. After XON the held line finishes and the
  // send stops, so the output ends in CR LF, is a prefix of the program and is shorter than it.
  rig.engine->stop_button();
  rig.run(2000);
  EXPECT_EQ(rig.machine->got.size(), held);
  rig.machine->send("\x11");
  rig.run(3000);
  const QByteArray got = rig.machine->got;
  EXPECT_GT(got.size(), held);
  EXPECT_TRUE(got.endsWith("\r\n"));
  EXPECT_TRUE(wire(prog).startsWith(got));
  EXPECT_LT(got.size(), wire(prog).size());
  EXPECT_FALSE(rig.engine->send_task_running());
}

// With kind 4, the machine side's RTS is what the engine's port sees as CTS. While it is low the
// send waits, and the port watches CTS closely only from that wait until the send is over.
TEST(Send, RtsCtsWaitsForCtsToRise) {
  MachineSettingsRecord r = default_record();
  r.comm_handshake = 4;
  r.WaitForSignalChecked = true;
  r.SendChar20 = false;
  Rig rig(r);
  rig.line.b().ClearRTS();
  rig.program_lines(kProgram);
  EXPECT_FALSE(rig.line.a().watching_cts_closely()) << "an idle port is not watched closely";
  rig.engine->send_button();
  rig.run(2000);
  EXPECT_TRUE(rig.machine->got.isEmpty());
  EXPECT_FALSE(rig.has_note("Sending Data"));
  EXPECT_TRUE(rig.line.a().watching_cts_closely()) << "the send waits for CTS";
  rig.line.b().SetRTS();
  ASSERT_TRUE(sent(rig));
  EXPECT_TRUE(rig.has_note("Sending Data"));
  EXPECT_EQ(rig.machine->got, wire(kProgram));
  EXPECT_FALSE(rig.line.a().watching_cts_closely()) << "the send is over";
}

// Lowering the machine side's RTS mid-send drops xon, and nothing more arrives for three seconds.
// Raising it lets the rest follow, so the whole program arrives intact.
TEST(Send, CtsLowHoldsTheSend) {
  MachineSettingsRecord r = default_record();
  r.comm_handshake = 4;
  r.WaitForSignalChecked = false;
  r.SendChar20 = false;
  Rig rig(r);
  rig.line.b().SetRTS();
  QStringList prog;
  for (int i = 0; i < 30; ++i) prog << QStringLiteral("N%1 G01 X%2").arg(i).arg(i);
  rig.program_lines(prog);
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= 80; }));
  rig.line.b().ClearRTS();
  ASSERT_TRUE(rig.run_until([&] { return !rig.rec().xon; }));
  rig.run(50);
  const qsizetype held = rig.machine->got.size();
  rig.run(3000);
  EXPECT_EQ(rig.machine->got.size(), held);
  rig.line.b().SetRTS();
  ASSERT_TRUE(sent(rig));
  EXPECT_EQ(rig.machine->got, wire(prog));
}

// punch_wait is 10 ms per character. 30 lines of 8 digits plus CR LF make 300 characters, so the
// send takes at least 3000 ms. At 115200 baud the line time itself is negligible.
TEST(Send, PunchWaitPacesEveryCharacter) {
  MachineSettingsRecord r = sending_record();
  r.punch_wait = 10;
  r.comm_baud_rate = 115200;
  Rig rig(r);
  QStringList prog;
  for (int i = 0; i < 30; ++i) prog << QStringLiteral("12345678");  // 30 x 10 characters
  rig.program_lines(prog);
  const std::int64_t t0 = rig.clock.now_ms();
  rig.engine->send_button();
  ASSERT_TRUE(sent(rig));
  EXPECT_GE(rig.clock.now_ms() - t0, 3000);
  EXPECT_EQ(rig.machine->got, wire(prog));
}

// RepeatSend is set after the send starts and gives exactly one more pass. That means two
// "Finished Sending" notes, the program twice, and no third pass in the following second.
TEST(Send, RepeatSendSendsTheProgramAgain) {
  MachineSettingsRecord r = sending_record();
  Rig rig(r);
  rig.program_lines(kProgram);
  rig.engine->send_button();
  rig.rec().RepeatSend = true;
  ASSERT_TRUE(rig.run_until([&] { return rig.obs.notes.count("Finished Sending") == 2; }));
  ASSERT_TRUE(sent(rig));
  EXPECT_EQ(rig.machine->got, wire(kProgram) + wire(kProgram));
  rig.run(1000);
  EXPECT_EQ(rig.obs.notes.count("Finished Sending"), 2);
}

// The queue in the port is the machine's SendQueueMs of line time (2 ms unless set, at
// least 16 characters); the pump fills it but never beyond.
TEST(Send, QueueStaysWithinItsBound) {
  // Worked bounds at ten bits a character: 115200 baud is 11520 characters a second. 2 ms is
  // 23.04, rounded up to 24, and 50 ms is 576. At 9600 baud, 2 ms is 1.92, raised to the minimum
  // of 16.
  struct Case {
    int baud, queue_ms, bound;
  };
  for (const Case c : {Case{115200, 2, 24}, Case{9600, 2, 16}, Case{115200, 50, 576}}) {
    SCOPED_TRACE(testing::Message() << c.baud << " baud, " << c.queue_ms << " ms");
    MachineSettingsRecord r = default_record();
    r.WaitForSignalChecked = false;
    r.comm_baud_rate = c.baud;
    r.send_queue_ms = c.queue_ms;
    Rig rig(r);
    QStringList prog;
    for (int i = 0; i < 200; ++i) prog << QStringLiteral("N%1 G01 X%2 Y%3 Z%4").arg(i).arg(i).arg(i).arg(i);
    rig.program_lines(prog);
    rig.engine->send_button();
    int most = 0;
    // The predicate samples the port's queue on every step and keeps the largest value seen.
    ASSERT_TRUE(rig.run_until([&] {
      most = std::max(most, rig.line.a().outputWaiting());
      return rig.has_note("Finished Sending");
    }));
    ASSERT_TRUE(sent(rig));
    EXPECT_EQ(rig.engine->queue_bound(), c.bound);
    EXPECT_LE(most, c.bound);
    // Reaching at least three quarters of the bound (for example 18 of 24) shows the pump keeps
    // the queue full rather than trickling.
    EXPECT_GE(most, c.bound * 3 / 4) << "the queue is kept full";
    // The one byte beyond the program is the end character that the default record sends, as in
    // WholeProgramArrivesWithEndCharacter.
    EXPECT_EQ(rig.machine->got.size(), wire(prog).size() + 1);
  }
}

// The handshake kinds: the driver's settings after Send and whether sending starts.
TEST(Send, HandshakeKindsPrepareThePort) {
  // Each comm_handshake kind gives the driver's XOnXOff mode, whether output CTS flow is on,
  // whether RTS is raised and whether the program goes out. Kind 2 leaves XON/XOFF to the driver,
  // and kind 4 uses CTS flow. Kind 3 raises RTS but sends nothing.
  struct C {
    int kind;
    XOnXOffMode xonxoff;
    bool cts_flow;
    bool rts_raised;
    bool sends;
  } cases[] = {{0, XOnXOffMode::Disable, false, false, true},
               {1, XOnXOffMode::Disable, false, true, true},
               {2, XOnXOffMode::InputOutput, false, true, true},
               {3, XOnXOffMode::Disable, false, true, false},
               {4, XOnXOffMode::Disable, true, false, true}};
  for (const C& c : cases) {
    // Resets the detected USB chip so one row's port does not carry into the next.
    reset_usb_chip_for_tests();
    MachineSettingsRecord r = default_record();
    r.comm_handshake = c.kind;
    r.WaitForSignalChecked = false;
    r.SendChar20 = false;
    Rig rig(r);
    // Raising the machine side's RTS keeps CTS up, so kind 4 can send.
    rig.line.b().SetRTS();
    rig.program_lines(kProgram);
    rig.engine->send_button();
    rig.run(3000);
    const PortSettings& s = rig.line.a().Settings();
    EXPECT_EQ(s.Flow.XOnXOff, c.xonxoff) << c.kind;
    EXPECT_EQ(s.OutputCtsFlow, c.cts_flow) << c.kind;
    // DTR is raised for every kind.
    EXPECT_TRUE(rig.line.a().DTR()) << c.kind;
    if (c.rts_raised) {
      EXPECT_TRUE(rig.line.a().RTS()) << c.kind;
    }
    EXPECT_EQ(rig.machine->got == wire(kProgram), c.sends) << c.kind;
  }
}

// A port that fails to open ends the send with a note naming the port and gives the buttons back.
// Once the failure is cleared, the next Send goes through, so nothing stays stuck.
TEST(Send, PortThatDoesNotOpenGivesTheButtonsBack) {
  MachineSettingsRecord r = default_record();
  r.WaitForSignalChecked = false;
  Rig rig(r);
  rig.line.a().set_open_failure("No such device");
  rig.program_lines(kProgram);
  rig.engine->send_button();
  rig.run(1000);
  EXPECT_TRUE(rig.obs.buttons);
  EXPECT_FALSE(rig.engine->send_task_running());
  EXPECT_TRUE(rig.obs.notes.last().startsWith("Cannot Initialize Serial Port: COM1")) << rig.obs.notes.last().toStdString();
  // The next Send tries again.
  rig.line.a().set_open_failure({});
  rig.engine->send_button();
  ASSERT_TRUE(sent(rig));
}

// Unplugging after 100 bytes ends the send task, returns the buttons and leaves a "Not Connected"
// note.
TEST(Send, PortLostMidSendEndsTheSendCleanly) {
  MachineSettingsRecord r = default_record();
  r.WaitForSignalChecked = false;
  Rig rig(r);
  QStringList prog;
  for (int i = 0; i < 100; ++i) prog << QStringLiteral("N%1 G01 X%2").arg(i).arg(i);
  rig.program_lines(prog);
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= 100; }));
  rig.line.a().unplug();
  rig.run(1000);
  EXPECT_FALSE(rig.engine->send_task_running());
  EXPECT_TRUE(rig.obs.buttons);
  EXPECT_TRUE(rig.obs.notes.last().contains("Not Connected")) << rig.obs.notes.last().toStdString();
}

// A port reports its loss after it has closed, so the send may find the port closed first.
// Whatever the send was doing (waiting for the machine's start, sending), once the loss is
// reported the send is over and the buttons are back: the next Send is taken.
TEST(Send, APortLostAtAnyStepOfTheSendGivesTheButtonsBack) {
  // The loss comes either while sending, while sending with the port already closed before the
  // loss is reported, or while waiting for the machine's XON.
  struct Case {
    const char* name;
    bool wait_for_start;
    bool send_sees_it_first;
  };
  for (const Case& c : {Case{"sending", false, false}, Case{"sending, the send sees it first", false, true},
                        Case{"waiting for the start", true, false}}) {
    SCOPED_TRACE(c.name);
    MachineSettingsRecord r = default_record();
    r.WaitForSignalChecked = c.wait_for_start;
    Rig rig(r);
    QStringList prog;
    for (int i = 0; i < 200; ++i) prog << QStringLiteral("N%1 G01 X%2").arg(i).arg(i);
    rig.program_lines(prog);
    rig.engine->send_button();
    // While waiting there are no bytes to count, so 100 ms is enough to be inside the wait.
    if (c.wait_for_start) rig.run(100);
    else ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= 100; }));
    ASSERT_FALSE(rig.engine->buttons_are_enabled());
    if (c.send_sees_it_first) {
      // Closes the port first and lets the send meet the closed port for 200 ms, then delivers the
      // loss report by hand, in the order a real port reports it.
      rig.line.a().Close();
      rig.run(200);
      rig.engine->on_port_error(PortErrorKind::DeviceLost, QStringLiteral("COM1 was disconnected"));
    } else {
      rig.line.a().unplug();
    }
    rig.run(1000);
    EXPECT_FALSE(rig.engine->send_task_running());
    // The XON wait flag is cleared as well, so a later XON cannot start the old send.
    EXPECT_FALSE(rig.engine->rec().waiting_for_xon_to_punch);
    EXPECT_TRUE(rig.engine->buttons_are_enabled());
    EXPECT_TRUE(rig.obs.notes.last().contains("Not Connected")) << rig.obs.notes.last().toStdString();
  }
}

// The chip class is reset to 0 and the device reports a Prolific manufacturer. Handshake kind 2
// with the start signal on then starts writing at once and leaves the holding to the driver.
// Nothing reaches the machine until its XON, then the whole program does.
TEST(Send, DripXonOnProlificStartsAtOnceAndTheDriverHolds) {
  reset_usb_chip_for_tests();  // no port opened yet: class 0 (Prolific)
  MachineSettingsRecord r = default_record();
  r.comm_handshake = 2;
  r.WaitForSignalChecked = true;
  r.SendChar20 = false;
  Rig rig(r);
  PortDeviceInfo prolific;
  prolific.Manufacturer = "Prolific Technology Inc.";
  rig.line.a().set_device_info(prolific);
  rig.program_lines(kProgram);
  rig.engine->send_button();
  rig.run(2000);
  EXPECT_TRUE(rig.machine->got.isEmpty()) << "the driver holds until the machine's XON";
  rig.machine->send("\x11");
  ASSERT_TRUE(sent(rig));
  EXPECT_TRUE(rig.has_note("Sending Data"));
  EXPECT_EQ(rig.machine->got, wire(kProgram));
}

// ---------------------------------------------------------------- the end of a send

// A Receive pressed at "Finished Sending" (auto serve does it at once) purges the port: by
// then the program's last lines, the after-string and character 20 must have left it.
TEST(SendEnd, FinishedSendingComesOnceTheTailHasLeftThePort) {
  // The after-string "M02<13>" and character 20 follow the program. At "Finished Sending" the port
  // queue is empty and draining is over, so the Receive pressed right after loses none of them.
  MachineSettingsRecord r = sending_record();
  r.AfterString = "M02<13>";
  r.SendChar20 = true;
  Rig rig(r);
  QStringList program;
  // %1 appears twice, so i = 7 gives "N7 G01 X7.5 Y-2.25".
  for (int i = 1; i <= 40; ++i) program << QStringLiteral("N%1 G01 X%1.5 Y-2.25").arg(i);
  rig.program_lines(program);
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return rig.has_note("Finished Sending"); }));
  EXPECT_EQ(rig.line.a().outputWaiting(), 0);
  EXPECT_FALSE(rig.engine->send_draining());
  rig.engine->receive_button();
  rig.run(500);
  EXPECT_EQ(rig.machine->got, wire(program) + "M02\r" + QByteArray(1, 20));
}

// A send whose program and after-string are written and that waits for the port to put
// them out.
struct DrainingSend : ::testing::Test {
  // The rig is built from a lambda so its record carries the after-string.
  Rig rig{[] {
    MachineSettingsRecord r = sending_record();
    r.AfterString = "M02<13>";
    return r;
  }()};
  // SetUp runs until send_draining. By then the program and after-string are written, and the send
  // only waits for the port to empty.
  void SetUp() override {
    rig.program_lines(kProgram);
    rig.engine->send_button();
    ASSERT_TRUE(rig.run_until([&] { return rig.engine->send_draining(); }));
  }
};

// Clear while draining ends the send without a finish note, clears punching and returns the
// buttons.
TEST_F(DrainingSend, ClearEndsTheSendWithoutFinishing) {
  rig.engine->clear_button_click();
  rig.run(500);
  EXPECT_FALSE(rig.has_note("Finished Sending"));
  EXPECT_FALSE(rig.rec().punching);
  EXPECT_TRUE(rig.obs.buttons);
}

// A channel closed while its send waits for the tail leaves no wait behind that would call
// into it afterwards.
TEST_F(DrainingSend, DestroyingTheEngineCancelsTheWait) {
  // Counts the clock's pending waits. Destroying the engine must remove exactly its one drain
  // wait, and the run afterwards must fire nothing into the destroyed engine.
  const int waits = rig.clock.pending();
  rig.engine.reset();
  EXPECT_EQ(rig.clock.pending(), waits - 1);
  rig.run(500);
}

// Clear (or Reset) abandons a send that waits for the machine's start signal: a later XON
// starts nothing and leaves the channel receiving.
TEST(SendEnd, ClearWhileWaitingForXonAbandonsTheSend) {
  // Clear while waiting for XON clears the wait flag, so the XON sent afterwards writes and notes
  // nothing. The later Receive shows the channel still reads.
  MachineSettingsRecord r = default_record();
  r.WaitForSignalChecked = true;
  Rig rig(r);
  rig.program_lines(kProgram);
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().waiting_for_xon_to_punch; }));
  rig.engine->clear_button_click();
  EXPECT_FALSE(rig.rec().waiting_for_xon_to_punch);
  rig.machine->send("\x11");
  rig.run(500);
  EXPECT_TRUE(rig.machine->got.isEmpty());
  EXPECT_FALSE(rig.rec().punching);
  EXPECT_FALSE(rig.engine->send_task_running());
  EXPECT_FALSE(rig.has_note("Sending Data"));

  // The channel receives again after Receive.
  rig.engine->receive_button();
  rig.machine->send("%\nG01 X1\n%\n");
  rig.run(500);
  EXPECT_EQ(rig.engine->buffer().lines(), QStringList({"%", "G01 X1", "%"}));
}

// A cancel raised while a line is read (the script function Stop in a send-line script)
// ends the send before that line; the lines before it, collected in the same wake-up of the
// send, still go out.
TEST(SendEnd, CancelFromALineFilterKeepsTheLinesBeforeIt) {
  MachineSettingsRecord r = sending_record();
  Rig rig(r);
  // The filter sets abort2 when it reaches N30 and keeps every line. The returned handle is kept
  // in rig.attachments.
  FilterStub stop;
  stop.fn = [&](QString& line) {
    if (line.startsWith(QLatin1String("N30"))) rig.rec().abort2 = true;
    return true;
  };
  rig.attachments.push_back(rig.engine->attach_send_filter(SendLineStage::Script, stop));
  rig.program_lines({"N10 A", "N20 B", "N30 C", "N40 D"});
  rig.engine->send_button();
  // Waits until neither the send task nor its drain is active.
  ASSERT_TRUE(rig.run_until([&] { return !rig.engine->send_task_running() && !rig.engine->send_draining(); }));
  rig.run(100);
  // N10 and N20 were collected in the same wake-up and still go out, while N30 and later lines do
  // not. The send is noted as cancelled rather than finished.
  EXPECT_EQ(rig.machine->got, wire({"N10 A", "N20 B"}));
  EXPECT_TRUE(rig.has_note("Send Cancelled"));
  EXPECT_FALSE(rig.has_note("Finished Sending"));
}

// A hook that stops the send with a message ends it as a cancel does; with auto serve the
// channel is reset (and listens again), without it the buttons come back.
TEST(SendEnd, HookMessageEndsTheSendAsACancel) {
  // Runs once without auto serve and once with it.
  for (const bool serve : {false, true}) {
    MachineSettingsRecord r = sending_record();
    r.auto_dnc_flag = serve;
    r.UseSubprograms = true;
    Rig rig(r);
    int resets = 0, dispatches = 0;
    rig.serve_handler().on_reset = [&] { ++resets; };
    rig.serve_handler().on_after_reception = [&] { ++dispatches; };
    FilterStub subprograms;
    // On an M98 line the subprogram filter stops the send with a message and returns false, so
    // that line is not sent.
    subprograms.fn = [&](QString& line) {
      if (!line.startsWith(QLatin1String("M98"))) return true;
      rig.engine->stop_send_with_message(QStringLiteral("Subprogram 9 not found"));
      return false;
    };
    rig.attachments.push_back(rig.engine->attach_send_filter(SendLineStage::Subprogram, subprograms));
    // Setting WaitForSignalChecked after building the rig makes the send wait for XON, so the
    // filter runs only after the machine's start.
    rig.rec().WaitForSignalChecked = true;
    rig.engine->receive_button();  // opens the port, as starting auto serve does
    rig.program_lines({"N10 A", "M98 P9", "N20 B"});
    rig.engine->send_button();
    ASSERT_TRUE(rig.run_until([&] { return rig.rec().waiting_for_xon_to_punch; }));
    rig.machine->send("\x11");
    ASSERT_TRUE(rig.run_until([&] { return !rig.engine->send_task_running() && !rig.engine->send_draining(); }));
    rig.run(100);
    // Only the line before M98 arrives, and the status shows the filter's message.
    EXPECT_EQ(rig.machine->got, wire({"N10 A"})) << serve;
    EXPECT_EQ(rig.engine->status_text(), "Subprogram 9 not found") << serve;
    EXPECT_TRUE(rig.has_note("Send Cancelled"));
    EXPECT_FALSE(rig.has_note("Finished Sending"));
    EXPECT_FALSE(rig.rec().punching);
    // With auto serve the end calls the reset hook once and never the dispatch hook. Without it,
    // abort2 is cleared and the buttons return.
    EXPECT_EQ(resets, serve ? 1 : 0);
    EXPECT_EQ(dispatches, 0);
    if (!serve) {
      EXPECT_FALSE(rig.rec().abort2);
      EXPECT_TRUE(rig.obs.buttons);
    }
  }
}

// The end of a send and Clear reset auto serve; only the end of a reception dispatches.
TEST(SendEnd, AutoServeResetAndDispatchAreSeparateHooks) {
  MachineSettingsRecord r = sending_record();
  r.auto_dnc_flag = true;
  // EndSecondPercent lets the reception below end at its second '%' without an end character.
  r.EndSecondPercent = true;
  Rig rig(r);
  QStringList calls;
  // Each reset records receive_or_send at the moment of the call. Both resets expect 103.
  rig.serve_handler().on_reset = [&] { calls << QStringLiteral("reset %1").arg(rig.rec().receive_or_send); };
  rig.serve_handler().on_after_reception = [&] { calls << QStringLiteral("dispatch"); };
  rig.rec().WaitForSignalChecked = true;
  rig.engine->receive_button();  // opens the port, as starting auto serve does
  rig.program_lines(kProgram);
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().waiting_for_xon_to_punch; }));
  rig.machine->send("\x11");
  ASSERT_TRUE(rig.run_until([&] { return !calls.isEmpty(); }));
  // The end of the send calls only the reset hook.
  EXPECT_EQ(calls, QStringList({"reset 103"}));
  calls.clear();
  rig.engine->receive_button();
  rig.machine->send("%\nG01\n%\n");
  rig.run(500);
  // The end of the reception calls only the dispatch hook.
  EXPECT_EQ(calls, QStringList({"dispatch"}));
  calls.clear();
  rig.engine->clear_button_click();
  // Clear calls the reset hook again.
  EXPECT_EQ(calls, QStringList({"reset 103"}));
}

}  // namespace
}  // namespace lathmere::test
