// The Lua host of a channel on the engine rig: loading and its "Script Error" message, the
// send and receive line contracts, globals, halting, Wait on the channel's clock, errors
// inside a running script.
#include "script_rig.h"

#include "editor/program_buffer.h"
#include "scripting/script_interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lathmere::test {
namespace {

QByteArray send(ScriptRig& rig, const QStringList& program) {
  rig.program_lines(program);
  rig.engine->send_button();
  EXPECT_TRUE(sent(rig));
  return rig.machine->got;
}

// Receives `data` (ended by character 20) and returns the editor's lines.
QStringList receive(ScriptRig& rig, const QByteArray& data) {
  rig.engine->receive_button();
  rig.machine->send(data);
  EXPECT_TRUE(rig.run_until([&] { return rig.has_note("Finished Receiving"); }));
  return rig.engine->buffer().lines();
}

// ---------------------------------------------------------------- loading

struct LoadCase {
  const char* name;
  QByteArray source;       // written as the script file; empty: no file at all
  const char* lua_says;    // part of Lua's message in the error text
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadFailure : public ::testing::TestWithParam<LoadCase> {};

// A send-line script that cannot be loaded is named in a "Script Error" message with Lua's
// reason; the send goes on with the lines as they are.
TEST_P(LoadFailure, IsReportedAndTheSendGoesOnWithoutIt) {
  const LoadCase& c = GetParam();
  MachineSettingsRecord r = sending_record();
  r.SendLineScript = "bad.lua";
  ScriptRig rig(r);
  if (!c.source.isNull()) rig.script("bad.lua", c.source);
  EXPECT_EQ(send(rig, {"G01 X1", "M30"}), wire({"G01 X1", "M30"}));
  ASSERT_EQ(rig.asked.messages.size(), 1);
  EXPECT_TRUE(rig.asked.messages[0].startsWith("Script Error|Cannot Load bad.lua -")) << rig.asked.messages[0].toStdString();
  EXPECT_TRUE(rig.asked.messages[0].contains(c.lua_says)) << rig.asked.messages[0].toStdString();
  EXPECT_FALSE(rig.rec().compiled[2]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailure,
    ::testing::Values(LoadCase{"Missing", QByteArray(), "No such file"},
                      LoadCase{"Syntax", "SetIOLine(GetIOLine() ..\n", "bad.lua:2:"},
                      LoadCase{"Precompiled", QByteArray("\x1bLua\x54\x00", 6) + QByteArray(40, '\x01'),
                               "binary chunk"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Load, ReceiveButtonScriptErrorSaysCannotLoadInSmallLetters) {
  MachineSettingsRecord r = default_record();
  r.ReceiveButtonScript = "missing.lua";
  ScriptRig rig(r);
  rig.engine->receive_button();
  ASSERT_EQ(rig.asked.messages.size(), 1);
  EXPECT_TRUE(rig.asked.messages[0].startsWith("Script Error|Cannot load missing.lua -"));
}

TEST(Load, ClearsEveryCompiledFlagThePrintBufferAndTheGlobals) {
  ScriptRig rig;
  rig.rec().compiled = {false, true, true, true, true};
  ASSERT_TRUE(rig.run_script("Global3 = 'kept' Print('line')"));
  EXPECT_EQ(rig.global(3), "kept");
  EXPECT_EQ(rig.host->print_buffer(), QStringList{"line"});
  EXPECT_TRUE(rig.host->load(ScriptSlot::SendLine, rig.script("s.lua", "")));
  EXPECT_EQ(rig.rec().compiled, (std::array<bool, 5>{}));
  EXPECT_EQ(rig.global(3), "0");
  EXPECT_TRUE(rig.host->print_buffer().isEmpty());
}

// Standard libraries are there, loaders take source only, and a script's own globals
// go with the script while Global1..9 stay the channel's.
TEST(Load, StandardLibrariesAndSourceOnlyLoaders) {
  ScriptRig rig;
  ASSERT_TRUE(rig.run_script(
      "Global1 = string.format('%05.1f', math.pi) .. os.date('!%Y', 0)\n"
      "local ok, err = load(string.dump(function() end))\n"
      "Global2 = tostring(ok) .. ':' .. tostring(err):match('binary') \n"
      "mine = 5\n"
      "Global3 = tostring(pcall(os.exit, 1))\n"));
  EXPECT_EQ(rig.global(3), "false");
  EXPECT_EQ(rig.global(1), "003.11970");
  EXPECT_EQ(rig.global(2), "nil:binary");
  ASSERT_TRUE(rig.run_script("Global4 = tostring(mine)"));
  EXPECT_EQ(rig.global(4), "nil");
}

// ---------------------------------------------------------------- the send filter

const QByteArray kEmptyN20 = "if GetIOLine():find('^N20') then SetIOLine('') end\n";

struct SendCase {
  const char* name;
  bool strip_blank;
  bool outside_walk;  // sent with punch_line_main, not from the editor
  QByteArray expect;
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class SendFilter : public ::testing::TestWithParam<SendCase> {};

// The editor walk hands the script the prepared line with its end of block: emptying it
// sends nothing for it. A line sent outside the walk is filtered before its end of block
// is added: emptying it sends the end of block alone, unless blank lines are stripped.
TEST_P(SendFilter, EmptiedLine) {
  const SendCase& c = GetParam();
  MachineSettingsRecord r = sending_record();
  r.SendLineScript = "empty.lua";
  r.StripBlankLines = c.strip_blank;
  ScriptRig rig(r);
  rig.script("empty.lua", kEmptyN20);
  if (!c.outside_walk) {
    send(rig, {"N10", "N20", "N30"});
  } else {
    ASSERT_TRUE(rig.host->load(ScriptSlot::SendLine, "empty.lua"));
    rig.rec().compiled[2] = true;
    for (const char* l : {"N10", "N20", "N30"}) rig.engine->punch_line_main(l);
    rig.run(100);
  }
  EXPECT_EQ(rig.machine->got, c.expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendFilter,
                         ::testing::Values(SendCase{"Walk", false, false, "N10\r\nN30\r\n"},
                                           SendCase{"WalkStripBlank", true, false, "N10\r\nN30\r\n"},
                                           SendCase{"Outside", false, true, "N10\r\n\r\nN30\r\n"},
                                           SendCase{"OutsideStripBlank", true, true, "N10\r\nN30\r\n"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SendFilter, WalkLinesArePreparedAndTheReturnedTextGoesOutAsItIs) {
  MachineSettingsRecord r = sending_record();
  r.SendLineScript = "seen.lua";
  r.StripComments = true;
  ScriptRig rig(r);
  // Keeps what arrived and sends it without its end of block.
  rig.script("seen.lua", "local l = GetIOLine() Print(l) SetIOLine(l:gsub('\\r\\n$', '') .. ';')\n");
  const QByteArray got = send(rig, {"N10 G00 (RAPID)", "N20"});
  EXPECT_EQ(got, "N10 G00 ;N20;");
  EXPECT_EQ(rig.host->print_buffer(), (QStringList{"N10 G00 \r\n", "N20\r\n"}));
}

TEST(SendFilter, GlobalsCarryFromLineToLineAndAreZeroAtTheNextSend) {
  MachineSettingsRecord r = sending_record();
  r.SendLineScript = "count.lua";
  ScriptRig rig(r);
  rig.script("count.lua", "Global1 = Global1 + 1 SetIOLine(Global1 .. ':' .. GetIOLine())\n");
  EXPECT_EQ(send(rig, {"A", "B"}), "1:A\r\n2:B\r\n");
  rig.machine->got.clear();
  rig.obs.notes.clear();
  EXPECT_EQ(send(rig, {"C"}), "1:C\r\n");
}

TEST(SendFilter, ButtonScriptGlobalsAreGoneOnceTheLineScriptIsLoaded) {
  MachineSettingsRecord r = sending_record();
  r.SendButtonScript = "button.lua";
  r.SendLineScript = "line.lua";
  ScriptRig rig(r);
  rig.script("button.lua", "Global1 = 42 Note('button ran')\n");
  rig.script("line.lua", "SetIOLine(tostring(Global1) .. GetIOLine())\n");
  EXPECT_EQ(send(rig, {"A"}), "0A\r\n");
  EXPECT_TRUE(rig.has_note("button ran"));
}

TEST(SendFilter, TwoMachinesSeeOnlyTheirOwnGlobalsAndLines) {
  MachineSettingsRecord r = sending_record();
  r.SendLineScript = "tag.lua";
  ScriptRig mill(r);
  ScriptRig lathe(r);
  const QByteArray tag = "Global2 = Global2 .. GetIOLine():sub(1, 1) SetIOLine(Global2 .. GetMachineName())\n";
  mill.script("tag.lua", tag);
  lathe.script("tag.lua", tag);
  lathe.rec().global_machinename = "Lathe";
  mill.program_lines({"A", "B"});
  lathe.program_lines({"X", "Y"});
  mill.engine->send_button();
  lathe.engine->send_button();
  ASSERT_TRUE(sent(mill));
  ASSERT_TRUE(sent(lathe));
  EXPECT_EQ(mill.machine->got, "0AMill0ABMill");
  EXPECT_EQ(lathe.machine->got, "0XLathe0XYLathe");
}

// ---------------------------------------------------------------- the receive filter

TEST(ReceiveFilter, RewritesDropsAndRunsOnceMoreAtTheEnd) {
  MachineSettingsRecord r = default_record();
  r.ReceiveLineScript = "rx.lua";
  r.StripBlankLines = true;
  ScriptRig rig(r);
  rig.script("rx.lua",
             "local l = GetIOLine()\n"
             "if IsLastLine() then Note('last:[' .. l .. '] lines ' .. Global1) return end\n"
             "Global1 = Global1 + 1\n"
             "if l:find('^%(') then SetIOLine('///' .. l)\n"
             "elseif l == 'DROP' then SetIOLine('')\n"
             "else SetIOLine(l .. ' ;' .. Global1) end\n");
  EXPECT_EQ(receive(rig, "O1\n(COMMENT)\nDROP\nG01\n\x14"), (QStringList{"O1 ;1", "G01 ;4"}));
  EXPECT_TRUE(rig.has_note("last:[] lines 4"));
}

TEST(ReceiveFilter, PendingLastLinePassesWithIsLastLine) {
  MachineSettingsRecord r = default_record();
  r.ReceiveLineScript = "rx.lua";
  r.EndChar20 = false;
  r.AfterReceiveTimer = true;
  r.AutoReceiveSeconds = 2;
  ScriptRig rig(r);
  rig.script("rx.lua", "if IsLastLine() then SetIOLine(GetIOLine() .. ' LAST') end\n");
  EXPECT_EQ(receive(rig, "O1\nM30"), (QStringList{"O1", "M30 LAST"}));
}

TEST(ReceiveFilter, UnloadableScriptLeavesLinesAsReceived) {
  MachineSettingsRecord r = default_record();
  r.ReceiveLineScript = "rx.lua";
  ScriptRig rig(r);
  rig.script("rx.lua", "this is not lua\n");
  EXPECT_EQ(receive(rig, "O1\nG01\n\x14"), (QStringList{"O1", "G01"}));
  EXPECT_EQ(rig.asked.messages.size(), 1);
}

// ---------------------------------------------------------------- running

TEST(Run, ErrorIsNotedWithFileAndLineAndTheSendGoesOn) {
  MachineSettingsRecord r = sending_record();
  r.SendLineScript = "oops.lua";
  ScriptRig rig(r);
  rig.script("oops.lua", "local l = GetIOLine()\nif l:find('B') then error('no B here') end\n");
  EXPECT_EQ(send(rig, {"A", "B", "C"}), "A\r\nB\r\nC\r\n");
  EXPECT_TRUE(rig.has_note("Script Error: oops.lua:2: no B here"));
}

TEST(Run, UtilityScriptRunsOnceAndTheTransferScriptStaysHeld) {
  MachineSettingsRecord r = sending_record();
  r.SendLineScript = "line.lua";
  ScriptRig rig(r);
  rig.script("line.lua", "SetIOLine('L' .. GetIOLine())\n");
  rig.host->load(ScriptSlot::SendLine, "line.lua");
  rig.rec().compiled[2] = true;
  rig.script("tool.lua", "Global1 = Global1 + 1 AddLine('from utility')\n");
  EXPECT_TRUE(rig.host->run_utility("tool.lua"));
  EXPECT_EQ(rig.global(1), "1");
  EXPECT_EQ(rig.engine->buffer().lines(), QStringList{"from utility"});
  EXPECT_TRUE(rig.rec().compiled[2]);
  rig.engine->punch_line_main("X");
  rig.run(50);
  EXPECT_EQ(rig.machine->got, "LX\r\n");
}

TEST(Run, WaitMovesOnTheChannelsClockWhileItsTimersRun) {
  ScriptRig rig;
  std::int64_t fired_at = -1;
  rig.clock.single_shot(100, [&] { fired_at = rig.clock.now_ms(); });
  const std::int64_t start = rig.clock.now_ms();
  ASSERT_TRUE(rig.run_script("Wait(250) Global1 = 'done'"));
  EXPECT_EQ(rig.clock.now_ms() - start, 250);
  EXPECT_EQ(fired_at - start, 100);
  EXPECT_EQ(rig.global(1), "done");
}

TEST(Run, WaitingScriptSeesWhatThePortReceives) {
  ScriptRig rig;
  rig.rec().xon = false;
  rig.clock.single_shot(50, [&] { rig.machine->send("\x11"); });
  ASSERT_TRUE(rig.run_script("Output('?') Wait(100)"));
  EXPECT_EQ(rig.machine->got, "?");
}

// Reset from another thread (the window) ends a script that never ends by itself.
TEST(Run, EndlessScriptIsHaltedByReset) {
  ScriptRig rig;
  std::thread window([&] {
    while (!rig.host->interrupt().running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.host->interrupt().request_halt();
  });
  EXPECT_TRUE(rig.run_script("Global1 = 1 while true do end"));
  window.join();
  EXPECT_EQ(rig.global(1), "1");
  EXPECT_TRUE(rig.has_note("Script Halted"));
  EXPECT_FALSE(rig.host->running());
  // The next script runs normally: the request was for the halted one.
  rig.host->interrupt().request_halt();
  EXPECT_TRUE(rig.run_script("Global1 = 2"));
  EXPECT_EQ(rig.global(1), "2");
}

TEST(Run, ResetInsideAWaitHaltsTheScriptAndKeepsTheChannel) {
  ScriptRig rig;
  rig.clock.single_shot(30, [&] { rig.engine->reset_button_click(); });
  EXPECT_TRUE(rig.run_script("Global2 = 5 Wait(100000) Global1 = 'not reached'"));
  EXPECT_EQ(rig.global(1), "0");
  EXPECT_EQ(rig.global(2), "0");
  EXPECT_TRUE(rig.has_note("Script Halted"));
  EXPECT_LT(rig.clock.now_ms(), 1000);
}

// A receive-line script that waits holds its line: what arrives meanwhile waits in the
// port and passes the script afterwards, in order.
TEST(Run, LineScriptWaitHoldsTheLinesThatFollow) {
  MachineSettingsRecord r = default_record();
  r.ReceiveLineScript = "slow.lua";
  ScriptRig rig(r);
  rig.script("slow.lua", "if GetIOLine() == 'A' then Wait(100) end SetIOLine(GetIOLine() .. '!')\n");
  rig.engine->receive_button();
  rig.machine->send("A\nB\n\x14");
  ASSERT_TRUE(rig.run_until([&] { return rig.has_note("Finished Receiving"); }));
  EXPECT_EQ(rig.engine->buffer().lines(), (QStringList{"A!", "B!"}));
}

// A utility script that waits during a reception lets the lines in; they pass without the
// receive-line script (it cannot run inside another script), and the utility's own line
// is still its own after the wait.
TEST(Run, LinesArrivingWhileAUtilityScriptWaitsPassUnfiltered) {
  MachineSettingsRecord r = default_record();
  r.ReceiveLineScript = "rx.lua";
  ScriptRig rig(r);
  rig.script("rx.lua", "SetIOLine(GetIOLine() .. '!')\n");
  rig.engine->receive_button();
  rig.machine->send("A\n");
  rig.run(20);
  rig.clock.single_shot(10, [&] { rig.machine->send("B\n"); });
  ASSERT_TRUE(rig.run_script("SetIOLine('mine') Wait(50) Global1 = GetIOLine()"));
  rig.machine->send("C\n\x14");
  ASSERT_TRUE(rig.run_until([&] { return rig.has_note("Finished Receiving"); }));
  EXPECT_EQ(rig.global(1), "mine");
  EXPECT_EQ(rig.engine->buffer().lines(), (QStringList{"A!", "B", "C!"}));
  EXPECT_TRUE(rig.note_starts("Script Busy"));
}

}  // namespace
}  // namespace lathmere::test
