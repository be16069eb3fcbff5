// The script host of a channel: compiles and runs the machine's four scripts. Owner:
// whoever embeds a script language (none is built in); the engine calls it through
// ChannelEngine::attach_script_host. Scripts talk to the channel through the record's
// run-time fields (line scripts read and write `global_basic_line`).
//
// Threading: every method is called on the channel's thread, from inside an engine
// operation; a script may call the engine's public operations back.
#pragma once

#include <QString>

namespace lathmere {

// The script slots. The values index MachineSettingsRecord::compiled[].
enum class ScriptSlot : int {
  ReceiveLine = 1,   // ReceiveLineScript: each received line
  SendLine = 2,      // SendLineScript: each line sent
  SendButton = 3,    // SendButtonScript: once at Send
  ReceiveButton = 4  // ReceiveButtonScript: once at Receive
};

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // Loads and compiles `file` into the slot; returns whether it compiled (the engine keeps
  // the answer in `compiled[slot]` and runs only compiled scripts).
  virtual bool load(ScriptSlot slot, const QString& file) = 0;
  // Runs the slot's compiled script to its end.
  virtual void run(ScriptSlot slot) = 0;
  // Stops every running script of the channel (Reset, closing the program).
  virtual void halt() = 0;
  // Global1..Global9 := 0 (at each Send and Receive).
  virtual void reset_globals() = 0;
};

}  // namespace lathmere
