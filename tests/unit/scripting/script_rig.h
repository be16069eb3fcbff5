// The engine rig with the Lua script host attached: the engine on the virtual line and
// clock, a script environment of its own in a temporary data folder, and a prompter that
// records the messages it was shown.
#pragma once

#include "engine_rig.h"
#include "scripting/lua_host.h"
#include "scripting/script_environment.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <utility>

namespace lathmere::test {

// Answers messages as the operator would; records each as "title|text".
struct RecordingPrompter : Prompter {
  QStringList messages;
  int answer = 1;
  int show_program_message(const QString& title, const QString& text, int) override {
    messages << title + QLatin1Char('|') + text;
    return answer;
  }
  int ask_save_text() override { return 7; }
  QString ask_save_file_name(const QString&, const QString&, const QString&) override { return {}; }
};

struct ScriptRig : Rig {
  QTemporaryDir dir;
  RecordingPrompter asked;
  std::unique_ptr<ScriptEnvironment> env;
  std::unique_ptr<LuaScriptHost> host;

  explicit ScriptRig(const MachineSettingsRecord& r = sending_record()) : Rig(r) {
    program.data_folder = dir.path() + QLatin1Char('/');
    rec().global_machinename = QStringLiteral("Mill");
    engine->set_prompter(&asked);
    pump_events_by_clock();
    env = std::make_unique<ScriptEnvironment>(program.data_folder);
    host = std::make_unique<LuaScriptHost>(*engine, *env);
    // Time moves by 1 ms whenever a waiting script lets the channel's events run.
    host->set_event_pump([this] { run(1); });
    host->attach();
    // Scripts write to the port outside transfers too (Output, SendXon).
    engine->open_comm_port();
    rec().xon = true;
  }
  ~ScriptRig() { host.reset(); }

  // Writes a file into the data folder; returns its full path.
  QString file(const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(text);
    return path;
  }
  QByteArray read(const QString& name) const {
    QFile f(dir.filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  // A script file in the data folder; returns its name (scripts are found there).
  QString script(const QString& name, const QByteArray& source) {
    file(name, source);
    return name;
  }
  // Runs source once as a utility script.
  bool run_script(const QByteArray& source) { return host->run_utility(script(QStringLiteral("utility.lua"), source)); }
  QString global(int i) const { return host->global_text(i); }
  bool note_starts(const QString& prefix) const {
    for (const QString& n : obs.notes)
      if (n.startsWith(prefix)) return true;
    return false;
  }
};

}  // namespace lathmere::test
