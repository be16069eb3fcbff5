// The receive engine on the virtual line: decoding, control characters, end rules and
// their precedence, naming, the idle timer, saving with numbered copies.
#include "engine_rig.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace lathmere::test {
namespace {

// Editor contents as a list of lines, the form the assertions compare against.
QStringList editor(Rig& rig) { return rig.engine->buffer().lines(); }

// Reception counts as over once has_note finds the "Finished Receiving" note.
bool finished(Rig& rig) { return rig.has_note("Finished Receiving"); }

// One end-rule case: a label, a settings edit, the raw bytes the machine sends and the editor
// lines expected at the end.
struct EndCase {
  const char* name;
  void (*configure)(MachineSettingsRecord&);
  QByteArray data;
  QStringList lines;  // the editor when the reception has ended
};

// Prints only the case name, so gtest labels show it.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndRules : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndRules, EndTheProgramWhereTheRuleSays) {
  const EndCase& c = GetParam();
  MachineSettingsRecord r = default_record();
  // DC4 ending is turned off first and comes back only where a case sets it, so it cannot end a
  // case before the rule under test.
  r.EndChar20 = false;
  c.configure(r);
  Rig rig(r);
  rig.engine->receive_button();
  // Receive with no data yet posts "Waiting For Data".
  EXPECT_EQ(rig.obs.notes.last(), "Waiting For Data");
  rig.machine->send(c.data);
  // Waits up to 20000 rig time units for the finish note. The assertion stops the case if no rule
  // fired.
  ASSERT_TRUE(rig.run_until([&] { return finished(rig); }, 20000));
  // Bytes after the end are dropped until the next Receive.
  rig.machine->send("LATE\n");
  rig.run(1000);
  EXPECT_EQ(editor(rig), c.lines);
  EXPECT_TRUE(rig.obs.buttons);
  // Received text marks the buffer modified, so it is not treated as saved.
  EXPECT_TRUE(rig.engine->buffer().is_memo_modified());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndRules,
    ::testing::Values(
        EndCase{"SecondPercent", [](MachineSettingsRecord& r) { r.EndSecondPercent = true; },
                "%\r\nO1000\r\nG01 X1\r\n%\r\nAFTER\r\n", {"%", "O1000", "G01 X1", "%"}},
        EndCase{"EndOnString", [](MachineSettingsRecord& r) {
                  // The line holding "M30" is kept, and the following "N110" is dropped.
                  r.EndOnString = true;
                  r.EndofReceiveString = "M30";
                }, "O1\nN100 M30\nN110\n", {"O1", "N100 M30"}},
        EndCase{"Etx", [](MachineSettingsRecord& r) { r.EndChar34 = true; }, "O1\nG01\x03X5\n", {"O1", "G01"}},
        EndCase{"Eot", [](MachineSettingsRecord& r) { r.EndChar34 = true; }, "O1\nG01\n\x04X5\n", {"O1", "G01"}},
        EndCase{"Dc4", [](MachineSettingsRecord& r) { r.EndChar20 = true; }, "O1\nG02\x14", {"O1", "G02"}},
        // The first rule met in the data ends it: ETX comes before the second "%".
        EndCase{"EtxBeforePercent", [](MachineSettingsRecord& r) {
                  r.EndChar34 = true;
                  r.EndSecondPercent = true;
                }, "%\nA\x03\n%\n", {"%", "A"}},
        EndCase{"StringBeforeDc4", [](MachineSettingsRecord& r) {
                  // The "M02" line comes before the DC4, so the string rule ends reception and "B"
                  // is dropped.
                  r.EndChar20 = true;
                  r.EndOnString = true;
                  r.EndofReceiveString = "M02";
                }, "A\nM02\nB\n\x14", {"A", "M02"}},
        EndCase{"EmptyStringNeverMatches", [](MachineSettingsRecord& r) {
                  // No end string is set. The string rule must match nothing, so DC4 ends this
                  // case with both lines kept.
                  r.EndOnString = true;
                  r.EndChar20 = true;
                }, "A\nB\n\x14", {"A", "B"}}),
    [](const auto& p) { return std::string(p.param.name); });

// However the bytes are split into reads, nothing after the end reaches the editor.
TEST(Receive, TextAfterTheEndInTheSameReadIsDropped) {
  MachineSettingsRecord r = default_record();
  r.EndOnString = true;
  r.EndofReceiveString = "M30";
  Rig rig(r);
  rig.engine->receive_button();
  // Everything arrives in one call, so the end must be found inside a single read: "%" and "N110"
  // follow the end line in the same chunk.
  rig.engine->on_rx_bytes("O1\nN100 M30\n%\nN110\n");
  rig.run(10);
  EXPECT_EQ(editor(rig), (QStringList{"O1", "N100 M30"}));
  EXPECT_TRUE(finished(rig));
}

