// What an extension or a transfer mode may touch of its channel: the port, the timers
// and clock, the program buffer, status notes and progress, the machine's record with its
// run-time state, the program-wide state, and the engine's public operations. The one
// place where the mutable record is handed out.
//
// Threading: use it on the channel's thread only, as the engine (channel_engine.h).
// Ownership: owned by its ChannelEngine; valid as long as the engine.
#pragma once

#include "engine/channel_observer.h"
#include "engine/send_line_filter.h"

#include <QString>
#include <cstdint>

namespace lathmere {

class ChannelEngine;
class Clock;
class Port;
class ProgramBuffer;
class TimerService;
struct MachineSettingsRecord;
struct ProgramState;

class EngineContext {
 public:
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;

  // The machine's record: its settings and the channel's run-time state (writable).
  MachineSettingsRecord& rec();
  ProgramState& program();
  ProgramBuffer& buffer();
  // The port; null before one was set or attached.
  Port* port();
  Clock& clock();
  TimerService& timers();
  int machine() const;
  // A status note (as ChannelEngine::note) and the progress bar.
  void note(const QString& text);
  void note_error(const QString& text);
  void set_progress(int percent, bool visible);
  // Runs the attached send-line filters of one stage on `line`; false when one of them
  // dropped the line (or stopped the send: then `abort2` is set).
  bool filter_send_line(SendLineStage stage, QString& line);
  // Transfer events for a mode that moves its data itself (binary): a start, the bytes that
  // went over the line, and the end (reported once per start, as the engine's own).
  void transfer_started(TransferKind kind);
  void count_transfer_bytes(TransferKind kind, std::int64_t n);
  // Bytes a mode wrote to the port itself during its send: counted, and into the send's
  // fingerprint (as the engine's own writes).
  void sent_to_port(const char* data, std::int64_t n);
  // The running reception's data is now the file `path` (committed), whose bytes have this
  // SHA-256 (hex) and these lines: the reception's end reports them.
  void received_into_file(const QString& path, const QString& sha256, std::int64_t lines);
  void transfer_ended(TransferKind kind, TransferOutcome outcome, const QString& detail);
  // The engine's public operations (Send, Receive, buttons, saving).
  ChannelEngine& engine() { return engine_; }

 private:
  friend class ChannelEngine;
  explicit EngineContext(ChannelEngine& e) : engine_(e) {}
  ChannelEngine& engine_;
};

}  // namespace lathmere
