// The receive engine (receive_engine.h): Receive, the received-characters handler (flow
// control for the send, line assembly, end-of-program rules) and the finishing step.
#include "engine/receive_engine.h"

#include "engine/channel_engine.h"
#include "engine/engine_internal.h"
#include "ports/port.h"
#include "settings/language.h"
#include "text/char_format.h"

#include <QFileInfo>

namespace lathmere {

// Builds the two timers on the channel's timer service: the finishing timer (interval 1) runs
// finished_receiving_timer, and the end-of-file timer (interval 2000) runs end_of_file_timer.
// receive_button replaces the second interval with AutoReceiveSeconds × 1000 when
// AfterReceiveTimer is set.
ReceiveEngine::ReceiveEngine(ChannelEngine& engine) : e_(engine), rec_(engine.context().rec()) {
  finished_receiving_timer_ =
      std::make_unique<FrameTimer>(engine.context().timers(), 1, [this] { finished_receiving_timer(); });
  end_of_file_timer_ = std::make_unique<FrameTimer>(engine.context().timers(), 2000, [this] { end_of_file_timer(); });
}

ReceiveEngine::~ReceiveEngine() = default;

void ReceiveEngine::stop_end_of_file_timer() { end_of_file_timer_->stop(); }

// Clears finishing_ as well as stopping the timer, so on_rx_bytes goes back to handling every
// character instead of only XON and XOFF.
void ReceiveEngine::cancel_finishing() {
  finished_receiving_timer_->stop();
  finishing_ = false;
}

// ---------------------------------------------------------------- Receive button

bool ReceiveEngine::receive_button() {
  // A transfer that must not be disturbed runs (a binary one): nothing.
  if (e_.mode_busy()) return false;
  // Before anything else, any send is stopped, its half-written line dropped, and a reception
  // still open is ended as Cancelled under "Waiting for data".
  e_.stop_send_task();
  e_.send_.abandon_line();
  rec_.RepeatSend = false;
  e_.receive_ended(TransferOutcome::Cancelled, lang(T_WAITING_FOR_DATA));
  // No mode carries this machine's transfers (binary or Mazatrol without one), or the
  // mode refuses: nothing starts.
  TransferMode* mode = e_.mode_for(rec_);
  if (!mode) return false;
  // Cleared before the mode prepares: a mode that writes a file of its own shows its name.
  e_.clear_filename();
  if (!mode->prepare_receive(e_.context_)) return false;
  // Settings saving stays off during the reception; each early return below and finished_receiving
  // turn it back on.
  rec_.ok_to_save_settings_flag = false;

  rec_.end_on_char_flag = false;
  rec_.trigger_autosave_flag = false;
  e_.set_editor_writable(false);
  e_.buffer_.show_active_line(true);
  rec_.is_doing_binary = false;
  rec_.skip_finish_recieving_flag = false;
  rec_.is_first_line = true;
  rec_.is_last_line = false;
  rec_.send_xon_flag = false;
  if (e_.scripts_) e_.scripts_->reset_globals();
  rec_.global_input_line_number = 1;
  rec_.looking_for_second_percent_sign = false;
  rec_.end_program_flag = false;
  rec_.first_time_flag = true;
  rec_.global_string1.clear();
  line_cut_reported_ = false;
  finishing_ = false;

  // When check_if_file_saved returns 2, the reception is abandoned after the mode's
  // prepare_receive has run, with the editor and settings saving restored.
  if (e_.check_if_file_saved() == 2) {
    e_.set_editor_writable(true);
    rec_.ok_to_save_settings_flag = true;
    return false;
  }

  e_.buffer_.clear_editor();
  rec_.memo_modified = false;
  rec_.punching = false;
  rec_.save_filename.clear();
  rec_.auto_receive_flag = false;
  rec_.clear_button_flag = false;
  rec_.receive_button_flag = true;

  // A closed port is reopened here, after a full close first when always_init_comm is set. The
  // second check below catches a failed open.
  if (!e_.port_open()) {
    if (rec_.always_init_comm) e_.close_port();
    e_.prepare_transfer_port();
  }
  if (!e_.port_open()) {
    // The open attempt has said why.
    rec_.receive_button_flag = false;
    e_.set_editor_writable(true);
    rec_.ok_to_save_settings_flag = true;
    e_.report_end(TransferKind::Receive, TransferOutcome::Failed, QString(), 0, e_.status_text_);
    return false;
  }

  // compiled[4] holds the Receive-button script and compiled[1] the line script. add_received_line
  // runs the line script only when compiled[1] is set.
  if (!rec_.ReceiveButtonScript.isEmpty() && e_.scripts_) {
    rec_.compiled[4] = e_.scripts_->load(ScriptSlot::ReceiveButton, rec_.ReceiveButtonScript);
    if (rec_.compiled[4]) e_.scripts_->run(ScriptSlot::ReceiveButton);
  }
  if (!rec_.ReceiveLineScript.isEmpty() && e_.scripts_)
    rec_.compiled[1] = e_.scripts_->load(ScriptSlot::ReceiveLine, rec_.ReceiveLineScript);

  // abort2 is cleared only now. While it is set, on_rx_bytes stops at the first byte and
  // end_sequence only ends the current read.
  rec_.abort2 = false;
  e_.set_xon_indicator(true);
  // A mode that moves the data itself (binary) takes over here.
  if (mode->begin_receive(e_.context_)) return true;

  e_.disable_buttons();
  rec_.receive_button_flag = false;
  rec_.end_program_flag = false;
  rec_.punching = false;
  show_waiting_for_data();

  // Both directions are purged and DTR raised. DripXon also raises RTS, and XonXoff first applies
  // the handshake settings.
  e_.purge_port(true, true);
  e_.set_dtr_line(true);
  if (rec_.comm_handshake == kHandshakeDripXon) {
    e_.set_rts_line(true);
    e_.set_dtr_line(true);
  } else if (rec_.comm_handshake == kHandshakeXonXoff) {
    e_.apply_handshake();
    e_.set_rts_line(true);
    e_.set_dtr_line(true);
  }

  // add_received_line restarts this timer after each line, so it fires after AutoReceiveSeconds
  // without a line. For example, 5 seconds gives 5000.
  end_of_file_timer_->stop();
  if (rec_.AfterReceiveTimer) end_of_file_timer_->set_interval(static_cast<std::int64_t>(rec_.AutoReceiveSeconds) * 1000);

  // receiving_flag enables byte counting in on_rx_bytes and lets end_sequence start the finishing
  // timer.
  rec_.receiving_flag = true;
  e_.transfer_began(TransferKind::Receive);
  e_.show_pending_note();
  return true;
}

// "Waiting For Data", or with auto serve what the channel waits for.
void ReceiveEngine::show_waiting_for_data() {
  // With auto serve, a second note follows: the name part of global_filename while a file is
  // expected, else the wait for a server command.
  e_.note(lang(T_WAITING_FOR_DATA));
  if (rec_.auto_dnc_flag) {
    if (rec_.auto_receive_flag)
      e_.note(lang(T_WAITING_TO_RECEIVE_FILE) + QLatin1Char(' ') + file_part(rec_.global_filename));
    else
      e_.note(lang(T_WAITING_FOR_SERVER_COMMAND));
  }
}

// ---------------------------------------------------------------- the handler

void ReceiveEngine::on_port_rx() {
  // The mode is asked first. With abort2 the input is purged but still read; with end_program_flag
  // it is purged and nothing more happens.
  if (!e_.port_) return;
  // A mode that reads the port itself (binary) takes the input.
  if (TransferMode* m = e_.mode_for(rec_); m && m->take_port_input(e_.context_)) return;
  if (rec_.abort2) e_.port_->PurgeInput();
  if (rec_.end_program_flag) {
    e_.port_->PurgeInput();
    return;
  }
  const QByteArray bytes = e_.port_->ReadBytes();
  if (bytes.isEmpty()) return;
  on_rx_bytes(bytes);
}

void ReceiveEngine::on_rx_bytes(const QByteArray& bytes) {
  if (rec_.end_program_flag) return;
  if (rec_.receiving_flag) e_.receive_bytes_ += bytes.size();
  // A read of more than 4096 bytes gets an XOFF now (not while punching). send_xon_flag makes the
  // loop's end send the matching XON.
  if (bytes.size() > 4096 && !rec_.punching) {
    rec_.send_xon_flag = true;
    e_.send_xoff();
  }
  read_ended_ = false;
  for (const char raw : bytes) {
    if (rec_.abort2 || read_ended_) break;
    int c = static_cast<unsigned char>(raw);
    // CR is dropped before any translation. In ISO format, 0x8D is dropped and bytes above 0x80
    // lose bit 7, so 0x8A becomes LF.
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
    // NUL and ESC are ignored. ETX/EOT end the program only with EndChar34, and DC4 only with
    // EndChar20 when no end character has ended it yet.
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
        // Under RTS/CTS, an XON or XOFF byte ends this read; the rest of its bytes are not looked
        // at.
        if (rec_.comm_handshake == kHandshakeRtsCts) {
          read_ended_ = true;
          break;
        }
        e_.set_xon_indicator(true);
        // An XON while a punch waits for one starts the punch.
        if (rec_.waiting_for_xon_to_punch) {
          rec_.waiting_for_xon_to_punch = false;
          e_.start_sending();
          e_.set_xon_indicator(true);
          e_.start_punch();
        }
        // The pump runs after this read, so an XOFF later in it is seen first.
        e_.send_.wake_pump();
        break;
      case 18:
        e_.note(lang(T_RECEIVING_DATA));
        break;
      case 19:
        if (rec_.comm_handshake == kHandshakeRtsCts) {
          read_ended_ = true;
          break;
        }
        if (rec_.comm_handshake == kHandshakeNone) break;
        e_.set_xon_indicator(false);
        break;
      case 20:
        if (rec_.EndChar20 && !rec_.end_on_char_flag) end_sequence();
        break;
      // The "%" is kept in the line. looking_for_second_percent_sign is reset only by
      // receive_button, so any later "%" ends the program when EndSecondPercent is set.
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
  // The XON owed for a large read goes out only when the read was not aborted and no punch runs.
  if (rec_.abort2) return;
  if (rec_.send_xon_flag && !rec_.punching) {
    rec_.send_xon_flag = false;
    e_.write_port_byte(17);
  }
}

void ReceiveEngine::append_received_char(int c) {
  // Characters past kMaxLineLength are dropped, with one note per line; end_of_line resets the
  // note.
  if (rec_.global_string1.size() >= kMaxLineLength) {
    if (!line_cut_reported_) {
      line_cut_reported_ = true;
      e_.note(QStringLiteral("Received line longer than %1 characters: the rest of it was dropped")
               .arg(kMaxLineLength));
    }
    return;
  }
  rec_.global_string1.append(QChar(c));
}

// L is a copy, because end_sequence clears global_string1. When the end string matches,
// end_sequence has already delivered the line, and delivered keeps it from being added twice.
void ReceiveEngine::end_of_line() {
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
      e_.note(lang(T_RECEIVING_FILE) + QLatin1Char(' ') + file_part(rec_.global_filename));
    } else {
      // A first line such as "$PART1%" names the file "PART1" (pct 6, mid(1, 5)). pct > 0 only
      // means a "%" was found, since index 0 is "$".
      if (L.startsWith(QLatin1Char('$'))) {
        const qsizetype pct = L.indexOf(QLatin1Char('%'));
        if (pct > 0) e_.set_and_display_filename(L.mid(1, pct - 1));
      }
      e_.note(lang(T_RECEIVING_DATA));
    }
  }
  // The reset command of auto serve is not delivered. abort2 is held only while the reset and
  // Clear run, and read_ended_ drops the rest of the read.
  if (rec_.auto_dnc_flag && !rec_.ResetCommand.isEmpty() && L.contains(rec_.ResetCommand)) {
    rec_.abort2 = true;
    rec_.auto_receive_flag = false;
    e_.serve_reset();
    e_.clear_button_click();
    rec_.abort2 = false;
    read_ended_ = true;
    return;
  }
  // While punching, lines are neither delivered nor counted, so the line number stays 1.
  if (!rec_.punching) {
    if (!delivered) add_received_line(L);
    ++rec_.global_input_line_number;
  }
  // Numbering starts at 1 and is raised before this check, so only the first nine delivered lines
  // qualify. The ninth makes the number 10; the tenth makes it 11.
  if (rec_.global_input_line_number <= 10 && !rec_.AutoSaveCommand.isEmpty() &&
      L.contains(rec_.AutoSaveCommand) && e_.serve_) {
    const QString name = e_.serve_->auto_save_name(L);
    if (!name.isEmpty()) {
      rec_.global_filename = name;
      e_.set_and_display_filename(name);
      if (rec_.auto_dnc_flag) rec_.auto_receive_flag = true;
    }
  }
  rec_.global_string1.clear();
}

