// Auto serve on the virtual line: the control punches command programs and takes what the
// PC sends back, saves, logs and resets.
#include "serving_rig.h"

#include <QDirIterator>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// ---------------------------------------------------------------- finding the command

struct CommandCase {
  const char* name;
  QStringList lines;
  // The value get_command_in_editor must return. Per these cases, Get and Log give 101, Save 102,
  // Reset 103, AutoSave 104, and no command 0.
  int code;
  QString file;  // the file part of global_filename (checked when not null)
};

class FindCommand : public ::testing::TestWithParam<CommandCase> {};

// The lines go straight into the editor buffer, so no transfer takes part; only the first ten
// lines are searched.
TEST_P(FindCommand, GivesTheCommandOfTheFirstTenLines) {
  const CommandCase& c = GetParam();
  ServingRig rig;
  rig.engine->buffer().set_lines(c.lines);
  EXPECT_EQ(rig.serve->get_command_in_editor(), c.code);
  if (!c.file.isNull()) {
    // Only the file name is compared, so the folder part of global_filename is not checked here.
    EXPECT_EQ(QFileInfo(rig.rec().global_filename).fileName(), c.file);
  }
}

// Numbered G01 lines without any command, used to push a command down to a given line.
QStringList filler(int n) {
  QStringList l;
  for (int i = 0; i < n; ++i) l << QStringLiteral("G01 X%1").arg(i);
  return l;
}

// Within one line, Get wins over Save, Save over Log, and Log over Reset. Across lines, the
// earlier line wins. AutoSave counts only when no other command is found. Log gives the Get code
// with log.nc as the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindCommand,
    ::testing::Values(
        CommandCase{"GetBeforeSaveInOneLine", {"(S* B)(G* A)"}, 101, "A.NC"},
        CommandCase{"SaveBeforeLog", {"(L*)(S* B)"}, 102, "B.NC"},
        CommandCase{"LogBeforeReset", {"(X*)(L*)"}, 101, "log.nc"},
        CommandCase{"EarlierLineWins", {"%", "(X*)", "(G* A)"}, 103, {}},
        CommandCase{"AutoSaveOverruledByLaterCommand", {"(A* Q)", "(X*)"}, 103, {}},
        CommandCase{"AutoSaveAlone", {"%", "(A* Q)", "G01"}, 104, {}},
        CommandCase{"TenthLineCounts", filler(9) << "(G* A)", 101, "A.NC"},
        CommandCase{"EleventhLineDoesNot", filler(10) << "(G* A)", 0, {}},
        CommandCase{"NoCommand", {"%", "G01", "%"}, 0, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FindCommandSettings, OffOrEmptyCommandsFindNothingAndTheTriggerWins) {
  // With auto serving switched off, nothing is found even though the buffer holds a Get.
  ServingRig off([](MachineSettingsRecord& r) { r.auto_dnc_flag = false; });
  off.engine->buffer().set_lines({"(G* A)"});
  EXPECT_EQ(off.serve->get_command_in_editor(), 0);

  // An empty GetCommand setting never matches, so the Get in the buffer is not found.
  ServingRig empty([](MachineSettingsRecord& r) { r.GetCommand.clear(); });
  empty.engine->buffer().set_lines({"(G* A)"});
  EXPECT_EQ(empty.serve->get_command_in_editor(), 0);

  ServingRig trig;
  trig.engine->buffer().set_lines({"(G* A)"});
  // The trigger flag acts once: the call returns AutoSave and clears it, so the next call finds
  // the buffered Get again.
  trig.rec().trigger_autosave_flag = true;
  EXPECT_EQ(trig.serve->get_command_in_editor(), 104);
  EXPECT_FALSE(trig.rec().trigger_autosave_flag);
  EXPECT_EQ(trig.serve->get_command_in_editor(), 101);
}

// ---------------------------------------------------------------- Get and Log

TEST(AutoServeGet, SendsTheNamedFileFromTheReadFolderAndWaitsAgain) {
  ServingRig rig;
  const QStringList file = {"%", "O1000", "N10 G00 X0", "N20 M30", "%"};
  // The file goes into the read folder with CRLF line ends; the command names it without an
  // extension, and the default one is added.
  write_file(rig.dir("read") + "/ABC.NC", crlf_lines(file));
  rig.start_serving();
  EXPECT_TRUE(rig.waiting_for_command());
  // The command is a small program of its own between % lines, punched from the control side.
  punch(*rig.machine, {"%", "(G* ABC)", "%"});
  ASSERT_TRUE(rig.take_served_file());
  EXPECT_EQ(shown(rig.machine->got), shown(rig.wire(file)));
  EXPECT_TRUE(rig.has_note("Waiting For Remote Start"));
  // After serving, the channel is back to waiting for the next command rather than idle.
  EXPECT_TRUE(rig.waiting_for_command());
  EXPECT_EQ(rig.rec().receive_or_send, 0);

  // The next command is served the same way.
  punch(*rig.machine, {"%", "(G* ABC)", "%"});
  // A second identical command is served without a restart of the channel.
  ASSERT_TRUE(rig.take_served_file());
  EXPECT_EQ(shown(rig.machine->got), shown(rig.wire(file)));
}

TEST(AutoServeGet, FolderPartsInsideTheReadFolderAreServed) {
  ServingRig rig;
  // A folder part that stays inside the read folder is served; only names leading out of it are
  // refused, as the missing cases below show.
  write_file(rig.dir("read") + "/sub/part.NC", "G01 X1\r\n");
  rig.start_serving();
  punch(*rig.machine, {"%", "(G* sub/part)", "%"});
  ASSERT_TRUE(rig.take_served_file());
  EXPECT_EQ(shown(rig.machine->got), shown(rig.wire({"G01 X1"})));
}

// The served file's last lines, the after-string and character 20 reach the control before
// the channel listens again (listening purges the port).
TEST(AutoServeGet, TheServedFileArrivesWholeWithItsEnd) {
  ServingRig rig([](MachineSettingsRecord& r) {
    r.AfterString = "(END)";
    r.SendChar20 = true;
  });
  QStringList file = {"%", "O1000"};
  // Forty numbered lines make the file long, so its end leaves well after its first bytes.
  for (int i = 1; i <= 40; ++i) file << QStringLiteral("N%1 G01 X%1.5 Y-2.25").arg(i * 10);
  file << "M30" << "%";
  write_file(rig.dir("read") + "/LONG.NC", crlf_lines(file));
  rig.start_serving();
  punch(*rig.machine, {"%", "(G* LONG)", "%"});
  // The channel holds the file until the control's XON. Clearing got first keeps only what is sent
  // after it.
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().waiting_for_xon_to_punch; }));
  rig.machine->got.clear();
  // \x11 is the XON byte the channel is waiting for.
  rig.machine->send("\x11");
  ASSERT_TRUE(rig.run_until([&] { return rig.has_note("Finished Sending"); }));
  ASSERT_TRUE(rig.run_until([&] { return rig.waiting_for_command(); }));
  // Five hundred more milliseconds let any queued bytes arrive, so a tail lost when the port is
  // purged would show up as a mismatch.
  rig.run(500);
  // The after-string and character 20 (\x14) follow the file's last line.
  EXPECT_EQ(shown(rig.machine->got), shown(rig.wire(file) + "(END)\x14"));
}

