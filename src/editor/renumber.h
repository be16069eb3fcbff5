// Renumbering the sequence numbers (N words) of a whole program.
#pragma once

#include <QString>
#include <QStringList>

namespace lathmere {

struct MachineSettingsRecord;

// The machine's renumbering settings (the fields of the same names).
struct RenumberOptions {
  int RenumberStart = 5;
  int RenumberIncrement = 5;  // 0: remove the sequence numbers
  bool ExistingOnly = false;  // only lines that already begin with N
  bool AddSpaces = false;     // a blank between words; off: every blank removed
  bool IncludeComments = false;
  QString StartCommentChar;
  QString EndCommentChar;
};

RenumberOptions renumber_options(const MachineSettingsRecord& machine);

struct RenumberResult {
  bool changed = false;   // some line was rewritten: the text is modified
  int numbered = 0;       // lines that received (or, with increment 0, lost) a number
};

// Renumbers the lines in place. Tape marks, program-number lines, IF and NB lines, blank
// lines and (unless IncludeComments) comment-only lines are left as they are. A block
// delete line keeps its "/" first: /G01X5 becomes /N10G01X5.
RenumberResult renumber_lines(QStringList& lines, const RenumberOptions& options);

}  // namespace lathmere
