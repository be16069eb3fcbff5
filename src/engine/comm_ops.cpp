// The channel's port operations: configuring, opening and preparing the port for a
// transfer, modem lines, the XON indicator, writing through the character format and
// the status and port summary lines.
#include "engine/channel_engine.h"
#include "settings/language.h"
#include "text/char_format.h"
#include "engine/engine_internal.h"
#include "ports/port.h"
#include "ports/port_factory.h"
#include "ports/port_handshake.h"

namespace lathmere {

QString ChannelEngine::port_name() const { return port_display_name(rec_.CommDevice, rec_.comm_port); }

bool ChannelEngine::port_open() const { return port_ && port_->Active(); }

// Starts from the port's current settings and overrides only the values the record holds validly:
// data bits other than 7 or 8, stop bits other than 1 or 2, or an unknown parity letter keep the
// port's previous value. The buffer sizes are set to 4096 and 2048 on every call.
void ChannelEngine::configure_comm_port() {
  if (!port_) return;
  PortSettings s = port_->Settings();
  s.DeviceName = port_device_name(rec_.CommDevice, rec_.comm_port);
  // Every positive rate is asked of the device, not only the classic list (a rate outside
  // it was silently left at the port's previous rate): a rate the device refuses is
  // reported by the port and shown in the status line.
  const QString rate_problem = baud_rate_problem(rec_.comm_baud_rate);
  // An empty problem text means the rate is asked of the port; otherwise the note names the rate
  // still in force, taken from the settings before they are changed.
  if (rate_problem.isEmpty())
    s.BaudRate = rec_.comm_baud_rate;
  else
    note(QStringLiteral("%1: %2; the port stays at %3 Baud").arg(port_name(), rate_problem).arg(s.BaudRate));
  if (rec_.comm_data_bits == 7 || rec_.comm_data_bits == 8) s.DataBits = rec_.comm_data_bits;
  // The parity letter is upper-cased first, so 'e' selects Even just as 'E' does.
  switch (rec_.comm_parity.toUpper().unicode()) {
    case 'O': s.Parity = PortParity::Odd; break;
    case 'E': s.Parity = PortParity::Even; break;
    case 'N': s.Parity = PortParity::None; break;
    default: break;
  }
  if (rec_.comm_stop_bits == 1 || rec_.comm_stop_bits == 2) s.StopBits = rec_.comm_stop_bits;
  s.InputBufferSize = 4096;
  s.OutputBufferSize = 2048;
  port_->ApplySettings(s);
}

bool ChannelEngine::open_comm_port() { return finish_opening_port(attempt_port_open()); }

// Settings are applied on every attempt, even to a port that is already open; an open port counts
// as success without being reopened.
bool ChannelEngine::attempt_port_open() {
  if (!port_) return false;
  configure_comm_port();
  return port_->Active() || port_->Open();
}

// Returns ok unchanged. On success it applies the handshake, shows the summary line and identifies
// the USB chip; on failure the summary shows "not connected". Either way comm_ready posts the
// single note for the attempt.
bool ChannelEngine::finish_opening_port(bool ok) {
  // One note per attempt, with the port's reason (comm_ready below).
  if (ok) {
    apply_handshake();
    if (rec_.auto_dnc_flag) note(lang(T_WAITING_FOR_SERVER_COMMAND));
    display_comm_settings_line();
    identify_usb_chip(*port_);
  } else {
    observer_->port_line(machine_, lang(T_NOT_CONNECTED), false);
  }
  comm_ready();
  return ok;
}

void ChannelEngine::apply_handshake() {
  if (!port_open()) return;
  apply_handshake_to_port(*port_, rec_.comm_handshake);
  // Some handshake modes turn the XON indicator off as soon as they are applied.
  if (handshake_driver_settings(rec_.comm_handshake).xon_indicator_off) set_xon_indicator(false);
}

// With no port object it only tries to open one and reports false. Otherwise it reopens the port,
// then performs the setup for whichever button flag is set: send, then clear, then receive. Each
// flag is cleared, so its setup runs once per button.
bool ChannelEngine::prepare_transfer_port() {
  if (!port_) {
    open_comm_port();
    return false;
  }
  // With always_init_comm an open port is closed first, so the reopen starts from fresh settings.
  if (port_->Active() && rec_.always_init_comm) port_->Close();
  if (rec_.comm_handshake == 3 && port_->Active()) port_->SetDTR();
  // A port that fails once is tried once more before the failure is reported.
  bool ok = attempt_port_open();
  if (!ok) ok = attempt_port_open();
  finish_opening_port(ok);
  // Even after both tries have been reported, no transfer setup runs on a closed port.
  if (!port_->Active()) return false;

  if (rec_.file_type == kFileBinary) {
    // Binary files always use handshake 4 (the "cts" entry in the summary), and the record keeps
    // that value. The button setup below is skipped.
    rec_.comm_handshake = 4;
    return ok;
  }
  if (rec_.send_button_flag) {
    rec_.waiting_for_cts_to_punch = false;
    rec_.send_button_flag = false;
    // Without SelectStart, a send begins at the editor's first line.
    if (!rec_.SelectStart) buffer_.set_cursor_line(1);
    rec_.xon_counter = 0;
    // With wait set, punching waits for an XON or CTS signal; without it, punching starts at once.
    const bool wait = rec_.WaitForSignalChecked;
    switch (rec_.comm_handshake) {
      // Code 0 ("xon"): driver XON/XOFF is disabled, so the engine itself tracks XON.
      case 0:
        set_xon_indicator(false);
        rec_.punching = false;
        rec_.end_program_flag = false;
        port_->SetDTR();
        {
          PortSettings s = port_->Settings();
          s.Flow.XOnXOff = XOnXOffMode::Disable;
          port_->ApplySettings(s);
          port_->SetXOn();
        }
        if (wait) {
          rec_.waiting_for_xon_to_punch = true;
          rec_.xon = false;
        } else {
          rec_.xon = true;
          rec_.punching = true;
          rec_.waiting_for_xon_to_punch = false;
          // The observer is called directly, so the indicator is redrawn even when rec_.xon was
          // already true.
          observer_->xon_indicator(machine_, true);
          start_punch();
        }
        break;
      case 1:
        rec_.waiting_for_xon_to_punch = false;
        rec_.waiting_for_cts_to_punch = false;
        rec_.end_program_flag = false;
        if (wait) {
          rec_.waiting_for_xon_to_punch = true;
          set_xon_indicator(false);
          rec_.punching = false;
        } else {
          set_xon_indicator(true);
          start_punch();
        }
        break;
      // Code 2 ("hwx"): RTS and DTR are raised, and the driver handles XON/XOFF in both directions
      // when not waiting.
      case 2:
        rec_.xon = true;
        rec_.punching = false;
        rec_.end_program_flag = false;
        port_->SetRTS();
        port_->SetDTR();
        if (wait) {
          drip_xon_wait();
        } else {
          rec_.waiting_for_xon_to_punch = false;
          PortSettings s = port_->Settings();
          s.Flow.XOnXOff = XOnXOffMode::InputOutput;
          port_->ApplySettings(s);
          set_driver_xon(true);
          observer_->xon_indicator(machine_, true);
          start_punch();
        }
        break;
      // Code 3 only raises DTR; no punch starts here.
      case 3:
        port_->SetDTR();
        break;
      // Code 4 ("cts"): first_punch is set before either waiting for CTS or punching.
      case 4:
        rec_.waiting_for_xon_to_punch = false;
        rec_.punching = false;
        rec_.first_punch = true;
        if (wait) {
          rec_.waiting_for_cts_to_punch = true;
          set_xon_indicator(false);
        } else {
          rec_.waiting_for_cts_to_punch = false;
          set_xon_indicator(true);
          start_punch();
        }
        break;
      default:
        break;
    }
  } else if (rec_.clear_button_flag) {
    rec_.clear_button_flag = false;
    if (rec_.auto_dnc_flag) note(lang(T_WAITING_FOR_SERVER_COMMAND));
  } else if (rec_.receive_button_flag) {
    rec_.receive_button_flag = false;
    rec_.end_program_flag = false;
    rec_.punching = false;
    receive_.show_waiting_for_data();
    port_->SetDTR();
    // Handshakes 0 and 2 also raise RTS for a receive.
    if (rec_.comm_handshake == 0 || rec_.comm_handshake == 2) {
      port_->SetRTS();
      port_->SetDTR();
    }
  }
  return ok;
}

// USB chip class 0 keeps driver XON/XOFF on and issues SetXOff on the port; other classes turn
// driver flow control off. The waiting flag and the indicator change even when the port is closed.
void ChannelEngine::drip_xon_wait() {
  rec_.waiting_for_xon_to_punch = true;
  if (port_open()) {
    PortSettings s = port_->Settings();
    if (usb_chip_class() == 0) {
      s.Flow.XOnXOff = XOnXOffMode::InputOutput;
      port_->ApplySettings(s);
      port_->SetXOff();
    } else {
      s.Flow.XOnXOff = XOnXOffMode::Disable;
      port_->ApplySettings(s);
    }
  }
  set_xon_indicator(false);
}

void ChannelEngine::close_port() {
  if (port_ && port_->Active()) port_->Close();
  // The summary line is updated even when there was nothing to close.
  observer_->port_line(machine_, lang(T_NOT_CONNECTED), false);
}

void ChannelEngine::purge_port(bool input, bool output) {
  if (!port_open()) return;
  if (input) port_->PurgeInput();
  if (output) {
    port_->PurgeOutput();
    // The send's pending chunk is dropped too, so it is not written after the purge.
    send_.drop_chunk();
  }
}

void ChannelEngine::set_dtr_line(bool on) {
  if (!port_open()) return;
  on ? port_->SetDTR() : port_->ClearDTR();
}

void ChannelEngine::set_rts_line(bool on) {
  if (!port_open()) return;
  on ? port_->SetRTS() : port_->ClearRTS();
}

void ChannelEngine::set_driver_xon(bool on) {
  if (!port_open()) return;
  on ? port_->SetXOn() : port_->SetXOff();
}

void ChannelEngine::set_xon_indicator(bool on) {
  // The observer is called only when the state actually changes.
  if (on == rec_.xon) return;
  rec_.xon = on;
  observer_->xon_indicator(machine_, on);
}

bool ChannelEngine::read_cts() {
  // A closed port reads as no CTS, and the indicator follows.
  const bool cts = port_open() && port_->CTS();
  set_xon_indicator(cts);
  return cts;
}

bool ChannelEngine::write_port_byte(int ch) {
  if (!port_open()) return false;
  // Any queued chunk is flushed first, so this byte goes out after it, in order. The byte is
  // translated by the character format.
  send_.flush_chunk();
  send_.count_written(1);
  const bool ok = port_->WriteByte(engine_out_byte(rec_, ch));
  send_.port_written(1);
  return ok;
}

bool ChannelEngine::write_port_string(const QString& s) {
  if (!port_open()) return false;
  send_.flush_chunk();
  QByteArray bytes;
  bytes.reserve(s.size());
  // Each character is translated on its own, and the whole string is then written in one call.
  for (QChar c : s) bytes.append(static_cast<char>(engine_out_byte(rec_, c.unicode())));
  send_bytes_ += bytes.size();
  const bool ok = port_->WriteAnsiString(bytes);
  send_.port_written(bytes.size());
  return ok;
}

// Byte 19 is XOFF; the "Other" format uses 24 instead.
void ChannelEngine::send_xoff() { write_port_byte(rec_.punch_format == kFormatOther ? 24 : 19); }

void ChannelEngine::comm_ready() {
  if (!port_open()) {
    QString s = lang(T_CANNOT_INITIALIZE_SERIAL_PORT) + QStringLiteral(": ") + port_name();
    if (port_ && !port_->LastError().isEmpty()) s += QStringLiteral(" (") + port_->LastError() + QLatin1Char(')');
    // The port's own error text, if there is one, is added in parentheses.
    note_error(s);
  } else if (rec_.auto_dnc_flag) {
    note(lang(T_WAITING_FOR_SERVER_COMMAND));
  } else {
    note(port_name() + QLatin1Char(' ') + lang(T_READY));
  }
}

// Example: "4800 Baud, 7 db, 2 sb, ISO, Even, <port>, xon, wait". Binary files show only the rate
// and the port.
QString ChannelEngine::comm_settings_line() const {
  if (!port_open()) return lang(T_NOT_CONNECTED);
  const PortSettings& s = port_->Settings();
  if (rec_.file_type == kFileBinary)
    return QStringLiteral("%1 Baud, %2").arg(s.BaudRate).arg(port_name());
  QString format;
  switch (rec_.punch_format) {
    case kFormatAscii: format = QStringLiteral("ASCII"); break;
    case kFormatOther: {
      const QString base = file_part(rec_.CharTransFile);
      // "Other" shows the first three characters of the translation file's name, or the word
      // "Other" when there is no file.
      format = base.isEmpty() ? QStringLiteral("Other") : base.left(3);
      break;
    }
    case kFormatIso: format = QStringLiteral("ISO"); break;
    default: break;
  }
  const QString parity = s.Parity == PortParity::Odd    ? QStringLiteral("Odd")
                         : s.Parity == PortParity::Even ? QStringLiteral("Even")
                                                        : QStringLiteral("None");
  // The array is indexed by handshake code 0..4. Code 3 adds nothing after the trailing ", ", and
  // codes outside the range are skipped.
  static const char* const kHandshake[] = {"xon", "none", "hwx", "", "cts"};
  QString line = QStringLiteral("%1 Baud, %2 db, %3 sb, %4, %5, %6, ")
                     .arg(s.BaudRate)
                     .arg(s.DataBits)
                     .arg(s.StopBits)
                     .arg(format, parity, port_name());
  if (rec_.comm_handshake >= 0 && rec_.comm_handshake <= 4)
    line += QLatin1String(kHandshake[rec_.comm_handshake]);
  line += rec_.WaitForSignalChecked ? QStringLiteral(", wait") : QStringLiteral(", no wait");
  return line;
}

void ChannelEngine::display_comm_settings_line() {
  // The "Other" format with no translation file is warned about by message box before the line is
  // shown.
  if (rec_.punch_format == kFormatOther && rec_.CharTransFile.isEmpty() && port_open())
    show_program_message(QStringLiteral("Error"), QStringLiteral("\"Other\" format requires translation file"), 0);
  observer_->port_line(machine_, comm_settings_line(), port_open());
}

}  // namespace lathmere