struct MissingCase {
  const char* name;
  const char* command;
  const char* shown;
  const char* kind;
};

class AutoServeMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(AutoServeMissing, AnswersWithTheNotFoundProgram) {
  const MissingCase& c = GetParam();
  ServingRig rig;
  // The file sits in the rig's temporary root, outside the read folder, so only a name like
  // ../secret could reach it.
  write_file(rig.tmp.path() + "/secret.NC", "SECRET\r\n");
  rig.start_serving();
  punch(*rig.machine, {"%", c.command, "%"});
  ASSERT_TRUE(rig.take_served_file());
  // The answer is program O0099 with the name shown and the reason. For a refused name, the shown
  // name is only its last part, without an extension added.
  const QStringList expected = {"%", "O0099", c.shown, c.kind, "M30", "%"};
  EXPECT_EQ(shown(rig.machine->got), shown(rig.wire(expected)));
  // The same program is also written to notfound.nc in the data folder.
  EXPECT_EQ(read_file(rig.dir("data") + "/notfound.nc"), crlf_lines(expected));
  EXPECT_TRUE(rig.waiting_for_command());
}

// A missing file and a missing folder are told apart. Parent and absolute names are answered as
// path not found, so secret.NC and /etc/hostname are never sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoServeMissing,
    ::testing::Values(MissingCase{"MissingFile", "(G* NOPE)", "(NOPE.NC)", "(FILE NOT FOUND)"},
                      MissingCase{"MissingFolder", "(G* nodir/NOPE)", "(NOPE.NC)", "(PATH NOT FOUND)"},
                      MissingCase{"ParentRefused", "(G* ../secret)", "(secret)", "(PATH NOT FOUND)"},
                      MissingCase{"AbsoluteRefused", "(G* /etc/hostname)", "(hostname)", "(PATH NOT FOUND)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AutoServeGet, RefusedNameIsReportedOnThePcSide) {
  ServingRig rig;
  rig.start_serving();
  punch(*rig.machine, {"%", "(G* ../../etc/passwd)", "%"});
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().waiting_for_xon_to_punch; }));
  // The PC side notes the refusal with the name exactly as punched, while the control only gets
  // the not-found program.
  EXPECT_TRUE(rig.note_starts("Get refused: \"../../etc/passwd\""));
}

