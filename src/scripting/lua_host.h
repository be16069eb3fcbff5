// The Lua script host of one channel: the machine's four scripts (receive line, send line,
// send button, receive button) and its utility scripts run in one Lua 5.4 state of its
// own, with the script function library registered under its names.
//
// Loading (load, run_utility): a script is a Lua source file; a name without a folder is
// taken in the data folder. Each load replaces the script held before: its own globals go
// with it, the nine Global1..Global9 are reset to 0, the print buffer is emptied and all
// four compiled flags of the record are cleared (the engine sets the slot's flag from
// load's answer). A file that cannot be read or does not compile (precompiled Lua chunks
// are refused) is shown in a "Script Error" message, "Cannot Load <file> -<Lua's message>",
// and load returns false: the transfer goes on without that script.
//
// Running (run): the loaded file's main chunk, to its end. An error in it is put in the
// machine's status line with the file and line ("Script Error: probe.lua:3: ...") and the
// channel goes on; a halted script leaves "Script Halted". Lua's standard libraries are
// there (scripts are the shop's own code); load, loadfile and dofile take source only, and
// os.exit is an error (it would end the program of every machine).
//
// Halting: halt() (Reset, closing) and ScriptInterrupt::request_halt() from any thread end
// the running script at its next statement (a count hook), also inside Wait.
//
// Reentrancy: while a button or utility script runs, Wait and ProcessMessages let the
// channel's port events and timers run through the event pump (the line the script works
// on stays its own); a line script (send line, receive line) runs inside the engine's line
// handling, so its Wait passes the time without the channel's events: what the machine
// sends meanwhile waits in the port. A script run asked for from inside a pump (a line
// received while a utility script waits) is not started: the line passes as it is and the
// status line says so. The channel holds back its commands until the script has ended
// (set_on_idle); no send step and no second script start inside a running script.
//
// Threading: create, use and destroy on the channel's thread, except the interrupt.
// Ownership: the engine and the environment must outlive the host; attach() makes it the
// engine's script host until detach() or destruction.
#pragma once

#include "engine/attachment.h"
#include "engine/script_host.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct lua_State;

namespace lathmere {

class ChannelEngine;
class ScriptEnvironment;
class ScriptInterrupt;
struct ScriptChannel;

class LuaScriptHost final : public ScriptHost {
 public:
  // `interrupt` may be shared with the channel, which asks for halts from other threads.
  LuaScriptHost(ChannelEngine& engine, ScriptEnvironment& env, std::shared_ptr<ScriptInterrupt> interrupt = {});
  ~LuaScriptHost() override;
  LuaScriptHost(const LuaScriptHost&) = delete;
  LuaScriptHost& operator=(const LuaScriptHost&) = delete;

  // Becomes the engine's script host; detach() and the destructor end it.
  void attach();
  void detach();

  // What runs while a script waits (Wait, ProcessMessages): the channel's events for a
  // moment (the program processes its event loop; tests advance their clock). Without it
  // Wait sleeps on the clock alone.
  void set_event_pump(std::function<void()> pump);
  // Called when a script run has ended and no other runs (the channel's held commands).
  void set_on_idle(std::function<void()> idle);

  // ScriptHost.
  bool load(ScriptSlot slot, const QString& file) override;
  void run(ScriptSlot slot) override;
  void halt() override;
  void reset_globals() override;

  // A utility script: globals reset, the file loaded and run once; the compiled flags are
  // left as they are (the line script of a later send is loaded again by its Send). Returns
  // false when the file could not be loaded (the "Script Error" message was shown).
  bool run_utility(const QString& file);

  // True while a script of this channel runs.
  bool running() const;
  // The file of the script held now (empty: none).
  QString loaded_file() const;
  // The print buffer (Print, SavePrint, ClearPrint).
  QStringList print_buffer() const;
  // Global1..Global9 as text, for views and tests ("0" after a reset).
  QString global_text(int index) const;
  ScriptInterrupt& interrupt() { return *interrupt_; }

 private:
  bool load_file(const QString& file, bool receive_button);
  void execute();

  ChannelEngine& engine_;
  std::shared_ptr<ScriptInterrupt> interrupt_;
  std::unique_ptr<ScriptChannel> channel_;
  lua_State* L_ = nullptr;
  int chunk_ref_;        // the loaded main chunk (LUA_NOREF: none)
  QString loaded_file_;
  int depth_ = 0;        // script runs on the stack
  bool busy_noted_ = false;
  std::function<void()> on_idle_;
  Attachment attachment_;
};

}  // namespace lathmere
