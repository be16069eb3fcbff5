// The NC text tools applied to a machine's program buffer: renumbering the whole
// program and the line operations over the selected lines.
#pragma once

#include "editor/line_functions.h"
#include "editor/renumber.h"

namespace lathmere {

class ProgramBuffer;
struct MachineSettingsRecord;

// Renumbers every line of the buffer with the machine's settings: the running transfer's
// cancel flag is cleared first, line 1 is marked afterwards, and the text counts as
// modified when a line changed.
RenumberResult renumber_editor(MachineSettingsRecord& machine, ProgramBuffer& buffer);

// Applies a line operation to the selected lines (the caret line when nothing is
// selected). Only changed lines are written back; a selection of several lines is
// selected again afterwards.
SelectionResult apply_selection_operation(ProgramBuffer& buffer, const param_rec& op,
                                          const CommentDelimiters& d = {});

}  // namespace lathmere