TEST(AutoServeGet, NotFoundProgramIsSentEvenWhenItCannotBeWritten) {
  ServingRig rig;
  // A data folder that does not exist means notfound.nc cannot be written.
  rig.program.data_folder = rig.dir("no-such-folder") + "/";
  rig.start_serving();
  punch(*rig.machine, {"%", "(G* NOPE)", "%"});
  ASSERT_TRUE(rig.take_served_file());
  EXPECT_EQ(shown(rig.machine->got), shown(rig.wire({"%", "O0099", "(NOPE.NC)", "(FILE NOT FOUND)", "M30", "%"})));
}

// ---------------------------------------------------------------- Save, AutoSave, Log

const QStringList kPart = {"%", "O2000", "N10 G00 X0", "N20 M30", "%"};

TEST(AutoServeSave, SavesTheNextProgramWithBackupAndLogAndWaitsAgain) {
  ServingRig rig;
  rig.start_serving();
  punch(*rig.machine, {"%", "(S* NEW)", "%"});
  // auto_receive_flag marks that the next program from the control is the announced one, to be
  // saved.
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().auto_receive_flag; }));
  // A short run lets the status line update before it is checked.
  rig.run(50);
  EXPECT_EQ(rig.engine->status_text(), "Waiting to Receive File NEW.NC");
  punch(*rig.machine, kPart);
  const QString saved = rig.dir("save") + "/NEW.NC";
  // Waits for both the saved file and the return to waiting, so the backup and the log checked
  // below are complete.
  ASSERT_TRUE(rig.run_until([&] { return QFileInfo::exists(saved) && rig.waiting_for_command(); }));
  EXPECT_EQ(read_file(saved), crlf_lines(kPart));
  // Each save also gets a numbered copy in the backup folder, starting at -01.
  EXPECT_EQ(read_file(rig.dir("backup") + "/NEW-01.NC"), crlf_lines(kPart));
  const QByteArray log = read_file(rig.dir("data") + "/log.nc");
  // A new log opens with %, the Log command and its title. The entry gives the saved path in
  // capitals followed by a space.
  EXPECT_TRUE(log.startsWith("%\r\n(L* )\r\n(SAVED FILES LOG)\r\n(" + saved.toUpper().toLatin1() + " "));
  // The size is the byte count of the CRLF text, and the log closes with %.
  EXPECT_TRUE(log.contains(QByteArray::number(crlf_lines(kPart).size()) + "CHARS)\r\n%\r\n"));
  EXPECT_FALSE(rig.rec().auto_receive_flag);

  // A second save gets the next numbered copy; the log then is sent back.
  punch(*rig.machine, {"%", "(S* NEW)", "%"});
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().auto_receive_flag; }));
  punch(*rig.machine, kPart);
  // A second save under the same name takes backup number 02.
  ASSERT_TRUE(rig.run_until([&] { return QFileInfo::exists(rig.dir("backup") + "/NEW-02.NC") && rig.waiting_for_command(); }));
  // The Log command serves log.nc itself, which now holds both entries.
  punch(*rig.machine, {"%", "(L*)", "%"});
  ASSERT_TRUE(rig.take_served_file());
  const QByteArray sent_log = read_file(rig.dir("data") + "/log.nc");
  // Each entry ends in CHARS), so two saves give two.
  EXPECT_EQ(sent_log.count("CHARS)"), 2);
  EXPECT_EQ(shown(rig.machine->got), shown(sent_log));
}

