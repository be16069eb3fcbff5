// The example scripts of examples/scripts, each on the machine it is written for.
#include "script_rig.h"

#include "editor/program_buffer.h"

#include <QDate>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// Runs the scripts in examples/scripts on a ScriptRig. send_with loads a send-line script, sends a
// program and returns the bytes the machine side got. receive_with starts a reception, feeds bytes
// from the machine side and returns the editor's lines. Tests compare the result with wire() bytes
// or with expected lines, and in both helpers no message may have been asked of the operator.
QString example(const char* name) { return QStringLiteral(LATHMERE_EXAMPLE_SCRIPTS "/") + name; }

QByteArray send_with(const char* script, const QStringList& program, bool strip_blank = false) {
  MachineSettingsRecord r = sending_record();
  r.SendLineScript = example(script);
  // StripBlankLines is set here so a test can send with it on, not just the default false.
  r.StripBlankLines = strip_blank;
  ScriptRig rig(r);
  rig.program_lines(program);
  rig.engine->send_button();
  EXPECT_TRUE(sent(rig));
  // Any message asked of the operator fails the test and is printed.
  EXPECT_TRUE(rig.asked.messages.isEmpty()) << rig.asked.messages.join('\n').toStdString();
  return rig.machine->got;
}

QStringList receive_with(ScriptRig& rig, const QByteArray& data) {
  rig.engine->receive_button();
  rig.machine->send(data);
  EXPECT_TRUE(rig.run_until([&] { return rig.has_note("Finished Receiving"); }));
  EXPECT_TRUE(rig.asked.messages.isEmpty()) << rig.asked.messages.join('\n').toStdString();
  return rig.engine->buffer().lines();
}

TEST(Examples, StripToolChangeComments) {
  const QStringList program = {"O1000 (BRACKET)", "N10 G00 X0 Y0 (START)", "N20 T05 M06 (10MM END MILL)",
                               "(TOOL 5 - 10MM END MILL)", "N30 G01 Z-5. (CUT)", "N40 T6 M6", "N50 M30"};
  // The lines with a tool change (T05 M06) lose their comment, and the whole-line tool comment is
  // dropped; other comments such as (START) and (CUT) stay.
  EXPECT_EQ(send_with("strip_toolchange_comments.lua", program),
            wire({"O1000 (BRACKET)", "N10 G00 X0 Y0 (START)", "N20 T05 M06"}) +
                wire({"N30 G01 Z-5. (CUT)", "N40 T6 M6", "N50 M30"}));
}

TEST(Examples, OffsetZ) {
  // Worked: each Z gains 0.25, so Z5. becomes Z5.25 and Z-5. becomes Z-4.75; the comment and the
  // X/Y line stay as they were.
  EXPECT_EQ(send_with("offset_z.lua", {"G00 Z5.", "G01 Z-5. F200 (Z-5 DEEP)", "X10. Y2."}),
            wire({"G00 Z5.25", "G01 Z-4.75 F200 (Z-5 DEEP)", "X10. Y2."}));
}

TEST(Examples, LogProgramNumbersWritesARowPerProgram) {
  MachineSettingsRecord r = default_record();
  r.ReceiveLineScript = example("log_program_numbers.lua");
  ScriptRig rig(r);
  // The save folder moves into the rig's temp folder, which is where received.csv is read from.
  rig.rec().DefaultSaveDirectory = rig.dir.path() + "/";
  EXPECT_EQ(receive_with(rig, "%\nO1234 (SHAFT)\nG01 X1\nM30\n%\n\x14"),
            (QStringList{"%", "O1234 (SHAFT)", "G01 X1", "M30", "%"}));
  rig.engine->receive_button();
  // Clearing the notes makes the next wait find the second "Finished Receiving", not the first.
  rig.obs.notes.clear();
  receive_with(rig, ":0077\nM30\n\x14");
  const QList<QByteArray> rows = rig.read("received.csv").split('\n');
  // There are 3 pieces because the file ends with a newline, which leaves an empty last piece
  // after the split.
  ASSERT_EQ(rows.size(), 3) << rig.read("received.csv").toStdString();
  const QByteArray today = QDate::currentDate().toString(Qt::ISODate).toLatin1();
  EXPECT_TRUE(rows[0].startsWith(today)) << rows[0].toStdString();
  EXPECT_TRUE(rows[0].endsWith(",Mill,O1234,5\r")) << rows[0].toStdString();
  // The first row counts 5 lines for O1234; the second program, which starts ":0077", is logged as
  // O0077 with 2 lines. Rows end in CR, so they are CRLF.
  EXPECT_TRUE(rows[1].endsWith(",Mill,O0077,2\r")) << rows[1].toStdString();
}

TEST(Examples, RenumberOnReceive) {
  MachineSettingsRecord r = default_record();
  r.ReceiveLineScript = example("renumber_on_receive.lua");
  ScriptRig rig(r);
  // The N words are renumbered from 10 in steps of 10, and the line without an N word stays as it
  // is.
  EXPECT_EQ(receive_with(rig, "O1\nN1 G00 X0\nG01 X10.\nN5 M30\n\x14"),
            (QStringList{"O1", "N10 G00 X0", "G01 X10.", "N20 M30"}));
  // The numbering starts again with the next reception.
  rig.obs.notes.clear();
  EXPECT_EQ(receive_with(rig, "N7 M30\n\x14"), QStringList{"N10 M30"});
}

}  // namespace
}  // namespace lathmere::test
