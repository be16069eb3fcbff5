// Helpers of the engine audit tests on top of the engine rig.
#pragma once

#include "engine_rig.h"

#include <vector>

namespace lathmere::test {

// Records what the editor model reports: active-line moves, caret moves, appended lines.
struct BufferLog : RecordingObserver {
  std::vector<int> active;
  std::vector<int> caret;
  int appended = 0;
  void buffer_changed(int, const BufferChange& c) override {
    if (c.kind == BufferChange::ActiveLine) active.push_back(c.first);
    if (c.kind == BufferChange::Caret) caret.push_back(c.first);
    if (c.kind == BufferChange::Appended) appended += c.count;
  }
};

}  // namespace lathmere::test
