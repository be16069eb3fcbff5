// Every function of the script library called by its registered name from a Lua script,
// with its result or its effect on the channel checked. Each row is one script, run once
// on a channel whose editor holds kEditor (caret on line 1) and whose data folder holds
// the folder "files" (sub/, a.nc, b.nc, c.txt). "%DIR%" in a script is the data folder.
#include "script_rig.h"

#include "editor/program_buffer.h"
#include "scripting/workbook.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace lathmere::test {
namespace {

const QStringList kEditor = {"%", "O1000", "N10 G01 X10. Y5. (CUT)", "N20 X20.", "N30 M30", "%"};

// One row of the library table: a single script, run once on a freshly set up channel, with
// optional hooks on either side of the run.
struct Call {
  // Also names the test instance through PrintTo and the name generator, so every row needs a
  // distinct name made of letters, digits and underscores.
  const char* name;       // the function the row is about
  const char* script;     // sets Global1 to what is checked
  // Compared as text with rig.global(1). Rows that expect "0" show that the script was halted
  // before it assigned Global1, since that is the value Global1 holds when nothing set it.
  const char* global1;    // Global1 afterwards as text (nullptr: not checked)
  // Runs after the editor, the files and the list folder are set up but before the script, so a
  // row can change the record, the answer to a message or the workbook path.
  std::function<void(ScriptRig&)> before = {};
  // Runs whatever run_script returned, so rows whose script halts or errors can still check what
  // happened.
  std::function<void(ScriptRig&)> after = {};  // further checks of the effect
};
// Makes gtest print only the row's name on failure rather than the raw bytes of a struct that
// holds std::function members.
void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

QStringList editor(ScriptRig& rig) { return rig.engine->buffer().lines(); }

// The program after the script changed the lines given (1-based).
QStringList edited(std::initializer_list<std::pair<int, const char*>> changes) {
  // Starts from kEditor, so the expected program differs from the original only in the listed
  // lines.
  QStringList l = kEditor;
  // i is 1-based like the script's line numbers. {4, "N20 X10."} replaces l[3], the fourth line.
  for (auto [i, s] : changes) l[i - 1] = QString::fromLatin1(s);
  return l;
}

// Holds no state of its own; each row builds its own ScriptRig in CallByName.
class Library : public ::testing::TestWithParam<Call> {};

// The steps below run in a fixed order: editor, folder and files, list folder, before hook, %DIR%
// expansion, script, Global1 check, after hook.
TEST_P(Library, CallByName) {
  const Call& c = GetParam();
  ScriptRig rig;
  rig.program_lines(kEditor);
  // mkpath creates both "files" and "files/sub". The unfiltered list rows expect four entries, so
  // the empty subfolder is counted.
  QDir(rig.dir.path()).mkpath("files/sub");
  rig.file("files/a.nc", "O0001\r\nG01 X1.\r\nM30\r\n");
  // Two lines, so AddFile on the six-line editor gives 8 lines with "M30" last.
  rig.file("files/b.nc", "O0002\r\nM30\r\n");
  rig.file("files/c.txt", "text\r\n");
  // Set before the hook and the script, so list rows such as FirstListFile can work without
  // calling SetListFolder first.
  rig.env->file_list().set_folder(rig.dir.filePath("files"));
  if (c.before) c.before(rig);
  QByteArray script = c.script;
  // QFile::encodeName gives the path in the local 8-bit file name encoding, so a script can pass
  // it to functions that open files.
  script.replace("%DIR%", QFile::encodeName(rig.dir.path()));
  // The result is ignored on purpose: halting rows like ScriptReset and ResetButton are judged by
  // Global1 and their notes, not by the return value.
  rig.run_script(script);
  if (c.global1) {
    // The channel's notes are printed with a failure, because a script error shows up there rather
    // than in Global1.
    EXPECT_EQ(rig.global(1).toStdString(), c.global1) << "notes: " << rig.obs.notes.join(" | ").toStdString();
  }
  if (c.after) c.after(rig);
}

// Waits until at least as many bytes as expected have arrived, up to 20000 on the rig's run_until
// limit. Bytes that arrive after that point are not compared.
void sends(ScriptRig& rig, const QByteArray& wire_bytes) {
  // A fatal assertion here returns only from this helper, not from the calling lambda. The
  // EXPECT_EQ below is then skipped, and the row still fails.
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= wire_bytes.size(); }, 20000));
  EXPECT_EQ(rig.machine->got, wire_bytes);
}

