// A channel engine with auto serve and the subprogram expander attached, on one end of a
// virtual line; the other end is the control. Folders live in a temporary directory.
#pragma once

#include "engine_rig.h"
#include "text/char_format.h"
#include "serving/auto_serve.h"
#include "serving/subprograms.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

namespace lathmere::test {

// A program punched at the control: lines ended by LF.
inline void punch(MachineSide& control, const QStringList& lines) {
  QByteArray b;
  for (const QString& l : lines) b += l.toLatin1() + "\n";
  control.send(b);
}

// Bytes as readable text for comparisons: control characters as <n>.
inline std::string shown(const QByteArray& b) {
  std::string s;
  for (char c : b) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126)
      s += "<" + std::to_string(u) + ">";
    else
      s += c;
  }
  return s;
}

inline QByteArray crlf_lines(const QStringList& lines) {
  QByteArray b;
  for (const QString& l : lines) b += l.toLatin1() + "\r\n";
  return b;
}

// The folders of a rig, made before its engine.
struct Folders {
  QTemporaryDir tmp;
  Folders() {
    for (const char* d : {"read", "save", "backup", "data"}) QDir().mkpath(dir(d));
  }
  QString dir(const char* name) const { return tmp.path() + QLatin1Char('/') + QLatin1String(name); }
};

struct ServingRig : Folders, Rig {
  std::unique_ptr<AutoServe> serve;
  std::unique_ptr<SubprogramExpander> subs;

  // Auto serve on, every file served when the control asks (XON), "%...%" programs.
  // `adjust` changes the settings before the engine is made.
  template <typename F>
  static MachineSettingsRecord settings(const Folders& f, F adjust) {
    MachineSettingsRecord r = default_record();
    r.auto_dnc_flag = true;
    r.WaitForSignalChecked = true;
    r.EndSecondPercent = true;
    r.SendChar20 = false;
    r.DefaultExtension = QStringLiteral(".NC");
    r.DefaultReadDirectory = f.dir("read") + QLatin1Char('/');
    r.DefaultSaveDirectory = f.dir("save") + QLatin1Char('/');
    r.backup_directory = f.dir("backup") + QLatin1Char('/');
    adjust(r);
    return r;
  }

  template <typename F>
  explicit ServingRig(F adjust) : Folders(), Rig(settings(*this, adjust)) {
    program.data_folder = dir("data") + QLatin1Char('/');
    serve = std::make_unique<AutoServe>(*engine, clock);
    serve->attach();
    subs = std::make_unique<SubprogramExpander>(*engine, clock);
    subs->attach();
  }
  ServingRig() : ServingRig([](MachineSettingsRecord&) {}) {}
  ~ServingRig() {
    subs.reset();
    serve.reset();
  }

  QString eob() { return eob_text(rec().EOB_type, rec().punch_format); }
  QByteArray wire(const QStringList& lines) {
    QByteArray b;
    for (const QString& l : lines) b += (l + eob()).toLatin1();
    return b;
  }
  bool note_starts(const QString& s) const {
    for (const QString& n : obs.notes)
      if (n.startsWith(s)) return true;
    return false;
  }

  // The channel waits for a command (what opening the ports does with auto serve on).
  void start_serving() {
    rec().receive_or_send = kServeReset;
    serve->set_receive_or_send();
  }
  bool waiting_for_command() const {
    return engine->status_text() == QLatin1String("Waiting for Server Command") && engine->receive_active() &&
           !engine->rec().punching;
  }
  // After a Get: the send waits for the control's XON; give it and wait for the end.
  bool take_served_file(std::int64_t limit_ms = 60000) {
    if (!run_until([&] { return engine->rec().waiting_for_xon_to_punch; }, limit_ms)) return false;
    machine->got.clear();
    machine->send("\x11");
    return run_until([&] { return waiting_for_command() && line.a().outputWaiting() == 0; }, limit_ms) &&
           (run(50), true);
  }
};

}  // namespace lathmere::test
