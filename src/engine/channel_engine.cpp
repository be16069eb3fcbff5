// The channel: status notes, the frame's buttons (Clear, Reset, Save), the extension
// points, transfer events, settings, and the port's events.
#include "engine/channel_engine.h"
#include "settings/language.h"

#include "engine/engine_internal.h"
#include "ports/port.h"
#include "ports/timer_service.h"


namespace lathmere {

// ---------------------------------------------------------------- program state

bool ProgramState::count_transfer(qsizetype n, int step, std::int64_t* count) {
  // The counters are shared across threads, so they change only under the mutex. The total is
  // reported only once it exceeds the last report by more than `step`. For example, with step 500,
  // counts of 300 and then 300 give 600, which is reported; the next report then needs more than
  // 1100.
  std::lock_guard<std::mutex> lock(mutex);
  transfer_char_count += n;
  if (transfer_char_count <= reported_char_count + step) return false;
  reported_char_count = transfer_char_count;
  *count = transfer_char_count;
  return true;
}

// Reading and clearing happen under one lock, so each note is handed out at most once.
QString ProgramState::take_pending_note() {
  std::lock_guard<std::mutex> lock(mutex);
  QString s = pending_note;
  pending_note.clear();
  return s;
}

void ProgramState::set_pending_note(const QString& s) {
  std::lock_guard<std::mutex> lock(mutex);
  pending_note = s;
}

bool ProgramState::remote_request() {
  std::lock_guard<std::mutex> lock(mutex);
  return remote_request_flag;
}

void ProgramState::set_remote_request(bool on) {
  std::lock_guard<std::mutex> lock(mutex);
  remote_request_flag = on;
}

// ---------------------------------------------------------------- colours

NoteColour note_colour(const MachineSettingsRecord& r) {
  // A Binary file type takes precedence over Mazatrol, and Mazatrol over auto serve; everything
  // else is red.
  if (r.file_type == kFileBinary) return NoteColour::Green;
  if (r.file_type == kFileMazatrol || r.file_type == kFileMazatrolT1) return NoteColour::Purple;
  if (r.auto_dnc_flag) return NoteColour::Blue;
  return NoteColour::Red;
}

unsigned note_rgb(NoteColour c) {
  switch (c) {
    case NoteColour::Green: return 0x008000;
    case NoteColour::Purple: return 0x800080;
    case NoteColour::Blue: return 0x0000FF;
    case NoteColour::Red: break;
  }
  // This also covers any value the switch does not name.
  return 0xFF0000;
}

const char* note_list_colour(NoteColour c) {
  switch (c) {
    // These list colours are strings without a '#', and for green and purple they differ from the
    // note_rgb values.
    case NoteColour::Green: return "0DA60D";
    case NoteColour::Purple: return "800094";
    case NoteColour::Blue: return "0000FF";
    case NoteColour::Red: break;
  }
  return "FF0000";
}

// ---------------------------------------------------------------- extension points

// The send-line script as the filter of the script stage: runs the attached host's
// compiled send-line script on the prepared line.
class ChannelEngine::ScriptFilter final : public SendLineFilter {
 public:
  explicit ScriptFilter(ChannelEngine& e) : e_(e) {}
  bool filter_line(QString& line) override {
    MachineSettingsRecord& r = e_.rec_;
    // The line passes through unchanged when scripts are skipped, when no send-line script is set,
    // when the third compiled flag is clear, or when no host is attached.
    if (r.global_skip_basic_flag || r.SendLineScript.isEmpty() || !r.compiled[2] || !e_.scripts_) return true;
    // The script reads and writes the line through the record's global_basic_line, so the line is
    // copied in before run() and read back after it.
    r.global_basic_line = line;
    e_.scripts_->run(ScriptSlot::SendLine);
    line = r.global_basic_line;
    // The script dropped the line: go on with the next one.
    return !(line.isEmpty() && r.StripBlankLines);
  }

