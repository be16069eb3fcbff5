// The Mazatrol link: the record protocol of Mazak controls, as the transfer mode of
// machines whose file type is Mazatrol (2) or Mazatrol T1 (3).
//
// The control drives the exchange. Send and Receive only prepare a file and wait; the
// control then sends short request records and data blocks, each ending with EOT, and
// the link answers each one 200 ms after it arrived: "q08", "p08", "p0A" or the next
// data block of the file being sent. The second end record "pA" is answered twice,
// 1.1 s apart, and ends the transfer. Files are kept in the program-wide layout
// (ProgramState::mazatrol_camware: CAMWARE, else Tarnwell; mazatrol/blocks.h).
//
// How records come in: the link takes the port's input itself (take_port_input). CR,
// NUL, ESC and DC4 are dropped, DC1/DC3 move the XON lamp, DC2 notes "Receiving Data";
// every other character (ETX, LF and "%" included) is kept until an EOT closes the
// record, whose trailing blanks and control characters are then removed. A record of up
// to 100 characters is a request, a longer one a data block. Input while no Mazatrol
// transfer runs is read and dropped.
//
// Answers are timers of the channel's timer service, never sleeps: records are handled
// one at a time in the order they arrived; a record's first answer leaves 200 ms after
// the record arrived and never before the answers of the records before it; further
// waits of the same record (1100 ms after the second "pA", 200 ms more for a T1 "pD")
// count from its previous answer. The channel handles its port meanwhile. Nothing is
// written once `abort2` is set, and nothing of a transfer that was stopped.
//
// Files: a reception writes into a temporary file beside the one chosen, which replaces
// that file only when the control has ended the program (the second "pA"). Reset, Clear,
// Stop, a lost port or closing drop the temporary file: the file chosen stays as it was
// (an existing file is kept, no empty file is left). With a backup folder an existing
// file is first copied there as a numbered copy (base-NN.ext).
//
// Ownership: made and attached by the channel's builder; the link must outlive its
// attachment and the engine must outlive the link (detach() or the destructor first).
// Threading: the channel's thread only, as the engine (channel_engine.h).
// Errors: nothing throws. A file that cannot be chosen, checked, copied, created or
// opened keeps the transfer from starting (the channel stays idle) and is said in the
// status line or a message. Malformed input from the line (short blocks, bad checksums,
// records out of place, noise between records) is answered as the protocol says, stored
// as it came when it is a block, said in the status line ("Block 3: checksum 7A, not
// 73, stored as it came", "Unknown record zz<4>: answered p08") and never ends the
// channel's work.
#pragma once

#include "engine/attachment.h"
#include "engine/transfer_mode.h"
#include "mazatrol/blocks.h"
#include "ports/timer_service.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QSaveFile;

namespace lathmere {

class ChannelEngine;

class MazatrolLink final : public TransferMode {
 public:
  static constexpr std::int64_t kAnswerDelayMs = 200;
  static constexpr std::int64_t kSecondEndDelayMs = 1100;
  // The longest record kept; a longer run of characters without EOT is noise and dropped.
  static constexpr int kMaxRecordLength = 1024;
  // Records longer than this are data blocks.
  static constexpr int kMaxRequestLength = 100;

  // `engine` must outlive the link.
  explicit MazatrolLink(ChannelEngine& engine);
  ~MazatrolLink() override;
  MazatrolLink(const MazatrolLink&) = delete;
  MazatrolLink& operator=(const MazatrolLink&) = delete;

  // Becomes one of the engine's transfer modes / stops being one (a running transfer is
  // stopped first). Returns nothing; on the channel's thread.
  void attach();
  void detach();

  // The file a Send takes (the file browser's one selected file; empty: none). The remote
  // app's `global_filename` goes first while its request runs. Returns nothing; any time.
  void select_file(const QString& path) { selected_file_ = path; }