TEST(Receive, CrLfAndLfGiveTheSameLinesAndCrAloneEndsNothing) {
  MachineSettingsRecord r = default_record();
  Rig rig(r);
  rig.engine->receive_button();
  // "C\rD" yields "CD": a lone CR is dropped rather than breaking the line.
  rig.machine->send("A\r\nB\nC\rD\n\x14");
  ASSERT_TRUE(rig.run_until([&] { return finished(rig); }));
  EXPECT_EQ(editor(rig), (QStringList{"A", "B", "CD"}));
}

TEST(Receive, ControlCharactersAreActedOnOrDropped) {
  MachineSettingsRecord r = default_record();
  Rig rig(r);
  rig.engine->receive_button();
  // The length 9 is given because the data holds a NUL, which would end a C string early. NUL and
  // ESC are expected to vanish, 0x01 is kept in the line, and the trailing 0x12 neither adds text
  // nor ends reception.
  rig.machine->send(QByteArray("A\0B\x1b" "C\x01\n\x12", 9));
  rig.run(200);
  EXPECT_EQ(editor(rig), (QStringList{QString("ABC") + QChar(1)}));
  EXPECT_EQ(rig.obs.notes.last(), "Receiving Data");
}

TEST(Receive, IsoDropsParityAndCodeOf0x8D) {
  MachineSettingsRecord r = default_record();
  r.punch_format = 3;
  Rig rig(r);
  rig.engine->receive_button();
  // Per the expectation: 0xB0 arrives as "0", 0x8D is removed, 0x80 is kept as U+0080 and 0x31 is
  // "1". LF closes the line and DC4 ends reception.
  rig.machine->send("\xB0\x8D\x80\x31\x0A\x14");
  ASSERT_TRUE(rig.run_until([&] { return finished(rig); }));
  EXPECT_EQ(editor(rig), (QStringList{QString("0") + QChar(0x80) + "1"}));
}

TEST(Receive, AutoSaveCommandIsSeenInTheFirstNineLinesOnly) {
  for (int at : {9, 10}) {
    Rig rig;
    // The handler takes the text between "(A*" and the closing character, so "(A*PART9)" gives
    // "PART9".
    rig.serve_handler().on_auto_save_name = [](const QString& l) { return l.mid(l.indexOf("(A*") + 3).chopped(1); };
    rig.engine->receive_button();
    QByteArray data;
    // Twelve lines, all "G01" except line number at, which carries the auto-save command.
    for (int i = 1; i <= 12; ++i) data += (i == at ? QByteArray("(A*PART") + QByteArray::number(i) + ")" : "G01") + "\n";
    rig.machine->send(data);
    rig.run(500);
    if (at == 9) {
      EXPECT_EQ(rig.rec().global_filename, "PART9");
    } else {
      EXPECT_TRUE(rig.rec().global_filename.isEmpty());
    }
  }
}

TEST(Receive, StripBlankLinesTrimsAndDrops) {
  MachineSettingsRecord r = default_record();
  r.StripBlankLines = true;
  Rig rig(r);
  rig.engine->receive_button();
  // A line of spaces is dropped, and " G01 X1 " is trimmed at both ends.
  rig.machine->send("   \n G01 X1 \n\x14");
  ASSERT_TRUE(rig.run_until([&] { return finished(rig); }));
  EXPECT_EQ(editor(rig), (QStringList{"G01 X1"}));
}

TEST(Receive, ScriptedTripleSlashLinesStayOut) {
  MachineSettingsRecord r = default_record();
  r.ReceiveLineScript = "filter.lua";
  Rig rig(r);
  // Loading always succeeds. The runner edits global_basic_line in place, which is how the
  // script's result reaches the engine.
  rig.scripts().on_load = [](int, const QString&) { return true; };
  rig.scripts().on_run = [&](int slot) {
    ASSERT_EQ(slot, 1);
    QString& l = rig.rec().global_basic_line;
    // A "///" prefix marks the line to be left out, so N2 never reaches the editor.
    if (l.startsWith("N2")) l = "///" + l;
  };
  rig.engine->receive_button();
  rig.machine->send("N1\nN2\nN3\n\x14");
  ASSERT_TRUE(rig.run_until([&] { return finished(rig); }));
  EXPECT_EQ(editor(rig), (QStringList{"N1", "N3"}));
}

