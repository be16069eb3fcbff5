// The script function library: every function a channel's scripts call, registered under
// its name in the channel's Lua state, and the properties (Global1..Global9,
// DefaultSaveDir, DefaultReadDir, DefaultExt) that read and write the channel's values.
// Used by the Lua host (lua_host.h); not a public interface of its own.
//
// Strings: a Lua string is the line's bytes (each byte one character of the program
// buffer, as files are read); file names are the system's (UTF-8).
// Errors: file functions raise Lua errors (a script may pcall them); everything else
// reports in the status line or returns the documented not-found value.
// Threading: the channel's thread, inside a script run.
#pragma once

#include "editor/line_functions.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct lua_State;

namespace lathmere {

class ChannelEngine;
class ScriptEnvironment;
class ScriptInterrupt;

// What the library reaches of its channel; one per host, found through the Lua state's
// extra space.
struct ScriptChannel {
  ChannelEngine& engine;
  ScriptEnvironment& env;
  ScriptInterrupt& interrupt;
  std::function<void()> pump;   // the channel's events for a moment (may be empty)
  // False while a line script runs: the engine is inside its line handling, which takes no
  // new port input or timer step until the line is done; such a script waits on its own.
  bool events_while_waiting = true;
  QStringList print;             // the print buffer
  std::unique_ptr<QFile> file;   // CreateFile / OpenFile
  QStringList batch;             // AddMultiFile / AddBatchFile, for PunchMulti
  bool batch_made = false;
  CommentDelimiters delimiters;
  param_rec operation;           // the selection operation under way
  int globals_ref = -2;          // registry table [1..9] of Global1..Global9 (LUA_NOREF)

  ScriptChannel(ChannelEngine& e, ScriptEnvironment& en, ScriptInterrupt& i) : engine(e), env(en), interrupt(i) {}
};

// The ScriptChannel of a state.
ScriptChannel& script_channel(lua_State* L);
// Registers the library's functions in the state's globals, makes the globals store and
// the properties' metatable (kept in the registry for make_script_environment).
void register_script_library(lua_State* L, ScriptChannel& channel);
// Pushes a new global table for one loaded script: the library and Lua's standard
// libraries, the properties, and room for the script's own globals.
void push_script_environment(lua_State* L);
// Global1..Global9 := 0.
void reset_script_globals(lua_State* L);
// Raises the halt error when a halt was asked (from the hook and from waits).
void check_script_halt(lua_State* L);
// True when the error object on top of the stack is the halt error.
bool is_halt_error(lua_State* L, int index);
// Raises the halt error.
[[noreturn]] void raise_halt(lua_State* L);

}  // namespace lathmere
