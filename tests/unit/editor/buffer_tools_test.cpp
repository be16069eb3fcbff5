/*
 * Checks the editor tools that work on a ProgramBuffer: renumbering the whole program from machine
 * settings, and applying one selection operation to the selected lines or, without a selection, to
 * the caret line. Each test fills a buffer, clears its modified flag, runs one tool and then
 * checks the text, the selection or active line, and the modified flag, so both the text and the
 * editor state are covered.
 */
#include "editor/buffer_tools.h"
#include "editor/program_buffer.h"
#include "settings/machine_settings.h"

#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

using namespace lathmere;

namespace {

// Builds settings that number from `start` in steps of `step` with parenthesis comments; (10, 10)
// gives N10, N20, N30 in the first test.
MachineSettingsRecord renumber_settings(int start, int step) {
  MachineSettingsRecord m;
  m.RenumberStart = start;
  m.RenumberIncrement = step;
  m.StartCommentChar = u"("_qs;
  m.EndCommentChar = u")"_qs;
  m.IncludeComments = true;
  return m;
}

}  // namespace

TEST(RenumberEditor, NumbersTheBufferMarksLineOneAndSetsModified) {
  ProgramBuffer buffer;
  buffer.set_lines({u"%"_qs, u"G90 G54"_qs, u"N5 G00 X0 Y0 (APPROACH)"_qs, u"M30"_qs, u"%"_qs});
  buffer.set_memo_modified(false);
  MachineSettingsRecord m = renumber_settings(10, 10);
  // Set before the call so the test can see renumber_editor clear it.
  m.abort2 = true;
  std::vector<BufferChange> changes;
  buffer.set_listener([&](const BufferChange& c) { changes.push_back(c); });

  // The old N5 is replaced, blanks are dropped, and the two % lines get no number, so the three
  // code lines become N10, N20 and N30.
  RenumberResult r = renumber_editor(m, buffer);

  EXPECT_TRUE(r.changed);
  EXPECT_EQ(buffer.lines(),
            (QStringList{u"%"_qs, u"N10G90G54"_qs, u"N20G00X0Y0(APPROACH)"_qs, u"N30M30"_qs, u"%"_qs}));
  EXPECT_FALSE(m.abort2);
  EXPECT_EQ(buffer.active_line(), 1);
  EXPECT_TRUE(buffer.is_memo_modified());
  EXPECT_TRUE(m.memo_modified);
  // Only the lines that changed were rewritten.
  int rewritten = 0;
  for (const BufferChange& c : changes)
    if (c.kind == BufferChange::LineChanged) ++rewritten;
  // Three LineChanged notices for three rewritten lines; the % lines keep their text and send
  // none.
  EXPECT_EQ(rewritten, 3);
}

TEST(RenumberEditor, NothingToNumberLeavesTheTextUnmodified) {
  ProgramBuffer buffer;
  buffer.set_lines({u"%"_qs, u"O1000"_qs, u"%"_qs});
  buffer.set_memo_modified(false);
  MachineSettingsRecord m = renumber_settings(10, 10);
  // Only an O word between the % lines gives no change, so the modified flag stays false, yet the
  // active line is still 1.
  EXPECT_FALSE(renumber_editor(m, buffer).changed);
  EXPECT_FALSE(buffer.is_memo_modified());
  EXPECT_EQ(buffer.active_line(), 1);
}

TEST(SelectionOperations, WorkOnTheSelectedLinesOnly) {
  ProgramBuffer buffer;
  buffer.set_lines({u"G00 X1. Y2."_qs, u"G01 X3. Y4."_qs, u"G01 X5. Y6."_qs, u"M30"_qs});
  buffer.set_memo_modified(false);
  buffer.set_selection(2, 3);
  param_rec op;
  op.operation = kOpFront;
  op.address = u"/"_qs;
  SelectionResult r = apply_selection_operation(buffer, op);
  EXPECT_EQ(r.changed, 2);
  EXPECT_EQ(buffer.lines(), (QStringList{u"G00 X1. Y2."_qs, u"/G01 X3. Y4."_qs, u"/G01 X5. Y6."_qs, u"M30"_qs}));
  EXPECT_EQ(buffer.selection_start_line(), 2);
  EXPECT_EQ(buffer.selection_end_line(), 3);
  EXPECT_TRUE(buffer.is_memo_modified());
}

TEST(SelectionOperations, WithoutSelectionTheCaretLineIsUsed) {
  ProgramBuffer buffer;
  buffer.set_lines({u"G00 X1. Y2."_qs, u"G01 X3. Y4."_qs});
  buffer.set_selection(0, 0);
  buffer.set_cursor_line(2);
  param_rec op;
  op.operation = kOpRear;
  op.address = u" M08"_qs;
  apply_selection_operation(buffer, op);
  EXPECT_EQ(buffer.lines(), (QStringList{u"G00 X1. Y2."_qs, u"G01 X3. Y4. M08"_qs}));
}
