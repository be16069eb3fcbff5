// Helpers of the engine audit tests on top of the engine rig.
#pragma once

#include "engine_rig.h"

#include <vector>

namespace lathmere::test {

// The bytes of lines as the engine sends them.
inline QByteArray wire(const QStringList& lines, const char* eob = "\r\n") {
  QByteArray out;
  for (const QString& l : lines) out += l.toLatin1() + eob;
  return out;
}

// Waits for "Finished Sending" and for the port to have put out everything queued.
inline bool sent(Rig& rig) {
  return rig.run_until([&] { return rig.has_note("Finished Sending") && rig.line.a().outputWaiting() == 0; }) &&
         (rig.run(50), true);
}

inline const QStringList kProgram = {"%", "O1000", "N10 G00 X0 Y0", "N20 G01 X10. F100", "N30 M30", "%"};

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
