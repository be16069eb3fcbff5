// The receive engine: Receive, the received-characters handler (flow control for the
// send, line assembly, end-of-program rules), the finishing step and saving.
#include "engine/channel_engine.h"
#include "settings/language.h"

#include "text/char_format.h"
#include "engine/engine_internal.h"
#include "ports/port.h"
#include "settings/atomic_file.h"

#include <QDir>
#include <QFileInfo>

namespace lathmere {

// ---------------------------------------------------------------- Receive button

void ChannelEngine::receive_button() {
  stop_send_task();
  in_line_ = false;
  rec_.RepeatSend = false;
  receive_ended(TransferOutcome::Cancelled, lang(T_WAITING_FOR_DATA));
  // No mode carries this machine's transfers (binary or Mazatrol without one), or the
  // mode refuses: nothing starts.
  TransferMode* mode = mode_for(rec_);
  if (!mode || !mode->prepare_receive(context_)) return;
  rec_.ok_to_save_settings_flag = false;
  clear_filename();

  rec_.end_on_char_flag = false;
  rec_.trigger_autosave_flag = false;
  set_editor_writable(false);
  buffer_.show_active_line(true);
  rec_.is_doing_binary = false;
  rec_.skip_finish_recieving_flag = false;
  rec_.is_first_line = true;
  rec_.is_last_line = false;
  rec_.send_xon_flag = false;
  if (scripts_) scripts_->reset_globals();
  rec_.global_input_line_number = 1;
  rec_.looking_for_second_percent_sign = false;
  rec_.end_program_flag = false;
  rec_.first_time_flag = true;
  rec_.global_string1.clear();
  line_cut_reported_ = false;
  finishing_ = false;

  if (check_if_file_saved() == 2) {
    set_editor_writable(true);
    rec_.ok_to_save_settings_flag = true;
    return;
  }

  buffer_.clear_editor();
  rec_.memo_modified = false;
  rec_.punching = false;
  rec_.save_filename.clear();
  rec_.auto_receive_flag = false;
  rec_.clear_button_flag = false;
  rec_.receive_button_flag = true;

  if (!port_open() && rec_.always_init_comm) {
    close_port();
    prepare_transfer_port();
  }
  if (!port_open()) prepare_transfer_port();
  if (!port_open()) {
    rec_.receive_button_flag = false;
    set_editor_writable(true);
    rec_.ok_to_save_settings_flag = true;
    comm_ready();
    report_end(TransferKind::Receive, TransferOutcome::Failed, QString(), 0, status_text_);
    return;
  }

  if (!rec_.ReceiveButtonScript.isEmpty() && scripts_) {
    rec_.compiled[4] = scripts_->load(ScriptSlot::ReceiveButton, rec_.ReceiveButtonScript);
    if (rec_.compiled[4]) scripts_->run(ScriptSlot::ReceiveButton);
  }
  if (!rec_.ReceiveLineScript.isEmpty() && scripts_)
    rec_.compiled[1] = scripts_->load(ScriptSlot::ReceiveLine, rec_.ReceiveLineScript);

  rec_.abort2 = false;
  set_xon_indicator(true);

  disable_buttons();
  rec_.receive_button_flag = false;
  rec_.end_program_flag = false;
  rec_.punching = false;
  show_waiting_for_data();

  purge_port(true, true);
  set_dtr_line(true);
  if (rec_.comm_handshake == kHandshakeDripXon) {
    set_rts_line(true);
    set_dtr_line(true);
  } else if (rec_.comm_handshake == kHandshakeXonXoff) {
    apply_handshake();
    set_rts_line(true);
    set_dtr_line(true);
  }

  end_of_file_timer_->stop();
  if (rec_.AfterReceiveTimer) end_of_file_timer_->set_interval(static_cast<std::int64_t>(rec_.AutoReceiveSeconds) * 1000);

  rec_.receiving_flag = true;
  transfer_began(TransferKind::Receive);
  show_pending_note();
}

// "Waiting For Data", or with auto serve what the channel waits for.
void ChannelEngine::show_waiting_for_data() {
  note(lang(T_WAITING_FOR_DATA));
  if (rec_.auto_dnc_flag) {
    if (rec_.auto_receive_flag)
      note(lang(T_WAITING_TO_RECEIVE_FILE) + QLatin1Char(' ') + file_part(rec_.global_filename));
    else
      note(lang(T_WAITING_FOR_SERVER_COMMAND));
  }
}

// ---------------------------------------------------------------- the handler

void ChannelEngine::on_port_rx() {
  if (!port_) return;
  // A mode that reads the port itself (binary) takes the input.
  if (TransferMode* m = mode_for(rec_); m && m->take_port_input(context_)) return;
  if (rec_.abort2) port_->PurgeInput();
  if (rec_.end_program_flag) {
    port_->PurgeInput();
    return;
  }
  const QByteArray bytes = port_->ReadBytes();
  if (bytes.isEmpty()) return;
  on_rx_bytes(bytes);
}

void ChannelEngine::on_rx_bytes(const QByteArray& bytes) {
  if (rec_.end_program_flag) return;
  if (rec_.receiving_flag) receive_bytes_ += bytes.size();
  if (bytes.size() > 4096 && !rec_.punching) {
    rec_.send_xon_flag = true;
    send_xoff();
  }
  read_ended_ = false;
  for (const char raw : bytes) {
    if (rec_.abort2 || read_ended_) break;
    int c = static_cast<unsigned char>(raw);
    if (c == 13) continue;
    if (rec_.punch_format == kFormatOther) {
      c = translate_in_char(rec_.trans_chars_in, c);
    } else if (rec_.punch_format == kFormatIso) {
      if (c == 0x8D) continue;
      if (c > 0x80) c &= 0x7F;
    }
    // The line end that follows an end character closes the program's last line (the end
    // sequence has delivered it), whether it comes in the same read or a later one.
    if (end_line_pending_ && c != 17 && c != 19 && c != 0 && c != 27) {
      end_line_pending_ = false;
      if (c == 10) continue;
    }
    // After the end of the program only flow control is acted on until the finishing
    // step has run, however the bytes were split into reads.
    if (finishing_ && c != 17 && c != 19) continue;
    switch (c) {
      case 0:
      case 27:
        break;
      case 3:
      case 4:
        if (rec_.EndChar34) {
          rec_.end_on_char_flag = true;
          end_sequence();
        }
        break;
      case 10:
        end_of_line();
        break;
      case 17:
        if (rec_.comm_handshake == kHandshakeRtsCts) {
          read_ended_ = true;
          break;
        }
        set_xon_indicator(true);
        if (rec_.waiting_for_xon_to_punch) {
          rec_.waiting_for_xon_to_punch = false;
          start_sending();
          set_xon_indicator(true);
          start_punch();
        }
        // The pump runs after this read, so an XOFF later in it is seen first.
        if (rec_.punch_thread_run) schedule_pump(0);
        break;
      case 18:
        note(lang(T_RECEIVING_DATA));
        break;
      case 19:
        if (rec_.comm_handshake == kHandshakeRtsCts) {
          read_ended_ = true;
          break;
        }
        if (rec_.comm_handshake == kHandshakeNone) break;
        set_xon_indicator(false);
        break;
      case 20:
        if (rec_.EndChar20 && !rec_.end_on_char_flag) end_sequence();
        break;
      case 37:
        append_received_char(c);
        if (rec_.EndSecondPercent && rec_.looking_for_second_percent_sign) {
          rec_.end_on_char_flag = true;
          end_sequence();
        } else {
          rec_.looking_for_second_percent_sign = true;
        }
        break;
      default:
        append_received_char(c);
        break;
    }
  }
  if (rec_.abort2) return;
  if (rec_.send_xon_flag && !rec_.punching) {
    rec_.send_xon_flag = false;
    write_port_byte(17);
  }
}

void ChannelEngine::append_received_char(int c) {
  if (rec_.global_string1.size() >= kMaxLineLength) {
    if (!line_cut_reported_) {
      line_cut_reported_ = true;
      note(QStringLiteral("Received line longer than %1 characters: the rest of it was dropped")
               .arg(kMaxLineLength));
    }
    return;
  }
  rec_.global_string1.append(QChar(c));
}

void ChannelEngine::end_of_line() {
  const QString L = rec_.global_string1;
  line_cut_reported_ = false;
  bool delivered = false;
  if (rec_.EndOnString && !rec_.EndofReceiveString.isEmpty() && L.contains(rec_.EndofReceiveString)) {
    end_sequence();
    end_line_pending_ = false;  // this line end was the end
    if (read_ended_) return;
    delivered = true;
  }
  if (rec_.first_time_flag) {
    rec_.first_time_flag = false;
    if (rec_.auto_receive_flag) {
      note(lang(T_RECEIVING_FILE) + QLatin1Char(' ') + file_part(rec_.global_filename));
    } else {
      if (L.startsWith(QLatin1Char('$'))) {
        const qsizetype pct = L.indexOf(QLatin1Char('%'));
        if (pct > 0) set_and_display_filename(L.mid(1, pct - 1));
      }
      note(lang(T_RECEIVING_DATA));
    }
  }
  if (rec_.auto_dnc_flag && !rec_.ResetCommand.isEmpty() && L.contains(rec_.ResetCommand)) {
    rec_.abort2 = true;
    rec_.auto_receive_flag = false;
    serve_reset();
    clear_button_click();
    rec_.abort2 = false;
    read_ended_ = true;
    return;
  }
  if (!rec_.punching) {
    if (!delivered) add_received_line(L);
    ++rec_.global_input_line_number;
  }
  if (rec_.global_input_line_number <= 10 && !rec_.AutoSaveCommand.isEmpty() &&
      L.contains(rec_.AutoSaveCommand) && serve_) {
    const QString name = serve_->auto_save_name(L);
    if (!name.isEmpty()) {
      rec_.global_filename = name;
      set_and_display_filename(name);
      if (rec_.auto_dnc_flag) rec_.auto_receive_flag = true;
    }
  }
  rec_.global_string1.clear();
}

void ChannelEngine::end_sequence() {
  if (rec_.abort2) {
    read_ended_ = true;
    return;
  }
  end_of_file_timer_->stop();
  end_line_pending_ = true;
  if (!rec_.global_string1.isEmpty()) {
    add_received_line(rec_.global_string1);
    rec_.global_string1.clear();
  }
  rec_.is_last_line = true;
  if (rec_.receiving_flag) {
    finishing_ = !rec_.auto_dnc_flag;
    finished_receiving_timer_->start();
  }
}

void ChannelEngine::add_received_line(const QString& input) {
  QString line = input;
  rec_.global_basic_line = line;
  if (rec_.AfterReceiveTimer) end_of_file_timer_->stop();
  if (!rec_.ReceiveLineScript.isEmpty() && rec_.compiled[1] && scripts_) {
    scripts_->run(ScriptSlot::ReceiveLine);
    line = rec_.global_basic_line;
  }
  rec_.is_first_line = false;
  // The mode is asked per line: it follows the record as it is now.
  if (TransferMode* mode = mode_for(rec_)) mode->take_line(context_, line);
  // A dropped blank line counts as data too, so the idle rule still ends the program.
  if (rec_.AfterReceiveTimer) end_of_file_timer_->start();
}

// ---------------------------------------------------------------- the end

void ChannelEngine::finished_receiving_timer() {
  finished_receiving_timer_->stop();
  finishing_ = false;
  rec_.abort2 = true;
  finished_receiving_action();
  if (rec_.auto_dnc_flag) {
    rec_.abort2 = false;
  } else {
    rec_.abort2 = true;
    rec_.receiving_flag = false;
  }
  program_.set_remote_request(false);
}

void ChannelEngine::end_of_file_timer() {
  end_of_file_timer_->stop();
  finished_receiving_action();
}

void ChannelEngine::finished_receiving_action() {
  set_editor_writable(true);
  if (TransferMode* mode = mode_for(rec_); mode && mode->finish_receive(context_)) {
    receive_ended(TransferOutcome::Finished, status_text_);
    return;
  }
  if (rec_.auto_dnc_flag && serve_) {
    receive_ended(TransferOutcome::Finished, lang(T_FINISHED_RECEIVING));
    serve_->after_reception();
    return;
  }
  rec_.is_last_line = true;
  rec_.memo_modified = true;
  buffer_.set_memo_modified(true);
  if (!rec_.global_string1.isEmpty()) {
    add_received_line(rec_.global_string1);
    rec_.global_string1.clear();
  } else if (!rec_.ReceiveLineScript.isEmpty() && rec_.compiled[1] && scripts_) {
    rec_.global_basic_line.clear();
    scripts_->run(ScriptSlot::ReceiveLine);
  }
  bool saved = false;
  bool remote_app;
  {
    std::lock_guard<std::mutex> lock(program_.mutex);
    remote_app = program_.remote_app;
  }
  if (remote_app && program_.remote_request()) {
    if (!rec_.skip_finish_recieving_flag && !rec_.global_filename.isEmpty()) {
      QString name = rec_.global_filename;
      if (QFileInfo(file_part(name)).suffix().isEmpty() && !rec_.DefaultExtension.contains(QLatin1Char('*')))
        name += rec_.DefaultExtension;
      if (!has_folder_part(name)) name = with_slashes(rec_.DefaultSaveDirectory) + name;
      if (auto_save_file(name)) {
        saved = true;
        if (serve_) serve_->saved_file(name);
      }
    }
    program_.set_remote_request(false);
  }
  if (!rec_.punching) {
    if (rec_.skip_finish_recieving_flag)
      rec_.skip_finish_recieving_flag = false;
    else
      finished_receiving();
    receive_ended(TransferOutcome::Finished, status_text_);
    enable_buttons();
  } else {
    finished_sending();
    rec_.punching = false;
  }
  if (saved) note(lang(T_FILE_SAVED));
}

void ChannelEngine::finished_receiving() {
  note(lang(T_FINISHED_RECEIVING) + (mode_for(rec_) ? mode_for(rec_)->note_suffix() : QString()));
  rec_.ok_to_save_settings_flag = true;
  set_editor_writable(true);
}

// ---------------------------------------------------------------- saving

namespace {
// The highest number n of the files base-n.ext in the folder (case-insensitive).
int highest_backup_number(const QString& folder, const QString& base, const QString& ext) {
  const QStringList names = QDir(folder).entryList({base + QLatin1Char('*')}, QDir::Files | QDir::Hidden,
                                                   QDir::NoSort);
  int best = 0;
  for (const QString& n : names) {
    const qsizetype dash = n.lastIndexOf(QLatin1Char('-'));
    const qsizetype dot = n.lastIndexOf(QLatin1Char('.'));
    if (dash < 0) continue;
    if (n.left(dash).compare(base, Qt::CaseInsensitive) != 0) continue;
    const QString file_ext = dot > dash ? n.mid(dot) : QString();
    if (file_ext.compare(ext, Qt::CaseInsensitive) != 0) continue;
    const QString num = dot > dash ? n.mid(dash + 1, dot - dash - 1) : n.mid(dash + 1);
    bool ok = false;
    const int v = num.toInt(&ok);
    if (ok && v > best) best = v;
  }
  return best;
}
}  // namespace

bool ChannelEngine::auto_save_file(const QString& file_name) {
  QString name = with_slashes(file_name);
  if (!has_folder_part(name) && !rec_.DefaultSaveDirectory.isEmpty()) {
    QString dir = with_slashes(rec_.DefaultSaveDirectory);
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    name = dir + file_part(name);
  }
  if (!has_folder_part(name)) name = with_slashes(program_.data_folder) + name;
  const QString folder = folder_part(name);
  if (!QFileInfo(folder).isDir()) {
    program_.set_pending_note(lang(T_SAVE) + QLatin1Char(' ') + lang(T_PATH_NOT_EXIST));
    return false;
  }
  QString error;
  if (!buffer_.save_editor_to_file(name, &error)) {
    // The text stays in the editor, still marked as not saved.
    note(lang(T_SAVE) + QStringLiteral(": ") + error);
    program_.set_pending_note(lang(T_SAVE) + QStringLiteral(": ") + error);
    return false;
  }
  buffer_.set_memo_modified(false);
  rec_.memo_modified = false;
  set_and_display_filename(name);
  note(lang(T_FILE_SAVED));

  if (!rec_.backup_directory.isEmpty()) {
    QString b = with_slashes(rec_.backup_directory);
    if (!b.endsWith(QLatin1Char('/'))) b += QLatin1Char('/');
    const QString file = file_part(name);
    const qsizetype first_dot = file.indexOf(QLatin1Char('.'));
    const qsizetype last_dot = file.lastIndexOf(QLatin1Char('.'));
    const QString base = first_dot < 0 ? file : file.left(first_dot);
    const QString ext = last_dot < 0 ? QString() : file.mid(last_dot);
    int n = highest_backup_number(b, base, ext) + 1;
    QString copy;
    // A numbered copy never replaces an existing file.
    do {
      copy = b + base + QLatin1Char('-') + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')) + ext;
      ++n;
    } while (QFileInfo::exists(copy));
    if (!buffer_.save_editor_to_file(copy, &error)) note(lang(T_SAVE) + QStringLiteral(": ") + error);
  }
  return true;
}

bool ChannelEngine::save_editor_file() {
  QString folder = folder_part(with_slashes(rec_.nc_filename));
  if (folder.isEmpty()) folder = with_slashes(rec_.DefaultSaveDirectory);
  if (folder.isEmpty()) folder = with_slashes(program_.data_folder);
  if (!prompter_ || !prompter_->interactive()) return false;
  QString chosen = prompter_->ask_save_file_name(folder, rec_.DefaultExtension, file_part(rec_.nc_filename));
  if (chosen.isEmpty()) return false;
  if (QFileInfo(file_part(chosen)).suffix().isEmpty() && !rec_.DefaultExtension.isEmpty() &&
      rec_.DefaultExtension != QLatin1String(".*"))
    chosen += rec_.DefaultExtension;
  return auto_save_file(chosen);
}

}  // namespace lathmere
