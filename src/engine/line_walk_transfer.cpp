/*
 * Feeds a LineWalk's lines to the engine's send pump. send_walk arms the mode and presses Send,
 * and the engine's call to prepare_send during that press marks it accepted. next_line starts the
 * walk on its first call and then hands out prepared, script-filtered lines. send_ended disarms
 * the mode, so carries() is false between sends.
 */
#include "engine/line_walk_transfer.h"

#include "engine/channel_engine.h"
#include "engine/engine_context.h"
#include "settings/machine_settings.h"

namespace lathmere {

namespace {
// The most lines of one walk; a walk ends itself long before.
constexpr int kWalkLines = 2000000000;
// Skipped steps asked again within one pump step, before the pump takes a breath.
constexpr int kSkipsPerStep = 1000;
}  // namespace

void LineWalkTransfer::send_walk(ChannelEngine& e, std::shared_ptr<LineWalk> walk, const QString& waiting_note) {
  if (!walk || e.rec().file_type != kFileNormal) return;
  walk_ = std::move(walk);
  accepted_ = false;
  begun_ = false;
  e.send_button();
  // accepted_ is set only by prepare_send during send_button. If it is still false, the send never
  // started, so the walk is dropped and carries() is false again.
  if (!accepted_) {
    walk_.reset();
    return;
  }
  // The waiting note is shown only when next_line has not run yet and the record says the send
  // waits for XON or CTS.
  if (!waiting_note.isEmpty() && !begun_ && (e.rec().waiting_for_xon_to_punch || e.rec().waiting_for_cts_to_punch))
    e.note(waiting_note);
}

bool LineWalkTransfer::carries(const MachineSettingsRecord& r) const { return walk_ && r.file_type == kFileNormal; }

bool LineWalkTransfer::prepare_send(EngineContext&) {
  accepted_ = walk_ != nullptr;
  return accepted_;
}

int LineWalkTransfer::open_send(EngineContext&, int& first) {
  first = 1;
  // The count is only a ceiling: the send ends when the walk reports End.
  return walk_ ? kWalkLines : 0;
}

LineStep LineWalkTransfer::next_line(EngineContext& cx, QString& line) {
  MachineSettingsRecord& r = cx.rec();
  r.global_line_index = 1;
  if (!walk_) return LineStep::End;
  QString error;
  if (!begun_) {
    begun_ = true;
    // begin runs on the first next_line, which comes after the machine's start signal. A failure
    // sets abort2 and stops the send with the walk's text.
    if (!walk_->begin(&error)) {
      cx.note_error(error);
      r.abort2 = true;
      return LineStep::Stop;
    }
  }
  // After kSkipsPerStep Skip steps in a row, Skip goes back to the pump, which asks again on its
  // next step.
  for (int i = 0; i < kSkipsPerStep; ++i) {
    QString text;
    switch (walk_->next(&text, &error)) {
      case LineWalk::Step::End: return LineStep::End;
      case LineWalk::Step::Error:
        cx.note_error(error);
        r.abort2 = true;
        return LineStep::Stop;
      case LineWalk::Step::Skip: continue;
      case LineWalk::Step::Line: break;
    }
    cx.note(text);
    line = cx.engine().prepare_send_line(text);
    // A line dropped by the script is skipped unless the script also set abort2, in which case the
    // send stops.
    if (!cx.filter_send_line(SendLineStage::Script, line)) return r.abort2 ? LineStep::Stop : LineStep::Skip;
    return LineStep::Line;
  }
  return LineStep::Skip;
}

void LineWalkTransfer::send_ended(EngineContext&) {
  // Dropping the walk makes carries() false, so the next ordinary send uses the editor again.
  walk_.reset();
  begun_ = false;
}

void LineWalkTransfer::take_line(EngineContext&, const QString&) {}

}  // namespace lathmere
