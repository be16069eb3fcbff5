// The check and header listing of a Mazatrol file: whether it is a file of the layout in
// use, which control wrote it, and the work number, block count and description of each
// program it holds (or that it is a parameter file).
//
// The listing's lines are joined with "\n" and end without one:
//
//   Camware File
//   ---------------
//   Control: M32
//   ---------------
//   Work No: 1001 (M)
//   Blocks: 12
//   Description: SHAFT
//
// Threading: pure (reads the file); any thread.
// Errors: nothing throws; a file that is missing, cannot be read, is empty or is not of
// the layout fails the check with the message to show.
#pragma once

#include "mazatrol/blocks.h"

#include <QString>

namespace lathmere::mazatrol {

struct MazatrolCheck {
  bool ok = false;
  QString listing;      // the text for the editor (when ok)
  QString status;       // the layout's name for the status line (when ok)
  QString message;      // why the check failed ("Not a Camware file", ...)
  int control_row = -1; // the control-type row of the first block; -1 when unknown
};

// Checks and lists the file at `path` in `layout`; `t1_machine` when the machine's file
// type is Mazatrol T1 (the control's name says when the file is of the other kind).
MazatrolCheck check_mazatrol_file(const QString& path, Layout layout, bool t1_machine);

}  // namespace lathmere::mazatrol
