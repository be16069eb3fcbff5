// Direct-file transfer: a text file sent to the machine, or received from it, line by line
// through the ordinary send and receive paths instead of the editor, so programs too large
// for the editor can be drip-fed or captured. The "Send Text" and "Receive Text" commands
// start it; it carries the channel's transfer while the record's `direct_file` is set.
//
// Send: the file is read a line at a time (a line longer than 64 KB in 64 KB pieces), each
// line with the machine's end of block, unprepared (no strip set, comments or script);
// "Sent N Chars" each time the count has grown by more than 2000. Receive: each delivered
// line is written to the file with CR LF; "Received N Chars" every 500. The status texts
// carry " Direct". Memory stays a line's whatever the file's size.
// The received file is written beside its name and takes it when the reception ends; a
// reception that is stopped (Clear, Reset, Cancel, a lost port, closing) keeps what arrived
// as "NAME.partial" (capture_file.h) and never touches an existing NAME.
//
// Threading: the channel's thread, as every transfer mode.
// Ownership: made and attached by the channel's builder; must outlive its attachment.
// Errors: messages through the engine's program message ("Direct File must use Normal
// Mode", "Cannot Open File", "Cannot Create File"); a disk that fails mid-reception ends
// it as failed, keeping the partial file.
#pragma once

#include "engine/capture_file.h"
#include "engine/transfer_mode.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace lathmere {

class ChannelEngine;

class DirectFileTransfer final : public TransferMode {
 public:
  // "Send Text": sends `path` through the send engine (Send pressed). Refused with a
  // message for a machine that is not of the normal file type; with auto serve on, asks
  // to turn it off first. Returns nothing; the channel's thread.
  void send_text(ChannelEngine& e, const QString& path);
  // "Receive Text": receives into `path` through the receive engine (Receive pressed).
  // With auto serve on, asks to turn it off first. Returns nothing; the channel's thread.
  void receive_text(ChannelEngine& e, const QString& path);

  bool carries(const MachineSettingsRecord& r) const override;
  TransferForm form() const override { return TransferForm::Direct; }
  QString note_suffix() const override { return QStringLiteral(" Direct"); }
  bool prepare_send(EngineContext& cx) override;
  int open_send(EngineContext& cx, int& first) override;
  LineStep next_line(EngineContext& cx, QString& line) override;
  void send_ended(EngineContext& cx) override;
  bool prepare_receive(EngineContext& cx) override;
  bool begin_receive(EngineContext& cx) override;
  void take_line(EngineContext& cx, const QString& line) override;
  bool finish_receive(EngineContext& cx) override;
  void stop(EngineContext& cx) override;

  static constexpr int kMaxPiece = 65536;

 private:
  // False when auto serve is on and the operator keeps it (the command ends).
  bool auto_serve_off(ChannelEngine& e);
  void close_send_file(EngineContext& cx);
  void close_receive_file(EngineContext& cx);
  bool read_line(EngineContext& cx, QString& line, bool* whole);

  QFile source_;
  bool sending_ = false;
  bool accepted_ = false;  // the Send of send_text took the file
  int percent_ = -1;
  QByteArray piece_;
  CaptureFile capture_;
  QByteArray out_;
  QString write_error_;
};

}  // namespace lathmere
