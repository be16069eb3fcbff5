// The text transfer: the editor's lines sent by the pump, received lines into the editor.
// The engine's own transfer mode for machines of the normal file type; see transfer_mode.h.
//
// Threading: the channel's thread, as every transfer mode.
#pragma once

#include "engine/transfer_mode.h"

namespace lathmere {

class TextTransfer final : public TransferMode {
 public:
  bool carries(const MachineSettingsRecord& r) const override;
  // False when the editor holds no program.
  bool prepare_send(EngineContext& cx) override;
  // From the caret line with Select Start, else from line 1, to the editor's last line.
  int open_send(EngineContext& cx, int& first) override;
  // The editor line: blank lines dropped under Strip Blank Lines, then the loop filters,
  // preparation (prepare_send_line), the script and subprogram filters; progress every
  // twenty lines.
  LineStep next_line(EngineContext& cx, QString& line) override;
  // Appended to the editor (trimmed and blank lines dropped under Strip Blank Lines;
  // lines beginning "///" stay out) and made the active line.
  void take_line(EngineContext& cx, const QString& line) override;
};

}  // namespace lathmere