  // Checks `path` in the program's layout and shows its header listing in the editor
  // (cleared first), the layout's name in the status line and the file name; when the
  // check fails, its message through show_program_message and false. Any time no
  // transfer runs.
  bool show_mazatrol_listing(const QString& path);
  // Closes the send file and drops an unfinished reception (the file chosen stays as it
  // was). Returns the name of the reception's file when no block had been written to it,
  // else empty. Any time.
  QString close_mazatrol_files();

  // ---- TransferMode ----
  bool carries(const MachineSettingsRecord& r) const override;
  TransferForm form() const override { return TransferForm::Mazatrol; }
  // Clears the editor and the transfer's state, then mazatrol_prepare_send.
  bool prepare_send(EngineContext& cx) override;
  bool pumped_send() const override { return false; }
  // "Waiting For Remote Start": the control's requests move the data.
  void begin_send(EngineContext& cx) override;
  int open_send(EngineContext&, int& first) override {
    first = 1;
    return 0;
  }
  LineStep next_line(EngineContext&, QString&) override { return LineStep::End; }
  void send_ended(EngineContext& cx) override;
  // Resets the receive counters, then mazatrol_prepare_receive.
  bool prepare_receive(EngineContext& cx) override;
  // Always takes the input (records, or dropped while no Mazatrol transfer runs).
  bool take_port_input(EngineContext& cx) override;
  void take_line(EngineContext&, const QString&) override {}
  // The link's own end of a reception ("Finished Receiving", buttons back); false for
  // any other caller, who then finishes as for text.
  bool finish_receive(EngineContext& cx) override;
  void stop(EngineContext& cx) override;

 private:
  enum class State { Idle, Receiving, Sending };
  struct Step {
    std::int64_t not_before;  // absolute time the step may run at the earliest
    std::int64_t after;       // and at least this long after the previous step
    std::function<void()> act;
  };
  struct Record {
    QByteArray text;
    std::int64_t arrived;
  };

  bool mazatrol_prepare_receive();
  bool mazatrol_prepare_send();
  // The two state machines, run when a record's turn comes.
  void mazatrol_receive_record(const QByteArray& r);
  void mazatrol_send_record(const QByteArray& r);

  void take_byte(int c);
  void end_record();
  void queue_record(QByteArray r);
  void advance();
  // Steps of the record whose turn it is.
  void answer(const QByteArray& text);                       // 200 ms after it arrived
  void answer_then(std::function<void()> act);               // 200 ms after it arrived
  void later(std::int64_t ms, std::function<void()> act);    // after the previous step
  void write(const QByteArray& bytes);
  void send_block(const QByteArray& block);
  bool read_next_block();
  void write_received(const QByteArray& bytes);
  void finish_receive_now();
  void finish_send_now();
  void halt();
  mazatrol::Layout layout() const;
  bool t1() const;
  EngineContext& cx();

  ChannelEngine& engine_;
  TimerService& timers_;
  Clock& clock_;
  Attachment attachment_;
  QString selected_file_;

  State state_ = State::Idle;
  mazatrol::Layout layout_ = mazatrol::Layout::Tarnwell;
  QByteArray record_;           // the record being collected
  bool record_too_long_ = false;
  bool first_record_ = true;
  std::deque<Record> records_;  // waiting for their turn
  std::deque<Step> steps_;      // of the record whose turn it is
  bool busy_ = false;           // a record's turn is running (its steps or their timer)
  std::int64_t arrived_ = 0;    // the arrival of the record whose turn it is
  std::int64_t last_step_ = 0;
  TimerId timer_ = 0;

  std::unique_ptr<QSaveFile> receive_file_;
  QString receive_name_;
  qint64 received_bytes_ = 0;
  int data_blocks_ = 0;         // data blocks received in this reception
  bool write_failed_ = false;
  QCryptographicHash receive_hash_{QCryptographicHash::Sha256};  // of the bytes written
  QFile send_file_;
  QByteArray send_out_;         // the block read ahead (`mazak_send_out_string`)
  QByteArray last_written_;     // T1: the block last written (`mazak_RXChar_receive_string`)
  bool finishing_receive_ = false;
};

}  // namespace lathmere
