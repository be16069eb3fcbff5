#include "serving/auto_serve.h"
#include "settings/data_folder.h"
#include "settings/language.h"

#include "engine/channel_engine.h"
#include "engine/serve_handler.h"
#include "ports/timer_service.h"
#include "serving/saved_files_log.h"
#include "serving/serve_names.h"
#include "settings/atomic_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>

namespace lathmere {

namespace {

bool has_command(const QString& line, const QString& command) {
  return !command.isEmpty() && line.contains(command);
}

}  // namespace

class AutoServe::Handler final : public ServeHandler {
 public:
  explicit Handler(AutoServe& s) : s_(s) {}
  void after_reception() override { s_.after_reception(); }
  void reset() override {
    s_.rec().receive_or_send = kServeReset;
    s_.set_receive_or_send();
  }
  QString auto_save_name(const QString& line) override { return s_.auto_save_name(line); }
  void saved_file(const QString& name) override { s_.log_saved_file(name); }
  ServeRole send_role() const override { return s_.send_role(); }

 private:
  AutoServe& s_;
};

AutoServe::AutoServe(ChannelEngine& engine, TimerService& timers)
    : engine_(engine), timers_(timers), handler_(std::make_unique<Handler>(*this)) {}

AutoServe::~AutoServe() { detach(); }

void AutoServe::attach() { attachment_ = engine_.attach_serve_handler(*handler_); }

void AutoServe::detach() { attachment_.reset(); }

MachineSettingsRecord& AutoServe::rec() { return engine_.context().rec(); }

QString AutoServe::fallback_folder() const {
  return browser_folder_or(browser_folder_, engine_.program().data_folder);
}

QString AutoServe::refusal_text(bool save, const QString& name) const {
  return (save ? lang(T_SAVE) : QStringLiteral("Get")) + QStringLiteral(" refused: \"") + name +
         QStringLiteral("\" is outside the ") + (save ? QStringLiteral("save") : QStringLiteral("read")) +
         QStringLiteral(" folder");
}

void AutoServe::take_command_name(const MachineFileName& name) {
  MachineSettingsRecord& r = rec();
  if (name.refused) {
    refused_name_ = name.name;
    r.global_filename.clear();
  } else {
    refused_name_.clear();
    r.global_filename = name.path;
  }
}

int AutoServe::get_command_in_editor() {
  MachineSettingsRecord& r = rec();
  if (r.trigger_autosave_flag) {
    r.trigger_autosave_flag = false;
    return kServeAutoSave;
  }
  int result = kServeWait;
  const ProgramBuffer& buffer = engine_.buffer();
  const int count = std::min(buffer.editor_line_count(), 10);
  for (int i = 1; i <= count; ++i) {
    if (!r.auto_dnc_flag) continue;
    const QString line = buffer.line(i);
    if (has_command(line, r.AutoSaveCommand)) result = kServeAutoSave;
    if (has_command(line, r.GetCommand)) {
      take_command_name(command_file_name(r, NameKind::Read, line, r.GetCommand, fallback_folder()));
      return kServeSend;
    }
    if (has_command(line, r.SaveCommand)) {
      take_command_name(command_file_name(r, NameKind::Save, line, r.SaveCommand, fallback_folder()));
      engine_.set_and_display_filename(r.global_filename);
      return kServeReceive;
    }
    if (has_command(line, r.LogCommand)) {
      refused_name_.clear();
      r.global_filename = log_file_path();
      return kServeSend;
    }
    if (has_command(line, r.ResetCommand)) return kServeReset;
  }
  return result;
}

ServeRole AutoServe::send_role() const {
  const MachineSettingsRecord& r = engine_.rec();
  if (!r.auto_dnc_flag || r.receive_or_send != kServeSend) return ServeRole::None;
  return r.global_filename == log_file_path() ? ServeRole::Log : ServeRole::Get;
}

QString AutoServe::log_file_path() const {
  return folder_with_separator(engine_.program().data_folder) + QStringLiteral("log.nc");
}

void AutoServe::after_reception() {
  MachineSettingsRecord& r = rec();
  ProgramBuffer& buffer = engine_.buffer();
  r.receive_or_send = get_command_in_editor();
  switch (r.receive_or_send) {
    case kServeReset:
      buffer.clear_editor();
      set_receive_or_send();
      return;
    case kServeSend:
      buffer.clear_editor();
      if (r.global_filename.isEmpty() && !refused_name_.isEmpty()) {
        // The control learns nothing about folders outside the read folder.
        engine_.program().set_pending_note(refusal_text(false, refused_name_));
        serve_not_found(refused_name_, true);
        r.global_filename = folder_with_separator(engine_.program().data_folder) + QStringLiteral("notfound.nc");
      } else {
        get_file(r.global_filename);
      }
      set_receive_or_send();
      return;
    case kServeReceive:
      buffer.clear_editor();
      r.auto_receive_flag = true;
      set_receive_or_send();
      return;
    case kServeWait:
      if (r.auto_receive_flag && !save_announced_program())
        keep_unsaved_program();
      else
        buffer.clear_editor();
      r.auto_receive_flag = false;
      set_receive_or_send();
      return;
    default:
      if (r.auto_receive_flag) {
        r.auto_receive_flag = false;
        r.receive_or_send = kServeReset;
        if (!save_announced_program()) keep_unsaved_program();
        set_receive_or_send();
      } else if (autosave_refused_) {
        // The program named a save file outside the save folder: it is not saved (the
        // control still holds it) and the channel waits for the next command.
        autosave_refused_ = false;
        engine_.program().set_pending_note(refusal_text(true, refused_name_));
        r.receive_or_send = kServeReset;
        set_receive_or_send();
      }
      return;
  }
}

bool AutoServe::save_announced_program() {
  MachineSettingsRecord& r = rec();
  if (r.global_filename.isEmpty()) {
    engine_.program().set_pending_note(refusal_text(true, refused_name_));
    return true;
  }
  const QString name = r.global_filename;
  // A slow disk finishes the save in the background (it holds the program's bytes) and
  // logs it then; the channel goes back to listening meanwhile.
  const SaveOutcome outcome = engine_.auto_save_file(name, [this, name] { log_saved_file(name); });
  if (outcome == SaveOutcome::Failed) return false;
  if (outcome == SaveOutcome::Saved) log_saved_file(name);
  return true;
}

bool AutoServe::listen() {
  if (engine_.receive_button()) return true;
  // The unsaved text could not be kept (or the port did not open): the reception that ran
  // is over, what the control sends is dropped until the next Receive, the buttons come
  // back and the status line says why (a failed save leaves its note for the next Receive).
  engine_.enable_buttons();
  rec().abort2 = true;
  const QString why = engine_.program().take_pending_note();
  if (!why.isEmpty() && why != engine_.status_text()) engine_.note(why);
  return false;
}

void AutoServe::keep_unsaved_program() {
  engine_.buffer().set_memo_modified(true);
  rec().memo_modified = true;
}

void AutoServe::set_receive_or_send() {
  MachineSettingsRecord& r = rec();
  if (!r.auto_dnc_flag) return;
  switch (r.receive_or_send) {
    case kServeWait: {
      engine_.clear_filename();
      // A note left by a failed save stays visible after the waiting text.
      const QString pending = engine_.program().take_pending_note();
      if (!listen()) break;
      engine_.set_editor_writable(false);
      engine_.note(lang(T_WAITING_FOR_SERVER_COMMAND));
      if (!pending.isEmpty()) engine_.note(pending);
      autosave_refused_ = false;
      break;
    }
    case kServeSend:
      engine_.set_and_display_filename(r.global_filename);
      engine_.buffer().highlight_line(1);
      engine_.send_button();
      r.abort2 = false;
      break;
    case kServeReceive:
      engine_.receive_button();
      r.auto_receive_flag = true;
      engine_.set_and_display_filename(r.global_filename);
      engine_.note(r.global_filename.isEmpty()
                       ? lang(T_WAITING_TO_RECEIVE_FILE)
                       : lang(T_WAITING_TO_RECEIVE_FILE) + QLatin1Char(' ') + file_part(r.global_filename));
      autosave_refused_ = false;
      break;
    case kServeReset:
      // The engine resets only once a send's tail has left the port (Receive purges it).
      engine_.stop_send_task();
      // A send still waiting for the control's start signal is abandoned too: a later XON
      // must not start it.
      r.waiting_for_xon_to_punch = false;
      r.waiting_for_cts_to_punch = false;
      engine_.clear_filename();
      r.abort2 = true;
      // Text not saved stays when the Receive could not keep it.
      if (listen() || !engine_.buffer().is_memo_modified()) engine_.buffer().clear_editor();
      r.receive_or_send = kServeWait;
      autosave_refused_ = false;
      break;
    default:
      break;
  }
}

bool AutoServe::get_file(const QString& file_name) {
  const QFileInfo info(file_name);
  if (info.isFile()) {
    if (engine_.load_file_into_editor(file_name)) return true;
    // It is there but cannot be read: the PC says why and the control is told.
    engine_.program().set_pending_note(engine_.status_text());
    serve_not_found(file_name, false);
    return false;
  }
  serve_not_found(file_name, !QFileInfo(info.absolutePath()).isDir());
  return false;
}

void AutoServe::serve_not_found(const QString& file_name, bool path_missing) {
  MachineSettingsRecord& r = rec();
  const QStringList lines = {QStringLiteral("%"),
                             r.LogProgNumber,
                             QLatin1Char('(') + file_part(file_name) + QLatin1Char(')'),
                             path_missing ? QStringLiteral("(PATH NOT FOUND)") : QStringLiteral("(FILE NOT FOUND)"),
                             QStringLiteral("M30"),
                             QStringLiteral("%")};
  QByteArray bytes;
  for (const QString& l : lines) bytes += l.toLatin1() + "\r\n";
  const QString path = folder_with_separator(engine_.program().data_folder) + QStringLiteral("notfound.nc");
  QString error;
  if (write_file_atomically(path, bytes, &error) && engine_.load_file_into_editor(path)) return;
  // Not written: the program goes into the editor as it is, never an older notfound.nc that
  // names another file.
  r.global_filename = path;
  engine_.buffer().set_lines(lines);
  engine_.set_and_display_filename(path);
}

bool AutoServe::log_saved_file(const QString& name) {
  QString error;
  const MachineSettingsRecord& r = rec();
  if (lathmere::log_saved_file(engine_.program().data_folder, r.LogCommand, r.MAX_LOG, name,
                               QDateTime::currentDateTime(), &error))
    return true;
  const QString text = QStringLiteral("log.nc: ") + error;
  engine_.note(text);
  engine_.program().set_pending_note(text);
  return false;
}

QString AutoServe::auto_save_name(const QString& line) {
  const MachineFileName name = lathmere::auto_save_name(rec(), line, fallback_folder());
  if (name.refused) {
    refused_name_ = name.name;
    if (rec().auto_dnc_flag) autosave_refused_ = true;
    engine_.note(refusal_text(true, name.name));
    return {};
  }
  return name.path;
}

}  // namespace lathmere