 private:
  ChannelEngine& e_;
};

Attachment ChannelEngine::attach_script_host(ScriptHost& host) {
  // Only one host is held, and a later attach replaces it. Detaching clears the pointer only if it
  // still points at this host, so detaching an older host leaves a newer one in place.
  scripts_ = &host;
  return Attachment([this, h = &host] {
    if (scripts_ == h) scripts_ = nullptr;
  });
}

Attachment ChannelEngine::attach_send_filter(SendLineStage stage, SendLineFilter& filter) {
  auto at = filters_.begin();
  while (at != filters_.end() && static_cast<int>(at->first) <= static_cast<int>(stage)) ++at;
  filters_.insert(at, {stage, &filter});
  // Detaching removes the first entry that points at this filter.
  return Attachment([this, f = &filter] {
    for (auto it = filters_.begin(); it != filters_.end(); ++it)
      if (it->second == f) {
        filters_.erase(it);
        return;
      }
  });
}

Attachment ChannelEngine::attach_serve_handler(ServeHandler& handler) {
  serve_ = &handler;
  return Attachment([this, h = &handler] {
    if (serve_ == h) serve_ = nullptr;
  });
}

Attachment ChannelEngine::attach_transfer_mode(TransferMode& mode) {
  modes_.push_back(&mode);
  return Attachment([this, m = &mode] {
    // The send side is told to forget the mode as well, so it keeps no pointer to a detached mode.
    std::erase(modes_, m);
    send_.forget_mode(m);
  });
}

TransferMode* ChannelEngine::mode_for(const MachineSettingsRecord& r) {
  // The search runs newest-first, so the last attached mode that carries the record wins. The
  // built-in text transfer is the fallback, and the result is null when even that does not carry
  // the record.
  for (auto it = modes_.rbegin(); it != modes_.rend(); ++it)
    if ((*it)->carries(r)) return *it;
  return text_transfer_.carries(r) ? &text_transfer_ : nullptr;
}

bool ChannelEngine::filter_send_line(SendLineStage stage, QString& line) {
  // The filters of one stage run in order, and the first one that returns false stops the chain
  // and drops the line.
  for (const auto& [s, f] : filters_)
    if (s == stage && !f->filter_line(line)) return false;
  return true;
}

void ChannelEngine::stop_modes() {
  // Every attached mode and the text transfer are told to stop, whether or not they are running.
  for (TransferMode* m : modes_) m->stop(context_);
  text_transfer_.stop(context_);
}

bool ChannelEngine::mode_busy() const {
  // Only attached modes are checked here; the text transfer is not.
  for (const TransferMode* m : modes_)
    if (m->busy()) return true;
  return false;
}

MachineSettingsRecord& EngineContext::rec() { return engine_.rec_; }
ProgramState& EngineContext::program() { return engine_.program_; }
ProgramBuffer& EngineContext::buffer() { return engine_.buffer_; }
Port* EngineContext::port() { return engine_.port_; }
Clock& EngineContext::clock() { return engine_.clock_; }
TimerService& EngineContext::timers() { return engine_.timers_; }
int EngineContext::machine() const { return engine_.machine_; }
void EngineContext::note(const QString& text) { engine_.note(text); }
void EngineContext::note_error(const QString& text) { engine_.note_error(text); }
void EngineContext::set_progress(int percent, bool visible) { engine_.set_progress(percent, visible); }
bool EngineContext::filter_send_line(SendLineStage stage, QString& line) {
  return engine_.filter_send_line(stage, line);
}
void EngineContext::transfer_started(TransferKind kind) { engine_.transfer_began(kind); }
// This adds to a counter only. Unlike sent_to_port, nothing is hashed and no lines are counted.
void EngineContext::count_transfer_bytes(TransferKind kind, std::int64_t n) {
  (kind == TransferKind::Send ? engine_.send_bytes_ : engine_.receive_bytes_) += n;
}
void EngineContext::sent_to_port(const char* data, std::int64_t n) {
  engine_.send_bytes_ += n;
  engine_.sent_over_line(data, n);
}
void EngineContext::received_into_file(const QString& path, const QString& sha256, std::int64_t lines) {
  engine_.received_into_file(path, sha256, lines);
}
void EngineContext::transfer_ended(TransferKind kind, TransferOutcome outcome, const QString& detail) {
  kind == TransferKind::Send ? engine_.send_ended(outcome, detail) : engine_.receive_ended(outcome, detail);
}

// ---------------------------------------------------------------- transfer events

void ChannelEngine::transfer_began(TransferKind kind) {
  // A reception that auto serve is still dispatching ends before anything new starts.
  if (serve_dispatching_) end_served_reception();
  // The form is fixed when the transfer starts, so the end report names the form that actually
  // ran.
  const TransferMode* mode = mode_for(rec_);
  const TransferForm form = mode ? mode->form() : TransferForm::Text;
  // The origin is consumed here so that it applies to one transfer only. starting_origin_ holds it
  // only while the observer is notified and is cleared again at the end.
  starting_origin_ = std::exchange(next_origin_, QString());
  if (kind == TransferKind::Send) {
    // From now until the send ends a CTS change starts or holds it.
    if (port_) port_->WatchCtsClosely(true);
    // Arming send_reported_ lets send_ended report this send, once.
    send_reported_ = true;
    send_bytes_ = 0;
    send_hash_.reset();
    send_lines_ = 0;
    send_file_ = rec_.nc_filename;
    send_form_ = form;
    send_role_ = serve_ ? serve_->send_role() : ServeRole::None;
    send_started_ = QDateTime::currentDateTimeUtc();
    // A send names its file at the start. A reception names none, because the name it is saved
    // under is known only later.
    observer_->transfer_started(machine_, kind, send_file_);
  } else {
    receive_reported_ = true;
    receive_bytes_ = 0;
    receive_saved_name_.clear();
    receive_saved_ = SaveResult();
    receive_pending_name_.clear();
    receive_form_ = form;
    receive_started_ = QDateTime::currentDateTimeUtc();
    observer_->transfer_started(machine_, kind, QString());
  }
  starting_origin_.clear();
}

void ChannelEngine::report_end(TransferKind kind, TransferOutcome outcome, const QString& file,
                               std::int64_t bytes, const QString& detail) {
  TransferEnd end;
  end.kind = kind;
  end.outcome = outcome;
  end.file_name = file;
  end.bytes = bytes;
  end.detail = detail;
  if (const TransferMode* mode = mode_for(rec_)) end.form = mode->form();
  // report_end serves transfers that never started. It also consumes the pending origin, so that
  // origin does not carry over to the next transfer.
  end.origin = std::exchange(next_origin_, QString());  // a transfer that could not start
  end.ended_utc = QDateTime::currentDateTimeUtc();
  observer_->transfer_ended(machine_, end);
}

void ChannelEngine::send_ended(TransferOutcome outcome, const QString& detail) {
  // The exchange disarms the report, so the several paths that end a send (Clear, Reset, port
  // loss, exit) report it only once, and only after transfer_began.
  if (!std::exchange(send_reported_, false)) return;
  if (port_) port_->WatchCtsClosely(false);
  TransferEnd end;
  end.kind = TransferKind::Send;
  end.outcome = outcome;
  end.port_lost = ending_port_lost_;
  end.form = send_form_;
  end.serve = send_role_;
  end.started_utc = send_started_;
  end.ended_utc = QDateTime::currentDateTimeUtc();
  end.file_name = send_file_;
  end.bytes = send_bytes_;
  end.detail = detail;
  end.sha256 = QString::fromLatin1(send_hash_.result().toHex());
  end.lines = send_lines_;
  observer_->transfer_ended(machine_, end);
}

void ChannelEngine::sent_over_line(const char* data, qsizetype n) {
  // Bytes written while no send is being reported are left out of the hash and the line count.
  if (!send_reported_ || n <= 0) return;
  send_hash_.addData(QByteArrayView(data, n));
  // Lines are counted by the byte the engine puts on the line for '\n', so they match the
  // translated end of block.
  const char eob = static_cast<char>(engine_out_byte(rec_, '\n'));
  send_lines_ += std::count(data, data + n, eob);
}

void ChannelEngine::received_into_file(const QString& path, const QString& sha256, std::int64_t lines) {
  // This has no effect outside a reported reception. A new save result replaces any earlier one.
  if (!receive_reported_) return;
  receive_saved_name_ = path;
  receive_saved_ = SaveResult();
  receive_saved_.sha256 = sha256;
  receive_saved_.lines = lines;
}

void ChannelEngine::receive_ended(TransferOutcome outcome, const QString& detail) {
  // Auto serve's dispatch pressing Receive again ends the reception it dispatches: that
  // reception finished.
  if (serve_dispatching_) {
    end_served_reception();
    return;
  }
  receive_ended(outcome, detail, ServeRole::None);
}

void ChannelEngine::receive_ended(TransferOutcome outcome, const QString& detail, ServeRole role) {
  // As with sends, the reception is reported only once after transfer_began.
  if (!std::exchange(receive_reported_, false)) return;
  TransferEnd end;
  end.kind = TransferKind::Receive;
  end.outcome = outcome;
  end.port_lost = ending_port_lost_;
  end.form = receive_form_;
  end.serve = role;
  end.started_utc = receive_started_;
  end.ended_utc = QDateTime::currentDateTimeUtc();
  // A command program is not kept anywhere (the name shown may be the file it asks for).
  if (role != ServeRole::Command) end.file_name = rec_.nc_filename;
  end.bytes = receive_bytes_;
  end.detail = detail;
  // The file the received program was saved to (auto serve may have moved on to the next
  // name already), with the saved bytes' fingerprint.
  if (!receive_saved_name_.isEmpty()) {
    end.file_name = receive_saved_name_;
    end.sha256 = receive_saved_.sha256;
    end.lines = receive_saved_.lines;
    end.backup_file = receive_saved_.backup_path;
  } else if (!receive_pending_name_.isEmpty()) {
    end.file_name = receive_pending_name_;
  }
  observer_->transfer_ended(machine_, end);
}

void ChannelEngine::dispatch_served_reception() {
  // The flag stays set while the handler dispatches, so a Receive pressed inside after_reception
  // ends this reception through end_served_reception. The exchange there means the call below does
  // nothing if that has already happened.
  serve_dispatching_ = true;
  serve_->after_reception();
  end_served_reception();
}

void ChannelEngine::end_served_reception() {
  if (!std::exchange(serve_dispatching_, false)) return;
  // A reception with no saved or pending name is reported as a command. For those, receive_ended
  // leaves out the file name.
  const bool saved = !receive_saved_name_.isEmpty() || !receive_pending_name_.isEmpty();
  receive_ended(TransferOutcome::Finished, lang(T_FINISHED_RECEIVING), saved ? ServeRole::Save : ServeRole::Command);
}

// ---------------------------------------------------------------- settings

namespace {
// The fields a configuration dialog edits: the machine's keys in DNC.ini and what loading
// derives from them.
void copy_configuration(const MachineSettingsRecord& f, MachineSettingsRecord& t) {
  // Only the configuration is copied. Runtime fields such as transfer flags, buffers and the
  // current file name stay as they are.
  t.punch_format = f.punch_format;
  t.comm_handshake = f.comm_handshake;
  t.punch_wait = f.punch_wait;
  t.comm_port = f.comm_port;
  t.CommDevice = f.CommDevice;
  t.comm_baud_rate = f.comm_baud_rate;
  t.comm_parity = f.comm_parity;
  t.comm_data_bits = f.comm_data_bits;
  t.comm_stop_bits = f.comm_stop_bits;
  t.EOB_type = f.EOB_type;
  t.WaitForSignalChecked = f.WaitForSignalChecked;
  t.auto_dnc_flag = f.auto_dnc_flag;
  t.SelectStart = f.SelectStart;
  t.BeforeString = f.BeforeString;
  t.AfterString = f.AfterString;
  t.DefaultExtension = f.DefaultExtension;
  t.DefaultReadDirectory = f.DefaultReadDirectory;
  t.DefaultSaveDirectory = f.DefaultSaveDirectory;
  t.EndofReceiveString = f.EndofReceiveString;
  t.StripComments = f.StripComments;
  t.StartCommentChar = f.StartCommentChar;
  t.EndCommentChar = f.EndCommentChar;
  t.StripBlankLines = f.StripBlankLines;
  t.EndChar34 = f.EndChar34;
  t.EndChar20 = f.EndChar20;
  t.EndSecondPercent = f.EndSecondPercent;
  t.EndOnString = f.EndOnString;
  t.SendChar20 = f.SendChar20;
  t.UseSubprograms = f.UseSubprograms;
  t.UseLOOP = f.UseLOOP;
  t.GetCommand = f.GetCommand;
  t.SaveCommand = f.SaveCommand;
  t.LogCommand = f.LogCommand;
  t.ResetCommand = f.ResetCommand;
  t.AutoSaveCommand = f.AutoSaveCommand;
  t.LogProgNumber = f.LogProgNumber;
  t.StripChars = f.StripChars;
  t.send_char_or_line = f.send_char_or_line;
  t.in_buffer = f.in_buffer;
  t.out_buffer = f.out_buffer;
  t.send_queue_ms = f.send_queue_ms;
  t.FilterFiles = f.FilterFiles;
  t.always_init_comm = f.always_init_comm;
  t.SendButtonScript = f.SendButtonScript;
  t.ReceiveButtonScript = f.ReceiveButtonScript;
  t.SendLineScript = f.SendLineScript;
  t.ReceiveLineScript = f.ReceiveLineScript;
  t.AfterReceiveTimer = f.AfterReceiveTimer;
  t.AutoReceiveSeconds = f.AutoReceiveSeconds;
  t.translated_strip_chars_string = f.translated_strip_chars_string;
  t.MAX_LOG = f.MAX_LOG;
  t.RenumberStart = f.RenumberStart;
  t.RenumberIncrement = f.RenumberIncrement;
  t.ExistingOnly = f.ExistingOnly;
  t.AddSpaces = f.AddSpaces;
  t.IncludeComments = f.IncludeComments;
  t.file_type = f.file_type;
  t.backup_directory = f.backup_directory;
  t.sub_file_prefix = f.sub_file_prefix;
  t.CharTransFile = f.CharTransFile;
  t.trans_chars_out = f.trans_chars_out;
  t.trans_chars_in = f.trans_chars_in;
  t.AutoSavePrefix = f.AutoSavePrefix;
}
}  // namespace

bool ChannelEngine::apply_settings(const MachineSettingsRecord& edited, QString* reason) {
  // Every send, reception, drain, wait for a start signal and busy mode counts as a transfer in
  // progress. The copied fields include the port and format settings that a running transfer
  // reads.
  const bool busy = rec_.punch_thread_run || rec_.punching || rec_.receiving_flag || send_draining() ||
                    rec_.waiting_for_xon_to_punch || rec_.waiting_for_cts_to_punch || mode_busy();
  if (busy) {
    if (reason) *reason = QStringLiteral("A transfer is running: apply the settings again once it has ended");
    return false;
  }
  copy_configuration(edited, rec_);
  // Reset restores SelectStart from this menu value, so it must follow the edit.
  select_start_menu_ = rec_.SelectStart;
  // A closed port is left untouched.
  if (port_open()) {
    configure_comm_port();
    apply_handshake();
    display_comm_settings_line();
  }
  return true;
}

// ---------------------------------------------------------------- timers and listener

class ChannelEngine::Listener final : public PortListener {
 public:
  explicit Listener(ChannelEngine& e) : e_(e) {}
  // The character count is ignored here.
  void OnRxChar(int) override { e_.on_port_rx(); }
  void OnCTSChange(bool cts) override { e_.on_port_cts(cts); }
  void OnBreak() override { e_.on_port_break(); }
  void OnError(PortErrorKind kind, const QString& message) override { e_.on_port_error(kind, message); }

