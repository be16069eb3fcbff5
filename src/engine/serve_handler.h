// The serve handler: what auto serve does at the engine's turning points. Owner: AutoServe
// (src/serving), attached through ChannelEngine::attach_serve_handler. Without one, auto
// serve has no effect on the engine (a reset or a reception's end goes nowhere).
//
// Threading: called on the channel's thread from inside engine operations; the handler
// calls the engine's public operations back (Receive, Send, notes).
#pragma once

#include "engine/channel_observer.h"

#include <QString>

namespace lathmere {

class ServeHandler {
 public:
  virtual ~ServeHandler() = default;
  // A reception ended with auto serve on: find the command the program held and carry it out.
  virtual void after_reception() = 0;
  // The reset state (`receive_or_send` 103, already set by the engine): stop and wait for
  // the operator's next command. Comes after a send, Clear, the reset command.
  virtual void reset() = 0;
  // The save name an `AutoSaveCommand` line gives; empty when the line names nothing.
  virtual QString auto_save_name(const QString& line) = 0;
  // A received program was saved under `name` (a remote request): log it.
  virtual void saved_file(const QString& name) = 0;
  // What the send now starting is to auto serve: Get, Log, or None when auto serve did
  // not start it.
  virtual ServeRole send_role() const { return ServeRole::None; }
};

}  // namespace lathmere
