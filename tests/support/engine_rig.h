// A channel engine on one end of a virtual line and a scripted machine control on the
// other, all on a virtual clock.
#pragma once

#include "virtual_clock.h"
#include "engine/channel_engine.h"
#include "ports/port.h"
#include "ports/timer_service.h"
#include "sim/virtual_port.h"
#include "settings/ini_file.h"
#include "settings/machine_settings.h"

#include <QDir>
#include <QStringList>
#include <memory>
#include <vector>

namespace lathmere::test {

struct RecordingObserver : ChannelObserver {
  QStringList notes;
  std::vector<bool> xon_changes;
  int buttons_on = 0;
  int buttons_off = 0;
  bool buttons = true;
  int last_progress = -1;
  void status_note(int, const QString& text, NoteColour) override { notes << text; }
  void xon_indicator(int, bool on) override { xon_changes.push_back(on); }
  void buttons_enabled(int, bool e) override {
    buttons = e;
    (e ? buttons_on : buttons_off)++;
  }
  void progress(int, int p, bool) override { last_progress = p; }
};

// The control's side: records every byte, answers nothing unless told.
struct MachineSide : PortListener {
  VirtualPort& port;
  QByteArray got;
  explicit MachineSide(VirtualPort& p) : port(p) { port.SetListener(this); }
  ~MachineSide() override { port.SetListener(nullptr); }
  void OnRxChar(int) override { got += port.ReadBytes(); }
  void OnCTSChange(bool) override {}
  void OnBreak() override {}
  void OnError(PortErrorKind, const QString&) override {}
  void send(const QByteArray& b) { port.WriteAnsiString(b); }
};

struct HeadlessPrompter : Prompter {
  int show_program_message(const QString&, const QString&, int) override { return 1; }
  int ask_save_text() override { return 7; }
  QString ask_save_file_name(const QString&, const QString&, const QString&) override { return {}; }
  bool interactive() const override { return false; }
};

inline MachineSettingsRecord default_record() {
  MachineSettingsRecord r;
  load_machine_settings(r, IniDocument(), QStringLiteral("Mill"), QDir::tempPath() + QLatin1Char('/'));
  r.comm_baud_rate = 9600;
  r.comm_data_bits = 8;
  r.comm_parity = QLatin1Char('N');
  r.comm_stop_bits = 1;
  r.punch_format = 1;
  return r;
}

// A machine that takes the program at once: no wait for a signal, no character 20.
inline MachineSettingsRecord sending_record() {
  MachineSettingsRecord r = default_record();
  r.WaitForSignalChecked = false;
  r.SendChar20 = false;
  return r;
}

struct Rig {
  VirtualClock clock;
  VirtualLine line{clock, clock};
  ProgramState program;
  RecordingObserver obs;
  HeadlessPrompter prompter;
  std::unique_ptr<MachineSide> machine;
  std::unique_ptr<ChannelEngine> engine;

  explicit Rig(const MachineSettingsRecord& r = default_record()) {
    program.data_folder = QDir::tempPath() + QLatin1Char('/');
    engine = std::make_unique<ChannelEngine>(0, r, program, clock, clock);
    engine->set_observer(&obs);
    engine->set_prompter(&prompter);
    engine->attach_port(line.a());
    PortSettings s = line.b().Settings();
    s.BaudRate = r.comm_baud_rate;
    s.DataBits = r.comm_data_bits;
    s.StopBits = r.comm_stop_bits;
    s.Parity = r.comm_parity == QLatin1Char('E') ? PortParity::Even
               : r.comm_parity == QLatin1Char('O') ? PortParity::Odd
                                                    : PortParity::None;
    line.b().ApplySettings(s);
    line.b().Open();
    machine = std::make_unique<MachineSide>(line.b());
  }
  ~Rig() {
    engine.reset();
    machine.reset();
  }
  MachineSettingsRecord& rec() { return engine->rec(); }
  void program_lines(const QStringList& lines) { engine->buffer().set_lines(lines); }
  void run(std::int64_t ms) { clock.advance(ms); }
  bool run_until(const std::function<bool()>& done, std::int64_t limit_ms = 60000) {
    return clock.run_until(done, limit_ms);
  }
  bool has_note(const QString& s) const { return obs.notes.contains(s); }
};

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

}  // namespace lathmere::test