// The line end after the closing "%" closes that line, whether it comes in the same read
// as the "%" (as on a real port) or in a later one: the saved program is the same, and the
// next reception does not begin with an empty line.
TEST(AutoServeSave, TheSavedProgramDoesNotDependOnHowTheBytesAreRead) {
  // true hands over all bytes in one call; false hands over one byte per call, 1 ms apart, so the
  // closing % and its line end arrive in separate reads.
  for (const bool one_read : {true, false}) {
    ServingRig rig;
    rig.start_serving();
    punch(*rig.machine, {"%", "(S* NEW)", "%"});
    ASSERT_TRUE(rig.run_until([&] { return rig.rec().auto_receive_flag; }));
    rig.run(50);
    const QByteArray bytes = crlf_lines(kPart);
    if (one_read) {
      // Bytes go to the engine directly, bypassing the virtual line, so the test decides how they
      // are split.
      rig.engine->on_rx_bytes(bytes);
    } else {
      for (const char c : bytes) {
        rig.engine->on_rx_bytes(QByteArray(1, c));
        rig.run(1);
      }
    }
    const QString saved = rig.dir("save") + "/NEW.NC";
    ASSERT_TRUE(rig.run_until([&] { return QFileInfo::exists(saved) && rig.waiting_for_command(); })) << one_read;
    // The extra 50 ms give a stray line end time to reach the editor.
    rig.run(50);
    EXPECT_EQ(shown(read_file(saved)), shown(crlf_lines(kPart))) << one_read;
    // An empty editor shows that the trailing line end did not start a new, empty line.
    EXPECT_EQ(rig.engine->buffer().editor_line_count(), 0) << one_read;
  }
}

TEST(AutoServeSave, ACommandInsideTheAnnouncedProgramWinsAndNothingIsSaved) {
  ServingRig rig;
  write_file(rig.dir("read") + "/OLD.NC", "G01 OLD\r\n");
  rig.start_serving();
  punch(*rig.machine, {"%", "(S* NEW)", "%"});
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().auto_receive_flag; }));
  // The announced program itself carries a Get, which is served instead of the program being saved
  // as NEW.
  punch(*rig.machine, {"%", "O2000", "(G* OLD)", "M30", "%"});
  ASSERT_TRUE(rig.take_served_file());
  // Only OLD.NC reaches the control.
  EXPECT_EQ(shown(rig.machine->got), shown(rig.wire({"G01 OLD"})));
  EXPECT_FALSE(QFileInfo::exists(rig.dir("save") + "/NEW.NC"));
}

TEST(AutoServeSave, ResetCommandDuringTheProgramSavesNothing) {
  ServingRig rig;
  rig.start_serving();
  punch(*rig.machine, {"%", "(S* NEW)", "%"});
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().auto_receive_flag; }));
  // The operator gives up at the control halfway through the program.
  punch(*rig.machine, {"%", "O2000", "N10 G00 X0", "(X*)"});
  // Two seconds give the channel time to act on the reset.
  rig.run(2000);
  EXPECT_FALSE(QFileInfo::exists(rig.dir("save") + "/NEW.NC"));
  EXPECT_FALSE(rig.rec().auto_receive_flag);
  EXPECT_TRUE(rig.waiting_for_command());
  // The partial program is discarded from the editor.
  EXPECT_EQ(rig.engine->buffer().editor_line_count(), 0);
  // The next program is a command again, not the announced program.
  write_file(rig.dir("read") + "/ABC.NC", "G01\r\n");
  punch(*rig.machine, {"%", "(G* ABC)", "%"});
  ASSERT_TRUE(rig.take_served_file());
  EXPECT_EQ(shown(rig.machine->got), shown(rig.wire({"G01"})));
  EXPECT_FALSE(QFileInfo::exists(rig.dir("save") + "/NEW.NC"));
  // log.nc never came into being, so no save was logged.
  EXPECT_FALSE(QFileInfo::exists(rig.dir("data") + "/log.nc"));
}

TEST(AutoServeSave, MissingSaveFolderSavesNothingAndSaysWhy) {
  ServingRig rig;
  rig.start_serving();
  // The folder part nodir does not exist inside the save folder.
  punch(*rig.machine, {"%", "(S* nodir/NEW)", "%"});
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().auto_receive_flag; }));
  punch(*rig.machine, kPart);
  ASSERT_TRUE(rig.run_until([&] { return rig.engine->status_text() == "Save Path Does Not Exist"; }));
  // The channel keeps listening after this failure, and no log entry is written.
  EXPECT_TRUE(rig.engine->receive_active());
  EXPECT_FALSE(QFileInfo::exists(rig.dir("data") + "/log.nc"));
}