TEST(Receive, IdleTimerEndsAfterTheLastLine) {
  MachineSettingsRecord r = default_record();
  r.AfterReceiveTimer = true;
  r.AutoReceiveSeconds = 5;
  r.EndChar20 = false;
  Rig rig(r);
  rig.engine->receive_button();
  // 7000 units with no data and no finish show that the 5-second count starts only with the first
  // line.
  rig.run(7000);  // nothing counted before the first line
  EXPECT_FALSE(finished(rig));
  rig.machine->send("A\nB\nC\n");
  rig.run(50);
  // Time taken after the last line. The finish must come 5000 units later, within 50 either way.
  const std::int64_t last_line = rig.clock.now_ms();
  ASSERT_TRUE(rig.run_until([&] { return finished(rig); }, 20000));
  EXPECT_GE(rig.clock.now_ms() - last_line, 4950);
  EXPECT_LE(rig.clock.now_ms() - last_line, 5050);
  // The channel keeps listening after an idle end.
  rig.machine->send("D\n");
  rig.run(100);
  EXPECT_EQ(editor(rig), (QStringList{"A", "B", "C", "D"}));
}

TEST(Receive, IdleTimerOfZeroSecondsNeverFires) {
  MachineSettingsRecord r = default_record();
  r.AfterReceiveTimer = true;
  // Zero seconds: a full 60000 units pass without a finish.
  r.AutoReceiveSeconds = 0;
  r.EndChar20 = false;
  Rig rig(r);
  rig.engine->receive_button();
  rig.machine->send("A\n");
  rig.run(60000);
  EXPECT_FALSE(finished(rig));
}

TEST(Receive, LinesWhileSendingAreDiscardedButXoffStillPaces) {
  MachineSettingsRecord r = sending_record();
  Rig rig(r);
  QStringList prog;
  for (int i = 0; i < 50; ++i) prog << QStringLiteral("N%1 G01 X%2").arg(i).arg(i);
  rig.program_lines(prog);
  rig.engine->send_button();
  // Waits until more than 50 bytes have gone out, so the reply arrives in the middle of the send.
  ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() > 50; }));
  // "JUNK" arrives while sending and must stay out of the editor, which keeps the program. The
  // XOFF still pauses output (xon goes false), and the XON resumes it.
  rig.machine->send("JUNK\n\x13");
  ASSERT_TRUE(rig.run_until([&] { return !rig.rec().xon; }));
  rig.machine->send("\x11");
  ASSERT_TRUE(rig.run_until([&] { return rig.has_note("Finished Sending"); }));
  rig.run(500);
  EXPECT_EQ(editor(rig), prog);
}

TEST(Receive, OverlongLineIsCutAndSaid) {
  Rig rig;
  rig.engine->receive_button();
  // 5000 bytes past the cap with no newline: the line is cut to kMaxLineLength, the rest is
  // dropped, and a note containing "longer than" is posted.
  rig.engine->on_rx_bytes(QByteArray(ChannelEngine::kMaxLineLength + 5000, 'X'));
  rig.engine->on_rx_bytes("\nG01\n");
  ASSERT_EQ(editor(rig).size(), 2);
  EXPECT_EQ(editor(rig).at(0).size(), ChannelEngine::kMaxLineLength);
  EXPECT_EQ(editor(rig).at(1), "G01");
  EXPECT_TRUE(rig.obs.notes.join('\n').contains("longer than"));
}

TEST(Receive, LargeReadIsBracketedByXoffAndXon) {
  Rig rig;
  rig.engine->receive_button();
  QByteArray big;
  // 600 lines of 10 bytes give 6000 bytes in one read. The only bytes sent back should be one XOFF
  // and then one XON around it.
  for (int i = 0; i < 600; ++i) big += "N1234 G01\n";
  rig.engine->on_rx_bytes(big);
  rig.run(100);
  EXPECT_EQ(rig.machine->got, QByteArray("\x13\x11"));
  EXPECT_EQ(editor(rig).size(), 600);
}

TEST(Receive, ClearWhileReceivingStopsAndEmpties) {
  Rig rig;
  rig.engine->receive_button();
  // "PART" has no newline, so it remains a partial line, held in global_string1 as checked below.
  rig.machine->send("A\nB\nPART");
  rig.run(100);
  // Clear during reception must empty the editor and the partial line, re-enable the buttons and
  // report the port ready.
  rig.engine->clear_button_click();
  EXPECT_TRUE(editor(rig).isEmpty());
  EXPECT_TRUE(rig.rec().global_string1.isEmpty());
  EXPECT_TRUE(rig.obs.buttons);
  EXPECT_EQ(rig.obs.notes.last(), "COM1 Ready");
}

