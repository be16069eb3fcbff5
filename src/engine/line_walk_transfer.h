// The line-walk transfer: a send whose lines another program hands out one at a time in
// the order it walks the program (an external NC editor's DNC), instead of the editor's
// lines. The engine's pump sends them under the machine's flow control; the start signal,
// the after-string, "Finished Sending", Stop and the transfer events are the send's own.
//
// Owner: the channel's builder attaches one per channel; a send of a walk arms it for that
// one send (carries() is true only then). Threading: the channel's thread, as every
// transfer mode; the walk's calls are made there, one line at a time.
#pragma once

#include "engine/transfer_mode.h"

#include <QString>
#include <memory>

namespace lathmere {

class ChannelEngine;

// The lines of a walk. Errors end the send as a failure with the walk's text.
class LineWalk {
 public:
  virtual ~LineWalk() = default;
  enum class Step {
    Line,   // *line is the next line to send (no end of block)
    Skip,   // nothing to send for this step; ask again
    End,    // the walk has passed the last line
    Error   // *error says why the walk cannot go on
  };
  // Called once when the send starts (the machine gave its start signal); false and *error
  // when the walk cannot start.
  virtual bool begin(QString* error) = 0;
  // The next step of the walk.
  virtual Step next(QString* line, QString* error) = 0;
};

class LineWalkTransfer final : public TransferMode {
 public:
  // Arms the transfer with `walk` and presses Send; nothing is sent when the send does not
  // start (a transfer runs, the port does not open: the send's own notes say so). While
  // the send waits for the machine's start signal, `waiting_note` (when not empty) is the
  // status note.
  void send_walk(ChannelEngine& e, std::shared_ptr<LineWalk> walk, const QString& waiting_note = {});

  bool carries(const MachineSettingsRecord& r) const override;
  bool prepare_send(EngineContext& cx) override;
  int open_send(EngineContext& cx, int& first) override;
  // The walk's next line, prepared as an editor line is (prepare_send_line) and through
  // the send-line script; skipped steps are asked again at once.
  LineStep next_line(EngineContext& cx, QString& line) override;
  void send_ended(EngineContext& cx) override;
  void take_line(EngineContext& cx, const QString& line) override;

 private:
  std::shared_ptr<LineWalk> walk_;
  bool accepted_ = false;
  bool begun_ = false;
};

}  // namespace lathmere
