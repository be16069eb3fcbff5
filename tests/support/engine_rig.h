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

#include "text/char_format.h"
#include "settings/language.h"

#include <QDir>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace lathmere::test {

// Every transfer_started / transfer_ended, in order.
struct TransferLog {
  struct Event {
    bool started = false;
    TransferKind kind = TransferKind::Send;
    TransferOutcome outcome = TransferOutcome::Finished;
    QString file_name;
    std::int64_t bytes = 0;
    QString detail;
    QString sha256;
    std::int64_t lines = 0;
    TransferForm form = TransferForm::Text;
    bool port_lost = false;
  };
  std::vector<Event> events;
};

struct RecordingObserver : ChannelObserver {
  TransferLog transfers;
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
  void transfer_started(int, TransferKind kind, const QString& file) override {
    transfers.events.push_back({true, kind, TransferOutcome::Finished, file, 0, {}, {}, 0, {}, false});
  }
  void transfer_ended(int, const TransferEnd& e) override {
    transfers.events.push_back({false, e.kind, e.outcome, e.file_name, e.bytes, e.detail, e.sha256, e.lines, e.form, e.port_lost});
  }
};

// A script host whose scripts are test functions. `load` null: every script compiles;
// `run` null: scripts do nothing.
struct ScriptStub : ScriptHost {
  std::function<bool(int slot, const QString& file)> on_load;
  std::function<void(int slot)> on_run;
  int halts = 0;
  int global_resets = 0;
  bool load(ScriptSlot slot, const QString& file) override {
    return on_load ? on_load(static_cast<int>(slot), file) : true;
  }
  void run(ScriptSlot slot) override {
    if (on_run) on_run(static_cast<int>(slot));
  }
  void halt() override { ++halts; }
  void reset_globals() override { ++global_resets; }
};

// A serve handler that records what the engine asks of it.
struct ServeStub : ServeHandler {
  std::function<void()> on_reset;
  std::function<void()> on_after_reception;
  std::function<QString(const QString&)> on_auto_save_name;
  QStringList saved;
  void after_reception() override {
    if (on_after_reception) on_after_reception();
  }
  void reset() override {
    if (on_reset) on_reset();
  }
  QString auto_save_name(const QString& line) override {
    return on_auto_save_name ? on_auto_save_name(line) : QString();
  }
  void saved_file(const QString& name) override { saved << name; }
};

// A send-line filter made of a function.
struct FilterStub : SendLineFilter {
  std::function<bool(QString&)> fn;
  bool filter_line(QString& line) override { return fn ? fn(line) : true; }
};

// A direct-file transfer for tests: carries the transfer while the record's `direct_file`
// is set; sends the lines of `source` (each with the end of block), writes received lines
// to `written`, and reports its counts every 2000 characters sent and 500 received.
struct DirectFileStub : TransferMode {
  std::function<bool(QString&)> source;  // false at the end of the file
  QStringList written;
  int closes = 0;
  bool carries(const MachineSettingsRecord& r) const override { return r.direct_file; }
  QString note_suffix() const override { return QStringLiteral(" Direct"); }
  bool prepare_send(EngineContext&) override { return true; }
  int open_send(EngineContext&, int& first) override {
    first = 1;
    return 2000000;
  }
  LineStep next_line(EngineContext& cx, QString& line) override {
    if (!source || !source(line)) return LineStep::End;
    line += eob_text(cx.rec().EOB_type, cx.rec().punch_format);
    std::int64_t count = 0;
    if (cx.program().count_transfer(line.size(), 2000, &count))
      cx.note(lang(T_SENT) + QLatin1Char(' ') + QString::number(count) + QLatin1Char(' ') + lang(T_CHARS));
    return LineStep::Line;
  }
  void send_ended(EngineContext& cx) override { cx.rec().direct_file = false; }
  void take_line(EngineContext& cx, const QString& line) override {
    written << line;
    std::int64_t count = 0;
    if (cx.program().count_transfer(line.size(), 500, &count))
      cx.note(lang(T_RECEIVED) + QLatin1Char(' ') + QString::number(count) + QLatin1Char(' ') + lang(T_CHARS));
  }
  bool finish_receive(EngineContext& cx) override {
    MachineSettingsRecord& r = cx.rec();
    if (!r.global_string1.isEmpty()) {
      const QString rest = r.global_string1;
      r.global_string1.clear();
      cx.engine().add_received_line(rest);
    }
    cx.note(lang(T_FINISHED_RECEIVING) + note_suffix());
    ++closes;
    r.direct_file = false;
    if (r.auto_dnc_flag) {
      cx.buffer().clear_editor();
      cx.engine().enter_serve_wait();
    }
    cx.engine().enable_buttons();
    return true;
  }
  void stop(EngineContext& cx) override {
    if (cx.rec().direct_file) ++closes;
  }
};

// Records what the editor model reports: active-line moves, caret moves, appended lines.
struct BufferLog : RecordingObserver {
  std::vector<int> active;
  std::vector<int> caret;
  int appended = 0;
  void buffer_changed(int, const BufferChange& c) override {
    if (c.kind == BufferChange::ActiveLine) active.push_back(c.first);
    if (c.kind == BufferChange::Caret) caret.push_back(c.first);
    if (c.kind == BufferChange::Appended) appended += c.count;
  }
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

// Answers as the program's headless prompter (src/app/headless.cpp).
struct HeadlessPrompter : Prompter {
  int show_program_message(const QString&, const QString&, int) override { return 0; }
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
  ScriptStub script_stub;
  ServeStub serve_stub;
  DirectFileStub direct_stub;
  std::vector<Attachment> attachments;  // detached before the engine goes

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
    attachments.clear();
    engine.reset();
    machine.reset();
  }
  // The record with its run-time state, writable as an extension sees it.
  MachineSettingsRecord& rec() { return engine->context().rec(); }
  // The test script host, attached on first use.
  ScriptStub& scripts() {
    if (!scripts_attached_) attachments.push_back(engine->attach_script_host(script_stub));
    scripts_attached_ = true;
    return script_stub;
  }
  // The test serve handler, attached on first use.
  ServeStub& serve_handler() {
    if (!serve_attached_) attachments.push_back(engine->attach_serve_handler(serve_stub));
    serve_attached_ = true;
    return serve_stub;
  }
  // The test direct-file transfer, attached on first use.
  DirectFileStub& direct_file() {
    if (!direct_attached_) attachments.push_back(engine->attach_transfer_mode(direct_stub));
    direct_attached_ = true;
    return direct_stub;
  }
  // Time moves by 1 ms whenever the engine lets events run outside its pump.
  void pump_events_by_clock() {
    engine->set_event_pump([this] { run(1); });
  }
  void program_lines(const QStringList& lines) { engine->buffer().set_lines(lines); }
  void run(std::int64_t ms) { clock.advance(ms); }
  bool run_until(const std::function<bool()>& done, std::int64_t limit_ms = 60000) {
    return clock.run_until(done, limit_ms);
  }
  bool has_note(const QString& s) const { return obs.notes.contains(s); }

 private:
  bool scripts_attached_ = false;
  bool serve_attached_ = false;
  bool direct_attached_ = false;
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
