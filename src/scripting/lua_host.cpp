#include "scripting/lua_host.h"

#include "engine/channel_engine.h"
#include "ports/timer_service.h"
#include "scripting/script_environment.h"
#include "scripting/script_interrupt.h"
#include "scripting/script_library.h"
#include "settings/data_folder.h"

#include <QFile>
#include <QFileInfo>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

namespace lathmere {

namespace {

// Lua's loaders take source only: a precompiled chunk is refused (malformed bytecode can
// crash the interpreter). An explicit environment argument is passed on as given.
// os.exit raises an error instead of closing the program.
const char kTextOnlyLoaders[] = R"lua(
local raw_load, raw_loadfile = load, loadfile
load = function(chunk, name, mode, ...)
  return raw_load(chunk, name, "t", ...)
end
loadfile = function(file, mode, ...)
  return raw_loadfile(file, "t", ...)
end
dofile = function(file)
  local f = assert(raw_loadfile(file, "t"))
  return f()
end
-- One script must not end the program of every machine.
os.exit = function()
  error("os.exit ends no script here: ScriptReset() ends this one", 2)
end
)lua";

// Every 1000 instructions: a halt asked from Reset or another thread ends the script.
void halt_hook(lua_State* L, lua_Debug*) { check_script_halt(L); }

QString error_text(lua_State* L) {
  size_t n = 0;
  const char* s = luaL_tolstring(L, -1, &n);
  QString text = QString::fromUtf8(s, qsizetype(n));
  lua_pop(L, 1);
  return text;
}

}  // namespace

LuaScriptHost::LuaScriptHost(ChannelEngine& engine, ScriptEnvironment& env, std::shared_ptr<ScriptInterrupt> interrupt)
    : engine_(engine),
      interrupt_(interrupt ? std::move(interrupt) : std::make_shared<ScriptInterrupt>()),
      channel_(std::make_unique<ScriptChannel>(engine, env, *interrupt_)),
      chunk_ref_(LUA_NOREF) {
  L_ = luaL_newstate();
  luaL_openlibs(L_);
  if (luaL_dostring(L_, kTextOnlyLoaders) != LUA_OK) lua_pop(L_, 1);
  register_script_library(L_, *channel_);
  // Scripts run once per line: the generational collector keeps the short-lived strings cheap.
  lua_gc(L_, LUA_GCGEN, 0, 0);
  lua_sethook(L_, halt_hook, LUA_MASKCOUNT, 1000);
}

LuaScriptHost::~LuaScriptHost() {
  detach();
  lua_close(L_);
}

void LuaScriptHost::attach() { attachment_ = engine_.attach_script_host(*this); }

void LuaScriptHost::detach() { attachment_.reset(); }

void LuaScriptHost::set_event_pump(std::function<void()> pump) { channel_->pump = std::move(pump); }

void LuaScriptHost::set_on_idle(std::function<void()> idle) { on_idle_ = std::move(idle); }

bool LuaScriptHost::load(ScriptSlot slot, const QString& file) {
  MachineSettingsRecord& r = engine_.context().rec();
  for (bool& c : r.compiled) c = false;
  channel_->print.clear();
  reset_globals();
  if (file.trimmed().isEmpty()) return false;
  return load_file(file, slot == ScriptSlot::ReceiveButton);
}