// Each row becomes its own test, named by Call::name through the last argument.
INSTANTIATE_TEST_SUITE_P(
    Functions, Library,
    ::testing::Values(
        // ---- the line passing through a line script
        Call{"GetIOLine_SetIOLine", "SetIOLine('G01 X1') Global1 = GetIOLine()", "G01 X1",
             {}, [](ScriptRig& r) { EXPECT_EQ(r.rec().global_basic_line, "G01 X1"); }},
        Call{"IsFirstLine_IsLastLine", "Global1 = tostring(IsFirstLine()) .. tostring(IsLastLine())", "truefalse",
             [](ScriptRig& r) {
               // Set before the script because IsFirstLine and IsLastLine report the record's
               // flags; with true and false the row expects "truefalse".
               r.rec().is_first_line = true;
               r.rec().is_last_line = false;
             }},
        Call{"GetMachineName", "Global1 = GetMachineName()", "Mill"},
        // ---- NC words, one line
        Call{"GetValue_S", "Global1 = GetValue_S('Z', 'G01X1.') .. ' ' .. GetValue_S('x', 'G01 X-12.5 Y3') .. ' ' .. GetValue_S('X', 'X10/4')",
             "-9999.9999 -12.5 2.5"},
        Call{"GetValue", "GotoLine(3) Global1 = GetValue('Y')", "5.0"},
        Call{"FormatNumber", "Global1 = FormatNumber(12) .. ' ' .. FormatNumber(100.25) .. ' ' .. FormatNumber(-3.25)",
             "12.0 100.25 -3.25"},
        Call{"ReplaceValue_S", "Global1 = ReplaceValue_S('X', 2, 'G01X10.5Y3')", "G01X2.0Y3"},
        Call{"Offset_S", "Global1 = Offset_S('X', 1.5, 'G01X10.Y3(A)') .. ' ' .. Offset_S('Z', 1, 'G01X10.')", "G01X11.5Y3(A) G01X10."},
        Call{"Scale_S", "Global1 = Scale_S('X', 2, 'G01X10.25Y3')", "G01X20.5Y3"},
        Call{"ChangeV_S", "Global1 = ChangeV_S('T', 5, 7, 0, 'T5M6') .. ' ' .. ChangeV_S('X', 0, 1.5, 301, 'G01X0Y2')",
             "T7.M6 G01X1500Y2"},
        Call{"Remove_S", "Global1 = Remove_S('X', 'G01 X10 Y5') .. '|' .. Remove_S('(', 'G01X1(CUT)')", "G01 Y5|G01X1"},
        Call{"StripSpaces_S", "Global1 = StripSpaces_S('G01 X1 Y2')", "G01X1Y2\r\n"},
        Call{"AddSpaces_S", "Global1 = AddSpaces_S('G01X10.Y5.')", "G01 X10. Y5."},
        Call{"Rotate_S", "Global1 = Rotate_S(90, 'G01X10.Y0') .. ' ' .. Rotate_S(90, 'X300000.Y0')", "G01X0.0Y10.0 X0.0Y0.0"},
        Call{"HasAddress_S", "Global1 = tostring(HasAddress_S('x', 'G01 X1 (Y)')) .. tostring(HasAddress_S('Y', 'G01 X1 (Y)'))",
             "truefalse"},
        Call{"HasAddress", "GotoLine(3) Global1 = tostring(HasAddress('Y')) .. tostring(HasAddress('Z'))", "truefalse"},
        Call{"GetComment_S", "Global1 = GetComment_S('G01X1(CUT)') .. '|' .. GetComment_S('G01')", "(CUT)|"},
        Call{"GetComment", "GotoLine(3) Global1 = GetComment()", "(CUT)"},
        Call{"StripComment_S", "Global1 = StripComment_S('G01X1(CUT)')", "G01X1"},
        Call{"Front_S_Rear_S", "Global1 = Front_S('/', 'G01') .. Rear_S(';', 'G01')", "/G01G01;"},
        // ---- selection forms: the selected lines (the caret line when none)
        Call{"Offset", "SelectLines(3, 5) Offset('X', 1)", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r), edited({{3, "N10 G01 X11. Y5. (CUT)"}, {4, "N20 X21."}})); }},
        Call{"Scale", "GotoLine(4) Scale('X', 0.5)", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r), edited({{4, "N20 X10."}})); }},
        Call{"ReplaceValue", "GotoLine(4) Global1 = tostring(ReplaceValue('X', 5))", "nil", {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r), edited({{4, "N20 X5.0"}})); }},
        Call{"ChangeV", "SelectLines(3, 4) ChangeV('X', 10, 12, 0)", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r), edited({{3, "N10 G01 X12. Y5. (CUT)"}})); }},
        Call{"Remove", "GotoLine(3) Remove('Y')", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r), edited({{3, "N10 G01 X10. (CUT)"}})); }},
        Call{"StripComment", "GotoLine(3) StripComment()", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r), edited({{3, "N10 G01 X10. Y5. "}})); }},
        Call{"StripSpaces", "GotoLine(4) StripSpaces()", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r), edited({{4, "N20X20."}})); }},
        Call{"AddSpaces", "SetLine(4, 'N20X20.Y1.') GotoLine(4) AddSpaces()", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r), edited({{4, "N20 X20. Y1."}})); }},
        Call{"Rotate", "GotoLine(4) Rotate(90)", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r), edited({{4, "N20 X0.0Y20.0"}})); }},
        Call{"Front_Rear", "SelectLines(4, 5) Front('/') Rear(';')", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r), edited({{4, "/N20 X20.;"}, {5, "/N30 M30;"}})); }},
        // ---- the editor
        Call{"GetLine", "Global1 = GetLine(1) .. '|' .. GetLine(0) .. '|' .. GetLine(99)", "%||"},
        Call{"SetLine", "SetLine(2, 'O2000') Global1 = GetLine(2)", "O2000"},
        Call{"CurrentLine_SetCurrentLine", "GotoLine(2) local was = CurrentLine() SetCurrentLine('O9') Global1 = was .. GetLine(2)",
             "O1000O9"},
        Call{"CurrentLineNum_GotoLine", "GotoLine(3) local a = CurrentLineNum() GotoLine(99) local b = CurrentLineNum() GotoLine(0) Global1 = a .. b .. CurrentLineNum()",
             "361"},
        Call{"LineCount", "Global1 = LineCount()", "6"},
        Call{"SelectLines_SelectStart_SelectEnd", "SelectLines(2, 4) Global1 = SelectStart() .. '-' .. SelectEnd()", "2-4"},
        Call{"SelectAll", "SelectAll() Global1 = SelectStart() .. '-' .. SelectEnd()", "1-6"},
        Call{"InsertLine", "GotoLine(2) InsertLine('(NEW)') Global1 = GetLine(2) .. '|' .. GetLine(3) .. '|' .. LineCount()",
             "(NEW)|O1000|7"},
        Call{"DeleteLine", "DeleteLine(2) DeleteLine(99) Global1 = LineCount() .. GetLine(2)", "5N10 G01 X10. Y5. (CUT)"},
        Call{"AddLine", "AddLine('N40') Global1 = GetLine(LineCount())", "N40"},
        Call{"AddFile", "AddFile('%DIR%/files/b.nc') Global1 = LineCount() .. GetLine(8)", "8M30"},
        Call{"ClearEditor", "ClearEditor() Global1 = LineCount()", "0"},
        Call{"LoadFile", "LoadFile('%DIR%/files/a.nc') Global1 = GetLine(2)", "G01 X1.", {},
             [](ScriptRig& r) { EXPECT_TRUE(r.rec().global_filename.endsWith("files/a.nc")); }},
        Call{"MyLog", "MyLog('A\\rB')", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(editor(r).last(), "A[#13]B"); }},
        Call{"Note", "Note('tool 7 worn')", nullptr, {}, [](ScriptRig& r) { EXPECT_TRUE(r.has_note("tool 7 worn")); }},
        // ---- the script's file and the print buffer
        Call{"CreateFile_WriteToFile_WritelnToFile_CloseFile",
             "CreateFile('out.txt') WriteToFile('A') WritelnToFile('B') CloseFile() Global1 = tostring(pcall(WriteToFile, 'x'))",
             "false", {}, [](ScriptRig& r) { EXPECT_EQ(r.read("out.txt"), "AB\r\n"); }},
        Call{"OpenFile", "Global1 = tostring(pcall(OpenFile, 'missing.txt')) .. tostring(pcall(OpenFile, 'files/a.nc'))",
             "falsetrue"},
        Call{"Print_SavePrint_ClearPrint", "Print('A') Print('B') SavePrint('p.txt') ClearPrint() Print('C')", nullptr, {},
             [](ScriptRig& r) {
               // SavePrint writes every buffered entry followed by CRLF, so two prints give
               // "A\r\nB\r\n".
               EXPECT_EQ(r.read("p.txt"), "A\r\nB\r\n");
               // ClearPrint empties the buffer after the save, so only the later Print('C')
               // remains.
               EXPECT_EQ(r.host->print_buffer(), QStringList{"C"});
             }},
        Call{"PunchManRead_PunchLeader", "PunchManRead('x') PunchLeader(10) Global1 = 'ok'", "ok"},
        Call{"ScriptReset", "CreateFile('r.txt') ScriptReset() Global1 = 'not reached'", "0", {},
             [](ScriptRig& r) { EXPECT_TRUE(r.has_note("Script Halted")); }},
        // ---- the port and the transfers
        Call{"Output", "Output('G4 P1')", nullptr, {}, [](ScriptRig& r) { sends(r, "G4 P1"); }},
        Call{"SendXon_SendXoff", "SendXon() SendXoff()", nullptr, {}, [](ScriptRig& r) { sends(r, "\x11\x13"); }},
        Call{"SendFile", "Global1 = tostring(SendFile('%DIR%/files/b.nc')) .. tostring(SendFile('%DIR%/files/none.nc'))",
             "truefalse", {}, [](ScriptRig& r) {
               // Only the first SendFile found its file, so only b.nc's bytes reach the machine.
               // The two results join to "truefalse" in Global1.
               sends(r, "O0002\r\nM30\r\n");
               // The missing file raises a message that starts with "Cant Open file:|", checked as
               // the last one asked.
               EXPECT_TRUE(r.asked.messages.last().startsWith("Cant Open file:|"));
             }},
        Call{"Wait", "Wait(250)", nullptr, {}, [](ScriptRig& r) { EXPECT_EQ(r.clock.now_ms(), 250); }},
        Call{"ProcessMessages", "ProcessMessages() ProcessMessages()", nullptr, {},
             [](ScriptRig& r) { EXPECT_EQ(r.clock.now_ms(), 2); }},
        Call{"Stop_Ignore", "Stop('tool broken') Global1 = 'went on'", "went on",
             [](ScriptRig& r) { r.asked.answer = 2; },
             [](ScriptRig& r) {
               // With answer 2 the script goes on ("went on" in Global1), yet abort2 is still set.
               EXPECT_TRUE(r.rec().abort2);
               // The message is "Stop|" followed by the script's text.
               EXPECT_EQ(r.asked.messages.last(), "Stop|tool broken");
             }},
        Call{"Stop_Abort", "Stop('tool broken') Global1 = 'went on'", "0", [](ScriptRig& r) { r.asked.answer = 1; },
             [](ScriptRig& r) { EXPECT_TRUE(r.rec().abort2); }},
        Call{"Cancel", "Cancel()", nullptr,
             [](ScriptRig& r) {
               // With XON off the send cannot finish, so it is still running when the script calls
               // Cancel.
               r.rec().xon = false;  // the machine holds the send
               r.engine->send_button();
               // Gives the send time to start before the script runs.
               r.run(10);
             },
             [](ScriptRig& r) {
               // Lets the cancelled send wind down before its thread flag is checked.
               r.run(100);
               EXPECT_FALSE(r.rec().punch_thread_run);
               // obs.buttons records that the channel's buttons were set again after the cancel.
               EXPECT_TRUE(r.obs.buttons);
             }},
        Call{"FinishedSending", "FinishedSending()", nullptr, {},
             [](ScriptRig& r) { EXPECT_TRUE(r.has_note("Finished Sending")); }},
        Call{"ResetButton", "ResetButton() Global1 = 'not reached'", "0", {},
             [](ScriptRig& r) { EXPECT_TRUE(r.has_note("Script Halted")); }},
        Call{"Punch", "Punch()", nullptr, {},
             [](ScriptRig& r) {
               // Punch sends without reloading the transfer scripts, which the record shows
               // through global_skip_script_load.
               EXPECT_TRUE(r.rec().global_skip_script_load);
               // The whole editor goes out, each line ended by CRLF as wire builds it.
               sends(r, wire(kEditor));
             }},
        Call{"TriggerAutoSave", "TriggerAutoSave('P1.NC')", nullptr, {},
             [](ScriptRig& r) {
               // The flag stays set for the channel to act on later; the file name passed is
               // stored as the channel's file name.
               EXPECT_TRUE(r.rec().trigger_autosave_flag);
               EXPECT_EQ(r.rec().global_filename, "P1.NC");
             }},
        Call{"DNCSetting", "DNCSetting(1, 1) DNCSetting(3, 1) DNCSetting(2, 2) DNCSetting(9, 1)", nullptr,
             [](ScriptRig& r) { r.rec().SelectStart = false; },
             [](ScriptRig& r) {
               // The checks show DNCSetting(1, 1) turning StripBlankLines on and DNCSetting(3, 1)
               // turning RepeatSend on.
               EXPECT_TRUE(r.rec().StripBlankLines);
               EXPECT_TRUE(r.rec().RepeatSend);
               // SelectStart was cleared in the before hook and stays off after DNCSetting(2, 2).
               // Item 9 has no checked effect.
               EXPECT_FALSE(r.rec().SelectStart);
             }},
        Call{"ExecuteFile", "ExecuteFile('%DIR%/mark.sh', '%DIR%/ran')", nullptr,
             [](ScriptRig& r) {
               // The script creates the file named by its first argument. Owner read and execute
               // rights let it run as a program.
               QFile::setPermissions(r.file("mark.sh", "#!/bin/sh\ntouch \"$1\"\n"), QFile::ReadOwner | QFile::ExeOwner);
             },
             [](ScriptRig& r) {
               // ExecuteFile gives no completion signal the test can wait on, so the check polls
               // the disk in real time, up to 5 seconds.
               QElapsedTimer waited;
               waited.start();
               while (!QFileInfo::exists(r.dir.filePath("ran")) && waited.elapsed() < 5000) QThread::msleep(10);
               // Checked once more after the loop, so a timeout fails the row rather than passing
               // silently.
               EXPECT_TRUE(QFileInfo::exists(r.dir.filePath("ran")));
             }},
        // ---- batch sending: the last added goes first
        Call{"AddMultiFile_PunchMulti", "AddMultiFile('%DIR%/files/a.nc') AddMultiFile('%DIR%/files/b.nc') PunchMulti()",
             nullptr, [](ScriptRig& r) { r.rec().WaitForSignalChecked = false; },
             [](ScriptRig& r) {
               // With WaitForSignalChecked off in the before hook, the batch is driven here by two
               // XON bytes 200 apart on the rig's run.
               r.machine->send("\x11");
               r.run(200);
               r.machine->send("\x11");
               // a.nc was added first and b.nc second, so b.nc's bytes lead.
               sends(r, "O0002\r\nM30\r\nO0001\r\nG01 X1.\r\nM30\r\n");
             }},
        Call{"AddBatchFile", "AddBatchFile('list.txt') PunchMulti()", nullptr,
             [](ScriptRig& r) {
               // The list names b.nc before a.nc. If the list adds files in that order, then
               // last-added-first sends a.nc first, and that is the order expected below.
               r.file("list.txt", QFile::encodeName(r.dir.filePath("files/b.nc")) + "\r\n" +
                                      QFile::encodeName(r.dir.filePath("files/a.nc")) + "\r\n");
             },
             [](ScriptRig& r) {
               // The same two-XON sequence as the AddMultiFile row releases this batch.
               r.machine->send("\x11");
               r.run(200);
               r.machine->send("\x11");
               sends(r, "O0001\r\nG01 X1.\r\nM30\r\nO0002\r\nM30\r\n");
             }},
        // ---- the file list
        Call{"SetListFolder_ListFileCount", "local ok = SetListFolder('%DIR%/files') Global1 = tostring(ok) .. ListFileCount()", "true4"},
        Call{"ListFileFilter", "ListFileFilter('*.nc') Global1 = ListFileCount()", "3"},
        Call{"FirstListFile_FileNameFromList", "local none = FileNameFromList() FirstListFile() Global1 = none .. '|' .. FileNameFromList():match('[^/]*$')",
             "|a.nc"},
        Call{"NextListFile_IsLastListFile",
             "ListFileFilter('*.nc') FirstListFile() local last1 = IsLastListFile() NextListFile() NextListFile() "
             "Global1 = tostring(last1) .. FileNameFromList():match('[^/]*$') .. tostring(IsLastListFile())",
             "falseb.nctrue"},
        Call{"GetSelectedFileCount_GetSelectedFilename",
             "FirstListFile() Global1 = GetSelectedFileCount() .. GetSelectedFilename(0):match('[^/]*$') .. '|' .. GetSelectedFilename(1)",
             "1a.nc|"},
        // ---- the workbook
        Call{"ExcelAdd_ExcelGet_ExcelColor", "ExcelAdd(2, 3, 'O1000') ExcelColor(2, 3, 3) ExcelAdd(0, 1, 'no') Global1 = ExcelGet(2, 3) .. '|' .. ExcelGet(0, 1)",
             "O1000|", [](ScriptRig& r) { r.env->set_workbook_path("book.xlsx"); },
             [](ScriptRig& r) {
               // The note shows the workbook was started on the first Excel call.
               EXPECT_TRUE(r.has_note("Excel Start"));
               // A separate Workbook reopens the saved file, so the value and colour are checked
               // as they were written to disk rather than as the script saw them.
               Workbook w;
               // book.xlsx is a bare name, yet it is found in the data folder.
               ASSERT_TRUE(w.open(r.dir.filePath("book.xlsx")));
               EXPECT_EQ(w.value(2, 3), "O1000");
               // The colour index given to ExcelColor is stored unchanged. The ExcelAdd at row 0
               // left nothing, as the empty ExcelGet(0, 1) in Global1 shows.
               EXPECT_EQ(w.colour(2, 3), 3);
             }},
        Call{"ExcelGet_NoWorkbook", "Global1 = '[' .. ExcelGet(1, 1) .. ']'", "[]",
             [](ScriptRig& r) { r.env->set_workbook_path(QString()); },
             [](ScriptRig& r) { EXPECT_TRUE(r.has_note("Cannot Find Excel")); }},
        Call{"release_excel", "release_excel() Global1 = 'ok'", "ok"},
        // ---- properties
        Call{"Global1_Global9", "Global9 = 2.5 Global1 = Global9 * 2", "5.0",
             {}, [](ScriptRig& r) { EXPECT_EQ(r.global(9), "2.5"); }},
        Call{"DefaultReadDir_DefaultSaveDir_DefaultExt",
             "DefaultReadDir = '/srv/in/' DefaultExt = '.TAP' Global1 = DefaultReadDir .. '|' .. DefaultSaveDir .. '|' .. DefaultExt",
             "/srv/in/|/save/|.TAP", [](ScriptRig& r) { r.rec().DefaultSaveDirectory = "/save/"; },
             [](ScriptRig& r) {
               // Assigning DefaultReadDir in the script writes through to the record.
               EXPECT_EQ(r.rec().DefaultReadDirectory, "/srv/in/");
               // DefaultSaveDir was only read by the script, so it still holds the "/save/" set in
               // the before hook.
               EXPECT_EQ(r.rec().DefaultSaveDirectory, "/save/");
               // DefaultExt is written through to the record like DefaultReadDir.
               EXPECT_EQ(r.rec().DefaultExtension, ".TAP");
             }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lathmere::test