// With abort2, end_sequence only ends the read. Otherwise it stops the idle timer, delivers any
// partial line and starts the finishing step. finishing_ stays false under auto serve, so later
// data is still handled.
void ReceiveEngine::end_sequence() {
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

// The line script may rewrite the line through global_basic_line, and the mode gets the rewritten
// text.
void ReceiveEngine::add_received_line(const QString& input) {
  QString line = input;
  rec_.global_basic_line = line;
  if (rec_.AfterReceiveTimer) end_of_file_timer_->stop();
  if (!rec_.ReceiveLineScript.isEmpty() && rec_.compiled[1] && e_.scripts_) {
    e_.scripts_->run(ScriptSlot::ReceiveLine);
    line = rec_.global_basic_line;
  }
  rec_.is_first_line = false;
  // The mode is asked per line: it follows the record as it is now.
  if (TransferMode* mode = e_.mode_for(rec_)) mode->take_line(e_.context_, line);
  // A dropped blank line counts as data too, so the idle rule still ends the program.
  if (rec_.AfterReceiveTimer) end_of_file_timer_->start();
}

// ---------------------------------------------------------------- the end

void ReceiveEngine::finished_receiving_timer() {
  // abort2 is held while the finishing action runs. Auto serve then clears it and keeps receiving;
  // otherwise it stays set and receiving_flag ends.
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
  e_.program_.set_remote_request(false);
}

// The idle end runs the same action but leaves abort2 and receiving_flag as they are.
void ReceiveEngine::end_of_file_timer() {
  end_of_file_timer_->stop();
  finished_receiving_action();
}

// Steps in order: the mode's own finish, the served reception, the last partial line (or the line
// script run with an empty line), the remote app's save, then either the receive end or, while
// punching, the send end.
void ReceiveEngine::finished_receiving_action() {
  e_.set_editor_writable(true);
  if (TransferMode* mode = e_.mode_for(rec_); mode && mode->finish_receive(e_.context_)) {
    e_.receive_ended(TransferOutcome::Finished, e_.status_text_);
    return;
  }
  if (rec_.auto_dnc_flag && e_.serve_) {
    e_.dispatch_served_reception();
    return;
  }
  rec_.is_last_line = true;
  rec_.memo_modified = true;
  e_.buffer_.set_memo_modified(true);
  if (!rec_.global_string1.isEmpty()) {
    add_received_line(rec_.global_string1);
    rec_.global_string1.clear();
  } else if (!rec_.ReceiveLineScript.isEmpty() && rec_.compiled[1] && e_.scripts_) {
    rec_.global_basic_line.clear();
    e_.scripts_->run(ScriptSlot::ReceiveLine);
  }
  bool saved = false;
  bool remote_app;
  {
    // remote_app is read under the program state's mutex.
    std::lock_guard<std::mutex> lock(e_.program_.mutex);
    remote_app = e_.program_.remote_app;
  }
  if (remote_app && e_.program_.remote_request()) {
    if (!rec_.skip_finish_recieving_flag && !rec_.global_filename.isEmpty()) {
      QString name = rec_.global_filename;
      // The default extension is added only to a name without a suffix, and only when it holds no
      // "*": "PART1" with ".NC" gives "PART1.NC". A name without a folder gets
      // DefaultSaveDirectory in front.
      if (QFileInfo(file_part(name)).suffix().isEmpty() && !rec_.DefaultExtension.contains(QLatin1Char('*')))
        name += rec_.DefaultExtension;
      if (!has_folder_part(name)) name = with_slashes(rec_.DefaultSaveDirectory) + name;
      ChannelEngine& e = e_;
      // auto_save_file gets a callback that tells the server the name. On Saved, the server is
      // told here too and "File saved" is noted last.
      const SaveOutcome outcome = e_.auto_save_file(name, [&e, name] {
        if (e.serve_) e.serve_->saved_file(name);
      });
      if (outcome == SaveOutcome::Saved) {
        saved = true;
        if (e_.serve_) e_.serve_->saved_file(name);
      }
    }
    e_.program_.set_remote_request(false);
  }
  if (!rec_.punching) {
    if (rec_.skip_finish_recieving_flag)
      rec_.skip_finish_recieving_flag = false;
    else
      finished_receiving();
    e_.receive_ended(TransferOutcome::Finished, e_.status_text_);
    e_.enable_buttons();
  } else {
    e_.finished_sending();
    rec_.punching = false;
  }
  if (saved) e_.note(lang(T_FILE_SAVED));
}

void ReceiveEngine::finished_receiving() {
  // The mode that carries the machine adds its own suffix to "Finished receiving".
  e_.note(lang(T_FINISHED_RECEIVING) + (e_.mode_for(rec_) ? e_.mode_for(rec_)->note_suffix() : QString()));
  rec_.ok_to_save_settings_flag = true;
  e_.set_editor_writable(true);
}

}  // namespace lathmere