 private:
  ChannelEngine& e_;
};

ChannelEngine::ChannelEngine(int machine, MachineSettingsRecord settings, ProgramState& program,
                             Clock& clock, TimerService& timers)
    : machine_(machine), rec_(std::move(settings)), program_(program), clock_(clock), timers_(timers) {
  // The listener is created before any port can be set, because set_port and attach_port hand it
  // to the port.
  listener_ = std::make_unique<Listener>(*this);
  select_start_menu_ = rec_.SelectStart;
  buffer_.set_listener([this](const BufferChange& c) { observer_->buffer_changed(machine_, c); });
  script_filter_ = std::make_unique<ScriptFilter>(*this);
  // The script filter is registered at the Script stage. The destructor releases this attachment
  // first, while filters_ still exists.
  script_filter_attachment_ = attach_send_filter(SendLineStage::Script, *script_filter_);
}

ChannelEngine::~ChannelEngine() {
  script_filter_attachment_.reset();
  // Unhooking the listener stops a borrowed port, which may outlive the engine, from calling into
  // it.
  if (port_) port_->SetListener(nullptr);
}

void ChannelEngine::set_port(std::unique_ptr<Port> port) {
  if (port_) port_->SetListener(nullptr);
  // The engine owns this port. The previous port is unhooked before it is replaced.
  owned_port_ = std::move(port);
  port_ = owned_port_.get();
  if (port_) port_->SetListener(listener_.get());
}

void ChannelEngine::attach_port(Port& port) {
  if (port_) port_->SetListener(nullptr);
  // A borrowed port is not owned, so any owned port is released and the caller keeps the new one
  // alive.
  owned_port_.reset();
  port_ = &port;
  port_->SetListener(listener_.get());
}

// ---------------------------------------------------------------- status

QString ChannelEngine::prefixed_note(const QString& text) const {
  // The prefixes follow the same file-type checks as note_colour.
  if (rec_.file_type == kFileBinary) return QStringLiteral("Binary-") + text;
  if (rec_.file_type == kFileMazatrol || rec_.file_type == kFileMazatrolT1) return QStringLiteral("Mazatrol-") + text;
  return text;
}

void ChannelEngine::note(const QString& text) {
  status_text_ = prefixed_note(text);
  observer_->status_note(machine_, status_text_, note_colour(rec_));
}

void ChannelEngine::note_error(const QString& text) {
  status_text_ = prefixed_note(text);
  observer_->error_note(machine_, status_text_, note_colour(rec_));
}

void ChannelEngine::set_progress(int percent, bool visible) {
  progress_ = percent;
  observer_->progress(machine_, percent, visible);
}

void ChannelEngine::set_and_display_filename(const QString& name) {
  rec_.nc_filename = name;
  buffer_.set_file_name(name);
  observer_->file_name(machine_, name);
}

void ChannelEngine::clear_filename() { set_and_display_filename(QString()); }

int ChannelEngine::show_program_message(const QString& title, const QString& text, int type) {
  const bool remote = [&] {
    std::lock_guard<std::mutex> lock(program_.mutex);
    return program_.remote_app;
  }();
  // The message becomes a status note, and 0 is returned, when the program runs remotely (except
  // for type 5), when no prompter is attached, or when the prompter is not interactive.
  if ((remote && type != 5) || !prompter_ || !prompter_->interactive()) {
    note(text.isEmpty() ? title : title + QLatin1Char(' ') + text);
    return 0;
  }
  return prompter_->show_program_message(title, text, type);
}

void ChannelEngine::show_pending_note() {
  const QString s = program_.take_pending_note();
  if (!s.isEmpty()) note(s);
}

// ---------------------------------------------------------------- buttons

void ChannelEngine::reset_machine_state() {
  rec_.global_string1.clear();
  rec_.end_program_flag = false;
  rec_.punching = false;
  rec_.abort2 = false;
  // A running reception is reported as cancelled before its flag is cleared.
  if (rec_.receiving_flag) receive_ended(TransferOutcome::Cancelled, QStringLiteral("Cancelled"));
  rec_.receiving_flag = false;
  rec_.send_xon_flag = false;
  rec_.skip_finish_recieving_flag = false;
  rec_.global_skip_basic_flag = false;
  rec_.global_input_line_number = 1;
  // A send still finishing its line keeps waiting for the machine's XON.
  if (!rec_.punch_thread_run) set_xon_indicator(true);
  rec_.ok_to_save_settings_flag = true;
}

void ChannelEngine::enable_buttons() {
  set_editor_writable(true);
  rec_.send_button_flag = false;
  buttons_enabled_ = true;
  observer_->buttons_enabled(machine_, true);
  buffer_.set_cursor_line(1);
  rec_.abort2 = false;
  rec_.receiving_flag = false;
  rec_.ok_to_save_settings_flag = true;
}

void ChannelEngine::disable_buttons() {
  buttons_enabled_ = false;
  observer_->buttons_enabled(machine_, false);
  rec_.ok_to_save_settings_flag = false;
}

void ChannelEngine::stop_button() {
  reset_machine_state();
  // binary_abort is set before the modes are stopped, so they see it.
  rec_.binary_abort = true;
  stop_modes();
  // With auto serve, Stop goes back to listening by pressing Receive with auto-receive off, and
  // skips everything below.
  if (rec_.auto_dnc_flag) {
    rec_.auto_receive_flag = false;
    receive_button();
    return;
  }
  rec_.clear_button_flag = true;
  enable_buttons();
  // For any file type other than Normal, the editor stays read-only after Stop.
  if (rec_.file_type != kFileNormal) set_editor_writable(false);
  if (program_.multi_machine) set_progress(progress_, false);
  // A send that finishes its line sees the cleared flags at its next step.
  send_.wake_pump();
}

int ChannelEngine::send_single_line(const QString& s) {
  // This returns 2 while anything runs; otherwise it returns punch_line_main's result.
  if (rec_.punch_thread_run || rec_.punching || rec_.receiving_flag || send_draining() || mode_busy()) return 2;
  rec_.abort2 = false;
  rec_.exit_loops_flag = false;
  return punch_line_main(s);
}

void ChannelEngine::stop_script_abort() {
  rec_.abort2 = true;
  send_.wake_pump();
}

void ChannelEngine::clear_button() {
  rec_.punching = false;
  // A result of 2 from the save check cancels the Clear.
  if (check_if_file_saved() == 2) return;
  buffer_.clear_editor();
  rec_.memo_modified = false;
  clear_filename();
}

void ChannelEngine::clear_button_click() { clear_common(false); }

void ChannelEngine::reset_button_click() {
  rec_.direct_file = false;
  rec_.abort2 = true;
  send_.stop_repeat();
  rec_.global_skip_script_load = false;
  rec_.RepeatSend = false;
  purge_port(true, true);
  // This applies only to file types whose value is at least kFileMazatrol.
  if (rec_.file_type >= kFileMazatrol) rec_.waiting_for_xon_to_punch = false;
  // clear_common(true) reports the ends as "Reset" and skips clear_button, so the editor keeps its
  // text.
  clear_common(true);
  display_comm_settings_line();
  if (scripts_) scripts_->halt();
  rec_.SelectStart = select_start_menu_;
  rec_.global_script_file_flag = false;
  rec_.global_script_file_counter = 0;
  send_.clear_series();
}

// `ClearButtonClick` with the Clear button or the Reset button as sender.
void ChannelEngine::clear_common(bool from_reset) {
  // The reception's end is reported before any of its flags are cleared.
  receive_ended(TransferOutcome::Cancelled, from_reset ? QStringLiteral("Reset") : QStringLiteral("Clear"));
  rec_.receiving_flag = false;
  receive_.stop_end_of_file_timer();
  rec_.end_on_char_flag = false;
  rec_.punching = false;
  rec_.exit_loops_flag = true;
  rec_.trigger_autosave_flag = false;
  set_editor_writable(true);
  rec_.abort2 = true;
  set_progress(0, program_.multi_machine && rec_.punch_thread_run);
  // The send task ends at its next character without writing more; a send that waits for
  // the machine's signal is abandoned (a later XON must not start it).
  if (rec_.punch_thread_run) stop_send_task();
  // A drain still emptying the port is cancelled before the send's end is reported, so the report
  // comes once, here.
  send_.cancel_drain();
  send_ended(TransferOutcome::Cancelled, from_reset ? QStringLiteral("Reset") : QStringLiteral("Clear"));
  send_.clear_stop_reason();
  rec_.waiting_for_xon_to_punch = false;
  rec_.waiting_for_cts_to_punch = false;
  receive_.forget_end_line();
  send_.abandon_line();
  send_.drop_chunk();
  // With auto serve and a handler, the handler is reset, and stopping, clearing and reopening the
  // port are all skipped.
  if (rec_.auto_dnc_flag && serve_) {
    serve_reset();
    return;
  }
  receive_.cancel_finishing();
  stop_button();
  if (!from_reset) clear_button();
  // When the port had to be opened, prepare_transfer_port has already noted its outcome, so
  // comm_ready is not noted on top of it.
  bool open_tried = false;
  if (!port_open()) {
    rec_.clear_button_flag = true;
    prepare_transfer_port();
    open_tried = true;  // the attempt has noted its outcome
  }
  if (rec_.auto_dnc_flag)
    note(lang(T_WAITING_FOR_SERVER_COMMAND));
  else if (!open_tried)
    comm_ready();
  // With auto serve the channel listens again (stop_button pressed Receive).
  if (!rec_.auto_dnc_flag) rec_.abort2 = true;
  if (program_.multi_machine) set_progress(0, false);
}

bool ChannelEngine::save_button_click() {
  if (buffer_.is_empty_program()) return false;
  set_editor_writable(true);
  rec_.punching = false;
  rec_.end_program_flag = false;
  return save_editor_file();
}

void ChannelEngine::form_close_query() {
  note(lang(T_CLOSING) + QStringLiteral(" Lathmere"));
  rec_.abort2 = true;
  rec_.punching = false;
  rec_.end_program_flag = true;
}

void ChannelEngine::open_port_at_start() {
  prepare_transfer_port();
  rec_.abort2 = true;
}

void ChannelEngine::serve_reset() {
  rec_.receive_or_send = 103;
  if (serve_) serve_->reset();
}

void ChannelEngine::enter_serve_wait() {
  // This does nothing without auto serve or a handler.
  if (!rec_.auto_dnc_flag || !serve_) return;
  serve_reset();
}

void ChannelEngine::close_for_exit() {
  // Every abort and exit flag is set before the modes, timers and send task are stopped. Both ends
  // are reported as closing, and the port closes last.
  rec_.binary_abort = true;
  rec_.abort2 = true;
  rec_.exit_loops_flag = true;
  rec_.end_program_flag = true;
  stop_modes();
  receive_.cancel_finishing();
  receive_.stop_end_of_file_timer();
  send_.stop_timers();
  stop_send_task();
  send_ended(TransferOutcome::Cancelled, lang(T_CLOSING));
  receive_ended(TransferOutcome::Cancelled, lang(T_CLOSING));
  if (port_ && port_->Active()) port_->Close();
  if (scripts_) scripts_->halt();
}

// ---------------------------------------------------------------- port events

void ChannelEngine::on_port_break() { note(QStringLiteral("Break signal detected...")); }

void ChannelEngine::on_port_error(PortErrorKind kind, const QString& message) {
  switch (kind) {
    case PortErrorKind::DeviceLost: {
      // The port is closed: end what runs, keep what was received. The buttons a transfer
      // took come back also when nothing runs any more: a send that waited for the
      // machine's start signal, or one that found the port closed before this report (a
      // port closes first and reports its loss after).
      const bool sending = rec_.punch_thread_run || rec_.punching;
      const bool receiving = rec_.receiving_flag;
      const bool buttons_taken = !buttons_enabled_;
      const QString lost = port_name() + QLatin1Char(' ') + lang(T_NOT_CONNECTED) +
                           (message.isEmpty() ? QString() : QStringLiteral(": ") + message);
      // The flag is set only around the end reports, so they, and the ends reported by stopping
      // the modes, carry port_lost. It is cleared once those reports are done.
      ending_port_lost_ = true;
      send_ended(TransferOutcome::Failed, lost);
      stop_send_task();
      send_.abandon_line();
      send_.drop_chunk();
      rec_.punching = false;
      rec_.waiting_for_xon_to_punch = false;
      rec_.waiting_for_cts_to_punch = false;
      receive_.stop_end_of_file_timer();
      receive_.cancel_finishing();
      // A partly received line is added to the buffer, so it is kept.
      if (receiving && !rec_.global_string1.isEmpty()) {
        add_received_line(rec_.global_string1);
        rec_.global_string1.clear();
      }
      if (sending || receiving || buttons_taken) enable_buttons();
      rec_.abort2 = true;
      // The buffer is marked as modified, so the received text counts as unsaved.
      if (receiving) rec_.memo_modified = true, buffer_.set_memo_modified(true);
      receive_ended(TransferOutcome::Failed, lost);
      // Modes that move their data themselves end too, closing their files.
      stop_modes();
      ending_port_lost_ = false;
      observer_->port_line(machine_, lang(T_NOT_CONNECTED), false);
      note_error(lost);
      break;
    }
    case PortErrorKind::Io:
    // I/O and settings errors are shown as error notes, and nothing is stopped.
    case PortErrorKind::Settings:
      note_error(message);
      break;
    case PortErrorKind::OpenFailed:
    case PortErrorKind::Framing:
    case PortErrorKind::Overrun:
      // Left to the port's own handling, as the control's own errors are.
      break;
  }
}

}  // namespace lathmere