bool LuaScriptHost::load_file(const QString& file, bool receive_button) {
  // The script held before goes, also when the new one fails.
  luaL_unref(L_, LUA_REGISTRYINDEX, chunk_ref_);
  chunk_ref_ = LUA_NOREF;
  loaded_file_.clear();

  const QString path = resolve_in_data_folder(file.trimmed(), channel_->env.data_folder());
  QString error;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    error = f.errorString();
  } else {
    QByteArray source = f.readAll();
    // A first line starting with "#" (#!/usr/bin/lua) is skipped, as the lua program does.
    if (source.startsWith('#')) source.prepend("--");
    const QByteArray chunk_name = "@" + QFileInfo(path).fileName().toUtf8();
    if (luaL_loadbufferx(L_, source.constData(), size_t(source.size()), chunk_name.constData(), "t") != LUA_OK) {
      error = error_text(L_);
    } else {
      push_script_environment(L_);
      lua_setupvalue(L_, -2, 1);  // the chunk's _ENV
      chunk_ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
      loaded_file_ = path;
      return true;
    }
  }
  const QString text = (receive_button ? QStringLiteral("Cannot load ") : QStringLiteral("Cannot Load ")) + file +
                       QStringLiteral(" -") + error;
  // Type 5: shown also while the remote app turns other messages into notes.
  engine_.show_program_message(QStringLiteral("Script Error"), text, 5);
  return false;
}

void LuaScriptHost::run(ScriptSlot slot) {
  const bool line_script = slot == ScriptSlot::SendLine || slot == ScriptSlot::ReceiveLine;
  if (depth_ == 0) channel_->events_while_waiting = !line_script;
  execute();
}

void LuaScriptHost::execute() {
  if (chunk_ref_ == LUA_NOREF) return;
  if (depth_ > 0) {
    // A line reached its script while the script waits: it passes as it is.
    if (!busy_noted_) engine_.note(QStringLiteral("Script Busy: a line passed while the script waited"));
    busy_noted_ = true;
    return;
  }
  ++depth_;
  busy_noted_ = false;
  interrupt_->begin();
  lua_rawgeti(L_, LUA_REGISTRYINDEX, chunk_ref_);
  if (lua_pcall(L_, 0, 0, 0) != LUA_OK) {
    if (is_halt_error(L_, -1)) {
      lua_pop(L_, 1);
      engine_.note(QStringLiteral("Script Halted"));
    } else {
      engine_.note(QStringLiteral("Script Error: ") + error_text(L_));
    }
  }
  lua_settop(L_, 0);
  QString error;
  if (!channel_->env.flush(&error)) engine_.note(QStringLiteral("Cannot Save Workbook: ") + error);
  interrupt_->end();
  --depth_;
  if (on_idle_) on_idle_();
}

// Reset and closing: a running script ends at its next statement, and the globals go too.
void LuaScriptHost::halt() {
  if (depth_ > 0) interrupt_->request_halt();
  reset_globals();
}

void LuaScriptHost::reset_globals() { reset_script_globals(L_); }

bool LuaScriptHost::run_utility(const QString& file) {
  if (depth_ > 0) {
    engine_.note(QStringLiteral("Script Busy: ") + file + QStringLiteral(" not run"));
    return false;
  }
  reset_globals();
  // The script held for the transfers comes back afterwards, so a compiled flag that is
  // set still names what runs.
  const int held = chunk_ref_;
  const QString held_file = loaded_file_;
  chunk_ref_ = LUA_NOREF;
  const bool ok = load_file(file, false);
  channel_->events_while_waiting = true;
  if (ok) execute();
  luaL_unref(L_, LUA_REGISTRYINDEX, chunk_ref_);
  chunk_ref_ = held;
  loaded_file_ = held_file;
  return ok;
}

bool LuaScriptHost::running() const { return depth_ > 0; }

QString LuaScriptHost::loaded_file() const { return loaded_file_; }

QStringList LuaScriptHost::print_buffer() const { return channel_->print; }

QString LuaScriptHost::global_text(int index) const {
  if (index < 1 || index > 9) return {};
  lua_rawgeti(L_, LUA_REGISTRYINDEX, channel_->globals_ref);
  lua_rawgeti(L_, -1, index);
  size_t n = 0;
  const char* s = luaL_tolstring(L_, -1, &n);
  const QString text = QString::fromLatin1(s, qsizetype(n));
  lua_pop(L_, 3);
  return text;
}

}  // namespace lathmere
