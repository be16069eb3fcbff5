// What a view of a channel shows and how the channel asks its operator: the engine's two
// outward interfaces. Both are called on the channel's thread only.
#pragma once

#include "editor/program_buffer.h"

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace lathmere {

struct MachineSettingsRecord;

// The colour state of a machine's status note.
enum class NoteColour { Red, Blue, Green, Purple };
// Whether a status note reports a failure (ChannelObserver::error_note) or not.
enum class NoteLevel { Info, Error };
NoteColour note_colour(const MachineSettingsRecord& r);
// The status line colour (RGB) and the machine list's colour code of a state.
unsigned note_rgb(NoteColour c);
const char* note_list_colour(NoteColour c);

// Who started a transfer, as transfer_started and the journal name it (TransferEnd::origin). A transfer no
// command started is the machine's own: auto serve ("auto-serve") or "button".
inline const QString kOriginButton = QStringLiteral("button");
inline const QString kOriginAutoServe = QStringLiteral("auto-serve");
inline const QString kOriginWeb = QStringLiteral("web");
inline const QString kOriginDbus = QStringLiteral("dbus");
inline const QString kOriginScript = QStringLiteral("script");
inline const QString kOriginCommandLine = QStringLiteral("command-line");

// The kind of a transfer and how it ended, for transfer_started / transfer_ended.
enum class TransferKind { Send, Receive };
enum class TransferOutcome {
  Finished,   // the whole program went over the line ("Finished Sending", a received program)
  Cancelled,  // stopped by the operator, a script, a loop or subprogram message, or a reset
  Failed      // the port failed or vanished, or the transfer could not start
};
// How a transfer's data moved: the transfer mode that carried it.
enum class TransferForm { Text, Direct, Binary, Mazatrol };
// What auto serve made of a transfer; None when auto serve had no part in it.
enum class ServeRole {
  None,
  Get,      // a file the control asked for (or the not-found program) went out
  Log,      // the saved-files log went out
  Command,  // a program holding a command (or nothing to keep) came in
  Save      // a program announced by a save command came in and was saved
};
struct TransferEnd {
  TransferKind kind = TransferKind::Send;
  TransferOutcome outcome = TransferOutcome::Finished;
  // Failed because the port failed or vanished during the transfer.
  bool port_lost = false;
  TransferForm form = TransferForm::Text;
  ServeRole serve = ServeRole::None;
  // Wall-clock times (UTC) of the start and the end; the start is invalid for a transfer
  // that could not start.
  QDateTime started_utc;
  QDateTime ended_utc;
  QString file_name;        // the editor's file (send) or where the program was saved (receive)
  std::int64_t bytes = 0;   // characters that went over the line
  QString detail;           // the status text that ended it
  // A send: the SHA-256 (hex) of exactly the bytes written to the port, and the
  // end-of-block characters among them (its lines).
  QString sha256;
  std::int64_t lines = 0;
  // A receive saved within its finishing step: the saved bytes' SHA-256 and lines (in
  // sha256 / lines above) and the numbered backup copy written, if any.
  QString backup_file;
  // Filled in by the channel that runs the engine: the machine's name and who started the
  // transfer (a button, auto serve, the web, ...). From the engine itself `origin` is empty,
  // except for a transfer that could not start and was marked (mark_next_transfer).
  QString machine_name;
  QString origin;
};

// What a view of the channel shows. Called on the channel's thread; a view on another
// thread queues its drawing. Every method has an empty default.
class ChannelObserver {
 public:
  virtual ~ChannelObserver() = default;
  virtual void status_note(int machine, const QString& text, NoteColour colour) {
    (void)machine, (void)text, (void)colour;
  }
  // A status note that reports a failure (a port that will not open or was lost, a file
  // that cannot be read or saved, a transfer stopped by an error). A view that does not
  // tell failures apart shows it as any note.
  virtual void error_note(int machine, const QString& text, NoteColour colour) { status_note(machine, text, colour); }
  virtual void buffer_changed(int machine, const BufferChange& change) { (void)machine, (void)change; }
  // percent 0..100; visible false hides the machine list's progress bar.
  virtual void progress(int machine, int percent, bool visible) {
    (void)machine, (void)percent, (void)visible;
  }
  virtual void file_name(int machine, const QString& full_name) { (void)machine, (void)full_name; }
  virtual void xon_indicator(int machine, bool on) { (void)machine, (void)on; }
  virtual void buttons_enabled(int machine, bool enabled) { (void)machine, (void)enabled; }
  // The port summary line ("Not Connected", "4800 Baud, 7 db, ...") and whether it is open.
  virtual void port_line(int machine, const QString& text, bool open) {
    (void)machine, (void)text, (void)open;
  }
  // A send or a receive began (the port is ready and the engine waits for or moves data).
  virtual void transfer_started(int machine, TransferKind kind, const QString& file_name) {
    (void)machine, (void)kind, (void)file_name;
  }
  // The transfer begun by the last transfer_started of that kind ended.
  virtual void transfer_ended(int machine, const TransferEnd& end) { (void)machine, (void)end; }
};

// Message boxes and questions. A GUI prompter blocks the channel's thread until the
// operator answers; a headless one answers at once.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // Types 0..5 and results as the program's message box (OK 1, Yes 6, No 7, Cancel 2).
  virtual int show_program_message(const QString& title, const QString& text, int type) = 0;
  // "Text Not Saved. Do You Want to Save it?": 6 Yes, 7 No.
  virtual int ask_save_text() = 0;
  // The save dialog: a chosen full file name, or empty when cancelled.
  virtual QString ask_save_file_name(const QString& folder, const QString& extension,
                                     const QString& shown_name) = 0;
  // False: no operator (headless); questions are answered as for the remote app.
  virtual bool interactive() const { return true; }
};

}  // namespace lathmere
