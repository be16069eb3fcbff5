// A filter on the lines of a send from the editor. The engine runs the attached filters in
// the order of their stage, and in the order they were attached within a stage:
//   Loop        the line as read from the editor, before preparation ("(LOOP n,m)");
//   Script      the prepared line (the engine's own send-line script filter sits here);
//   Subprogram  the prepared line after the script (M98/M198, M99, M30).
// Owner: SubprogramExpander (src/serving) for the loop and subprogram stages; the engine
// for the script stage. Attached through ChannelEngine::attach_send_filter.
//
// Threading: called on the channel's thread from the send task, once per line (never per
// character).
#pragma once

#include <QString>

namespace lathmere {

enum class SendLineStage : int { Loop = 0, Script = 1, Subprogram = 2 };

class SendLineFilter {
 public:
  virtual ~SendLineFilter() = default;
  // May change `line` and the record's `global_line_index` (through the engine context).
  // Returns whether the line is sent; false goes on with the next line. A filter that must
  // stop the send calls ChannelEngine::stop_send_with_message and returns false: the send
  // then ends as a cancel does.
  virtual bool filter_line(QString& line) = 0;
};

}  // namespace lathmere