TEST(Receive, PortLostKeepsWhatArrived) {
  Rig rig;
  rig.engine->receive_button();
  rig.machine->send("A\nB\nPART");
  rig.run(100);
  // Losing the port keeps the partial "PART" as a last line, re-enables the buttons, reports "Not
  // Connected" and leaves the text modified.
  rig.line.a().unplug();
  rig.run(100);
  EXPECT_EQ(editor(rig), (QStringList{"A", "B", "PART"}));
  EXPECT_TRUE(rig.obs.buttons);
  EXPECT_TRUE(rig.obs.notes.last().contains("Not Connected"));
  EXPECT_TRUE(rig.engine->buffer().is_memo_modified());
}

// ---------------------------------------------------------------- saving

TEST(Save, NumberedCopyFollowsTheHighestExisting) {
  QTemporaryDir dir;
  const QString save = dir.filePath("save");
  const QString backup = dir.filePath("backup");
  QDir().mkpath(save);
  QDir().mkpath(backup);
  // The highest copy of PART1 is 07. The new copy must be 08, so neither the non-numeric "XX" nor
  // PART2-09 may raise the number.
  for (const char* n : {"PART1-01.NC", "PART1-07.NC", "part1-03.nc", "PART1-XX.NC", "PART2-09.NC"}) {
    QFile f(backup + "/" + n);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  MachineSettingsRecord r = default_record();
  r.DefaultSaveDirectory = save + "/";
  r.backup_directory = backup;
  Rig rig(r);
  rig.program_lines({"%", "O1", "%"});
  // The save writes the file into the save folder and a numbered copy into the backup folder, with
  // lines ending in CRLF.
  ASSERT_EQ(rig.engine->auto_save_file("PART1.NC"), SaveOutcome::Saved);
  EXPECT_TRUE(QFile::exists(save + "/PART1.NC"));
  QFile copy(backup + "/PART1-08.NC");
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("%\r\nO1\r\n%\r\n"));
  // The second save makes 09, counting the copy just written.
  ASSERT_EQ(rig.engine->auto_save_file("PART1.NC"), SaveOutcome::Saved);
  EXPECT_TRUE(QFile::exists(backup + "/PART1-09.NC"));
  EXPECT_EQ(rig.obs.notes.last(), "File Saved");
  EXPECT_FALSE(rig.engine->buffer().is_memo_modified());
}