// A save that fails keeps the received program: with nobody to ask it is saved under a new
// name in the save folder before the channel listens again, and the file it was to replace
// stays as it was.
TEST(AutoServeSave, AFailedSaveKeepsTheProgramUnderANewName) {
  // The machine name becomes the start of the name the kept copy gets.
  ServingRig rig([](MachineSettingsRecord& r) { r.global_machinename = QStringLiteral("Lathe"); });
  const QString target = rig.dir("save") + "/NEW.NC";
  ASSERT_TRUE(write_file(target, "OLD\r\n"));
  // Marked read-only: the save refuses to replace it.
  ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  rig.start_serving();
  punch(*rig.machine, {"%", "(S* NEW)", "%"});
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().auto_receive_flag; }));
  punch(*rig.machine, kPart);
  // A note starting with the target path marks the failed save.
  ASSERT_TRUE(rig.run_until([&] { return rig.note_starts("Save: " + target); }));
  // Listening again shows the program was already kept and the editor cleared.
  ASSERT_TRUE(rig.run_until([&] { return rig.engine->receive_active(); }));
  EXPECT_EQ(read_file(target), "OLD\r\n");
  // Exactly one copy named after the machine must exist, holding the program as received.
  const QStringList kept = QDir(rig.dir("save")).entryList({"Lathe-*.NC"}, QDir::Files);
  ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
  EXPECT_EQ(read_file(rig.dir("save") + "/" + kept.first()), crlf_lines(kPart));
  // The status line ends with the reason the file system reported.
  EXPECT_EQ(rig.engine->status_text(), "Save: " + target + ": Permission denied");
  EXPECT_EQ(rig.engine->buffer().editor_line_count(), 0);
  EXPECT_FALSE(QFileInfo::exists(rig.dir("data") + "/log.nc"));
}

// When the program cannot be kept under a new name either, the channel does not listen: the
// program stays in the editor, not saved, and the status line says why.
TEST(AutoServeSave, AProgramThatCannotBeKeptStaysInTheEditor) {
  ServingRig rig;
  // A save folder that does not exist makes both the save and the kept copy under a new name fail.
  rig.rec().DefaultSaveDirectory = rig.dir("gone") + "/";
  rig.start_serving();
  punch(*rig.machine, {"%", "(S* NEW)", "%"});
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().auto_receive_flag; }));
  punch(*rig.machine, kPart);
  // Waits until the channel stops receiving; the next 100 ms confirm it does not resume.
  ASSERT_TRUE(rig.run_until([&] { return !rig.engine->receive_active(); }));
  rig.run(100);
  EXPECT_FALSE(rig.engine->receive_active());
  EXPECT_EQ(rig.engine->status_text(), "Save Path Does Not Exist");
  // The editor still holds the program, marked modified, and the buttons are back for the
  // operator.
  EXPECT_EQ(rig.engine->buffer().lines(), kPart);
  EXPECT_TRUE(rig.engine->buffer().is_memo_modified());
  EXPECT_TRUE(rig.engine->buttons_are_enabled());
}

struct RefusedSave {
  const char* name;
  QStringList command;  // empty: none before the program
  QStringList program;
  // The name as punched, which the refusal message quotes.
  QString shown_name;
};

class AutoServeRefusedSave : public ::testing::TestWithParam<RefusedSave> {};

