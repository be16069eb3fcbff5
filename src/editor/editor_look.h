// How every machine's editor looks: the address colouring rules and the font settings of
// the application section of DNC.ini, read with the same rules as the App Settings
// dialog's loading.
//
// Reading never fails: a missing key takes its default (no colouring, 9-point regular
// font); a colour text that is not one of the eight rule colours counts as colour 0
// (the editor's default colour).
#pragma once

#include "editor/highlight.h"

namespace lathmere {

class IniDocument;

struct EditorLook {
  // The rules Address1..Address5 and the comment rule. The machine's comment delimiters
  // (StartCommentChar, EndCommentChar) are per machine and not filled here.
  HighlightSettings colours;
  bool UseColorHighlight = false;
  bool EditorBold = false;
  bool large_font = false;  // EditFontSize 12; anything else is the 9-point font
};

// The look from the application section ([Lathmere]) of `ini`. With UseColorHighlight off
// the rules stay empty (no address colours).
EditorLook read_editor_look(const IniDocument& ini);

}  // namespace lathmere
