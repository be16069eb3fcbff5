/*
 * Applies renumbering and the selection line operations to a ProgramBuffer. Each works on a copy
 * of the lines, writes back only the lines that differ, and then updates the modified flags.
 */
#include "editor/buffer_tools.h"

#include "editor/program_buffer.h"
#include "settings/machine_settings.h"

namespace lathmere {

RenumberResult renumber_editor(MachineSettingsRecord& machine, ProgramBuffer& buffer) {
  machine.abort2 = false;
  QStringList lines = buffer.lines();
  RenumberResult r = renumber_lines(lines, renumber_options(machine));
  if (r.changed) {
    for (int i = 0; i < lines.size(); ++i)
      if (lines[i] != buffer.lines()[i]) buffer.put_editor_line(i + 1, lines[i]);
  }
  buffer.highlight_line(1);
  if (r.changed) {
    buffer.set_memo_modified(true);
    machine.memo_modified = true;
  }
  return r;
}

SelectionResult apply_selection_operation(ProgramBuffer& buffer, const param_rec& op,
                                          const CommentDelimiters& d) {
  int first = buffer.selection_start_line();
  int last = buffer.selection_end_line();
  // Without a valid selection, only the caret line is processed.
  if (first <= 0 || last < first) first = last = buffer.editor_cursor_line();
  QStringList lines = buffer.lines();
  SelectionResult r = apply_selection_operation(lines, first, last, op, d);
  // The loop stops at the list's end even when the range goes past it.
  for (int i = first; i <= last && i <= lines.size(); ++i)
    if (lines[i - 1] != buffer.line(i)) buffer.put_editor_line(i, lines[i - 1]);
  if (r.reselect) buffer.set_selection(first, last);
  if (r.changed > 0) buffer.set_memo_modified(true);
  return r;
}

}  // namespace lathmere