// Names from a machine may hold characters that are wildcards to a folder listing; the
// numbered copy still follows the highest copy of that very name.
TEST(Save, NumberedCopyOfANameWithWildcardCharacters) {
  // Each base name holds a character that a folder listing pattern treats specially.
  for (const char* b : {"A[B", "A?B", "A*B", "A]B"}) {
    const QString base = QString::fromLatin1(b);
    SCOPED_TRACE(base.toStdString());
    QTemporaryDir dir;
    const QString save = dir.filePath("save");
    const QString backup = dir.filePath("backup");
    QDir().mkpath(save);
    QDir().mkpath(backup);
    // "AXB-09.NC" would match the wildcard reading of "A?B" / "A*B".
    for (const QString& n : {base + "-04.NC", base + "-02.NC", QString("AXB-09.NC")}) {
      QFile f(backup + "/" + n);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    MachineSettingsRecord r = default_record();
    r.DefaultSaveDirectory = save + "/";
    r.backup_directory = backup;
    Rig rig(r);
    rig.program_lines({"%", "O1", "%"});
    ASSERT_EQ(rig.engine->auto_save_file(base + ".NC"), SaveOutcome::Saved);
    EXPECT_TRUE(QFile::exists(backup + "/" + base + "-05.NC"));
    EXPECT_FALSE(QFile::exists(backup + "/" + base + "-10.NC"));
  }
}

// A saver whose jobs end when the test says: a disk slower than the channel's wait.
struct SlowDisk : FileSaver {
  // Each pending job with its completion callback, held until finish or fail is called.
  std::vector<std::pair<SaveJob, std::function<void(const SaveResult&)>>> jobs;
  // Returning nullopt leaves the save unfinished, so auto_save_file reports Pending. The int
  // argument is not used.
  std::optional<SaveResult> save(SaveJob job, int, std::function<void(const SaveResult&)> late) override {
    jobs.push_back({std::move(job), std::move(late)});
    return std::nullopt;
  }
  // finish performs the real write and passes its result to the callback; fail passes a result
  // holding only an error text.
  void finish(std::size_t i) { jobs[i].second(perform_save(jobs[i].first)); }
  void fail(std::size_t i, const QString& why) { jobs[i].second(SaveResult{why, {}, {}, {}, 0}); }
};

// A channel saving into a temporary folder through a slow disk.
struct SlowSave {
  QTemporaryDir dir;
  SlowDisk disk;
  // dir is declared before rig, so its path exists when this lambda builds the settings.
  Rig rig{[this] {
    MachineSettingsRecord r = default_record();
    r.DefaultSaveDirectory = dir.path() + "/";
    return r;
  }()};
  // Installs the slow disk before any save is made.
  SlowSave() { rig.engine->set_file_saver(&disk); }
};

TEST(Save, ASlowDiskDoesNotHoldUpTheChannel) {
  SlowSave s;
  Rig& rig = s.rig;
  SlowDisk& disk = s.disk;
  rig.program_lines({"%", "O1", "%"});
  rig.engine->buffer().set_memo_modified(true);
  bool after = false;
  // The callback runs only after the disk reports success; Pending is returned at once.
  EXPECT_EQ(rig.engine->auto_save_file("P1.NC", [&] { after = true; }), SaveOutcome::Pending);
  // Until the disk answers the text is not counted as saved.
  EXPECT_TRUE(rig.engine->buffer().is_memo_modified());
  EXPECT_TRUE(rig.obs.notes.last().startsWith("Save: ")) << rig.obs.notes.last().toStdString();
  // The job holds the text as it stood when the save began.
  ASSERT_EQ(disk.jobs.size(), 1u);
  // The job carries the CRLF text taken when the save began.
  EXPECT_EQ(disk.jobs[0].first.data, QByteArray("%\r\nO1\r\n%\r\n"));
  disk.finish(0);
  EXPECT_TRUE(after);
  EXPECT_EQ(rig.obs.notes.last(), "File Saved");
  EXPECT_FALSE(rig.engine->buffer().is_memo_modified());
  QFile f(s.dir.filePath("P1.NC"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("%\r\nO1\r\n%\r\n"));
}

TEST(Save, ASlowSaveOfTextChangedSinceLeavesItMarked) {
  SlowSave s;
  Rig& rig = s.rig;
  SlowDisk& disk = s.disk;
  rig.program_lines({"O1"});
  rig.engine->buffer().set_memo_modified(true);
  ASSERT_EQ(rig.engine->auto_save_file("P1.NC"), SaveOutcome::Pending);
  // A line changed after the save began. The finished save covers the old text, so the modified
  // flag stays set.
  rig.engine->buffer().put_editor_line(2, "G01X1");
  disk.finish(0);
  EXPECT_EQ(rig.obs.notes.last(), "File Saved");
  EXPECT_TRUE(rig.engine->buffer().is_memo_modified());
}

TEST(Save, ASlowSaveThatFailsKeepsTheTextAndSaysWhy) {
  SlowSave s;
  Rig& rig = s.rig;
  SlowDisk& disk = s.disk;
  rig.program_lines({"O1"});
  rig.engine->buffer().set_memo_modified(true);
  bool after = false;
  ASSERT_EQ(rig.engine->auto_save_file("P1.NC", [&] { after = true; }), SaveOutcome::Pending);
  // A failure skips the callback, posts the reason after "Save: ", keeps the same text as
  // pending_note and leaves the editor untouched.
  disk.fail(0, "P1.NC: No space left on device");
  EXPECT_FALSE(after);
  EXPECT_EQ(rig.obs.notes.last(), "Save: P1.NC: No space left on device");
  EXPECT_EQ(rig.program.pending_note, "Save: P1.NC: No space left on device");
  EXPECT_TRUE(rig.engine->buffer().is_memo_modified());
  EXPECT_EQ(editor(rig), QStringList{"O1"});
}

TEST(Save, MissingFolderKeepsTheTextAndLeavesANote) {
  Rig rig;
  rig.program_lines({"O1", "G01"});
  rig.engine->buffer().set_memo_modified(true);
  // A missing folder fails at once. Text and modified flag are kept, and a pending note is set.
  EXPECT_EQ(rig.engine->auto_save_file("/nonexistent-folder-x/P.NC"), SaveOutcome::Failed);
  EXPECT_EQ(editor(rig), (QStringList{"O1", "G01"}));
  EXPECT_TRUE(rig.engine->buffer().is_memo_modified());
  EXPECT_EQ(rig.program.pending_note, "Save Path Does Not Exist");
  // The next Receive shows it.
  rig.engine->buffer().set_memo_modified(false);
  // The pending note is shown by the next Receive and then cleared.
  rig.engine->receive_button();
  EXPECT_EQ(rig.obs.notes.last(), "Save Path Does Not Exist");
  EXPECT_TRUE(rig.program.pending_note.isEmpty());
}

}  // namespace
}  // namespace lathmere::test
