#include "engine/text_transfer.h"

#include "engine/channel_engine.h"
#include "engine/engine_context.h"

#include <algorithm>

namespace lathmere {

bool TextTransfer::carries(const MachineSettingsRecord& r) const { return r.file_type == kFileNormal; }

bool TextTransfer::prepare_send(EngineContext& cx) { return !cx.buffer().is_empty_program(); }

int TextTransfer::open_send(EngineContext& cx, int& first) {
  first = cx.rec().SelectStart ? std::max(1, cx.buffer().editor_cursor_line()) : 1;
  return cx.buffer().editor_line_count();
}

LineStep TextTransfer::next_line(EngineContext& cx, QString& line) {
  MachineSettingsRecord& r = cx.rec();
  ProgramBuffer& buffer = cx.buffer();
  buffer.highlight_line(r.global_line_index);
  line = buffer.line(r.global_line_index);
  // Set before any skip, so a blank or dropped final line still flags the end.
  if (r.global_line_index >= r.global_end_line) r.is_last_line = true;
  // A skipped blank line leaves the loop pass count alone: it is counted at the loop line
  // only, so a blank line inside a repeated block cannot make the loop endless.
  if (r.StripBlankLines && line.isEmpty()) return LineStep::Skip;
  // A filter's false becomes Stop only when it set abort2 by stopping the send; otherwise only
  // this line is skipped.
  const auto dropped = [&r] { return r.abort2 ? LineStep::Stop : LineStep::Skip; };
  if (!cx.filter_send_line(SendLineStage::Loop, line)) return dropped();
  line = cx.engine().prepare_send_line(line);
  if (!cx.filter_send_line(SendLineStage::Script, line)) return dropped();
  if (!cx.filter_send_line(SendLineStage::Subprogram, line)) return dropped();
  if (r.global_line_index > r.global_last_line_counter + 20 && r.global_end_line > 0) {
    cx.set_progress(static_cast<int>(static_cast<std::int64_t>(r.global_line_index) * 100 / r.global_end_line),
                    true);
    r.global_last_line_counter = r.global_line_index;
  }
  return LineStep::Line;
}

void TextTransfer::take_line(EngineContext& cx, const QString& input) {
  QString line = input;
  if (cx.rec().StripBlankLines) {
    line = line.trimmed();
    if (line.isEmpty()) return;
  }
  if (line.startsWith(QLatin1String("///"))) return;
  cx.buffer().memo_add(line);
  cx.buffer().highlight_line(cx.buffer().editor_line_count());
}

}  // namespace lathmere