TEST_P(AutoServeRefusedSave, NamesOutsideTheSaveFolderAreNotSaved) {
  const RefusedSave& c = GetParam();
  ServingRig rig;
  rig.start_serving();
  // Save cases punch the command first and wait for the announced program; the AutoSave case
  // carries its command inside the program.
  if (!c.command.isEmpty()) {
    punch(*rig.machine, c.command);
    ASSERT_TRUE(rig.run_until([&] { return rig.rec().auto_receive_flag; }));
  }
  punch(*rig.machine, c.program);
  // Allows up to 10 seconds for the refusal to reach the status line.
  ASSERT_TRUE(rig.run_until([&] { return rig.engine->status_text().startsWith("Save refused"); }, 10000));
  EXPECT_EQ(rig.engine->status_text(), "Save refused: \"" + c.shown_name + "\" is outside the save folder");
  // The channel keeps listening after a refused save.
  EXPECT_TRUE(rig.engine->receive_active());
  rig.run(100);
  // Every file under the rig's temporary root is checked for an EVIL name, and /tmp/EVIL.NC covers
  // the absolute name.
  QDirIterator it(rig.tmp.path(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) EXPECT_FALSE(it.next().contains("EVIL")) << it.filePath().toStdString();
  EXPECT_FALSE(QFileInfo::exists("/tmp/EVIL.NC"));
  EXPECT_FALSE(QFileInfo::exists(rig.dir("data") + "/log.nc"));
  // The channel serves the next command.
  punch(*rig.machine, {"%", "(S* GOOD)", "%"});
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().auto_receive_flag; }));
  punch(*rig.machine, kPart);
  EXPECT_TRUE(rig.run_until([&] { return QFileInfo::exists(rig.dir("save") + "/GOOD.NC"); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoServeRefusedSave,
    ::testing::Values(RefusedSave{"Save", {"%", "(S* ../EVIL)", "%"}, kPart, "../EVIL"},
                      RefusedSave{"SaveAbsolute", {"%", "(S* /tmp/EVIL)", "%"}, kPart, "/tmp/EVIL"},
                      RefusedSave{"AutoSave", {}, {"%", "(A* ../EVIL)", "G01", "%"}, "../EVIL"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AutoServeAutoSave, ProgramNumberNamesTheFile) {
  // With "O" as AutoSaveCommand, the program number in the program's first lines names the file,
  // with no command needed.
  ServingRig rig([](MachineSettingsRecord& r) { r.AutoSaveCommand = "O"; });
  rig.start_serving();
  const QStringList prog = {"%", "O0012 (SHAFT)", "G01 X1", "M30", "%"};
  punch(*rig.machine, prog);
  // O0012 gives 0012.NC in the save folder; the comment on that line plays no part in the name.
  const QString saved = rig.dir("save") + "/0012.NC";
  ASSERT_TRUE(rig.run_until([&] { return QFileInfo::exists(saved) && rig.waiting_for_command(); }));
  EXPECT_EQ(read_file(saved), crlf_lines(prog));
  EXPECT_TRUE(read_file(rig.dir("data") + "/log.nc").contains(saved.toUpper().toLatin1()));
}

TEST(AutoServeAutoSave, ProgramNumberOnTheEleventhLineNamesNothing) {
  ServingRig rig([](MachineSettingsRecord& r) { r.AutoSaveCommand = "O"; });
  rig.start_serving();
  // The % and nine filler lines fill the first ten lines, so O0012 is the eleventh and is not
  // searched.
  punch(*rig.machine, QStringList{"%"} + filler(9) + QStringList{"O0012", "M30", "%"});
  // After three seconds, the save folder must still be empty.
  rig.run(3000);
  EXPECT_TRUE(QDir(rig.dir("save")).isEmpty());
}

TEST(AutoServeAutoSave, CommandLineNamesTheFileWithPrefix) {
  // The prefix is put before the name the (A* command gives.
  ServingRig rig([](MachineSettingsRecord& r) { r.AutoSavePrefix = "M1-"; });
  rig.start_serving();
  punch(*rig.machine, {"%", "(A* BRACKET-2)", "G01", "%"});
  const QString saved = rig.dir("save") + "/M1-BRACKET-2.NC";
  EXPECT_TRUE(rig.run_until([&] { return QFileInfo::exists(saved) && rig.waiting_for_command(); }));
}

TEST(AutoServeReset, ClearAndTheResetCommandReturnToWaiting) {
  ServingRig rig;
  write_file(rig.dir("read") + "/ABC.NC", crlf_lines({"G01"}));
  rig.start_serving();
  punch(*rig.machine, {"%", "(G* ABC)", "%"});
  // Clear is pressed while the channel holds the file for XON.
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().waiting_for_xon_to_punch; }));
  rig.engine->clear_button_click();
  EXPECT_TRUE(rig.waiting_for_command()) << rig.obs.notes.join("|").toStdString();
  EXPECT_FALSE(rig.rec().punching);
  // An XON after Clear must release nothing.
  rig.machine->send("\x11");
  rig.run(500);
  EXPECT_TRUE(rig.machine->got.isEmpty());

  // A program is begun without its closing %, then Reset is punched on its own.
  punch(*rig.machine, {"%", "G01"});
  punch(*rig.machine, {"(X*)"});
  rig.run(500);
  EXPECT_TRUE(rig.waiting_for_command()) << rig.obs.notes.join("|").toStdString() << rig.engine->buffer().lines().join("|").toStdString();
  // The unfinished program is gone from the editor.
  EXPECT_EQ(rig.engine->buffer().editor_line_count(), 0);
}

}  // namespace
}  // namespace lathmere::test
