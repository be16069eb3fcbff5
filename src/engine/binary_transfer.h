// Binary transfer: a file moved byte for byte between the port and the disk, for machines
// whose file type is Binary. The Send and Receive buttons of such a machine run it, and so
// do the "Send Binary" / "Receive Binary" commands, which name the file.
//
// Send: after the engine's Send has readied the port, the file goes out in chunks paced by
// the port's queue (the engine's queue bound, a line model for ports that cannot report
// what they hold), or a byte at a time `punch_wait` ms apart; "Sent N Bytes" every 500.
// The machine's output translation is applied as to text, except the Other format, whose
// table (written for a program's characters, often many to one) is bypassed: the bytes go
// as they are. XON and XOFF are data here, never flow control.
// Receive: every byte that arrives is written to the file unchanged; the reception ends
// `AutoReceiveSeconds` (at least 2 s) after the last byte, nothing ends it before the first
// byte but Stop. The file is written beside its name and takes it when the reception ends
// (capture_file.h); Stop keeps what arrived under the file's own name, a failed disk write
// under the partial name.
// For either, the port runs 8 data bits, no parity, 1 stop bit and no flow control, and
// the port's settings and the machine's handshake are put back afterwards. A second binary
// transfer while one runs is refused (busy()); bytes that arrive while no binary reception
// runs are dropped.
//
// Threading: the channel's thread, as every transfer mode; its timers run there.
// Ownership: made and attached by the channel's builder; must outlive its attachment.
// Errors: messages through the engine's program message ("Cannot Open File", "Cannot
// Create File", "File Not Found", "No File Selected"); the transfer's end is reported
// through the channel's transfer events.
#pragma once

#include "engine/capture_file.h"
#include "engine/channel_observer.h"
#include "engine/transfer_mode.h"
#include "ports/port.h"
#include "ports/timer_service.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <array>
#include <cstdint>

namespace lathmere {

class ChannelEngine;

class BinaryTransfer final : public TransferMode {
 public:
  BinaryTransfer() = default;
  ~BinaryTransfer() override;

  // "Send Binary": presses Send for `path`. Nothing while a binary transfer runs.
  // Returns nothing; the channel's thread.
  void send_file(ChannelEngine& e, const QString& path);
  // "Receive Binary": presses Receive, capturing into `path`. Nothing while a binary
  // transfer runs. Returns nothing; the channel's thread.
  void receive_file(ChannelEngine& e, const QString& path);
  // True while a binary send or receive runs.
  bool busy() const override { return state_ != State::Idle; }

  bool carries(const MachineSettingsRecord& r) const override;
  TransferForm form() const override { return TransferForm::Binary; }
  // The file named by send_file opened (else "No File Selected", "File Not Found" or
  // "Cannot Open File" and false).
  bool prepare_send(EngineContext& cx) override;
  bool pumped_send() const override { return false; }
  void begin_send(EngineContext& cx) override;
  int open_send(EngineContext& cx, int& first) override;
  LineStep next_line(EngineContext& cx, QString& line) override;
  bool prepare_receive(EngineContext& cx) override;
  bool begin_receive(EngineContext& cx) override;
  bool take_port_input(EngineContext& cx) override;
  void take_line(EngineContext& cx, const QString& line) override;
  void stop(EngineContext& cx) override;

 private:
  enum class State { Idle, Sending, Draining, Receiving };
  // The port for a binary transfer: handshake None, 8N1, DTR; false when it is not open.
  bool set_up_port(EngineContext& cx);
  void restore_port(EngineContext& cx);
  void send_step();
  void drain_step();
  void end_send(bool complete, TransferOutcome outcome, const QString& detail, bool from_stop);
  void end_receive(TransferOutcome outcome, const QString& error);
  void idle_end();
  void schedule(TimerId& id, std::int64_t ms, void (BinaryTransfer::*fn)());
  void cancel_timers();
  double char_ms() const;
  int model_waiting();
  void reset_counts();

  State state_ = State::Idle;
  EngineContext* cx_ = nullptr;  // the channel of the running transfer
  QString pending_send_;
  QString pending_receive_;
  QFile source_;
  std::int64_t source_size_ = 0;
  CaptureFile capture_;
  std::int64_t count_ = 0;
  bool got_data_ = false;
  std::int64_t idle_ms_ = 2000;
  TimerId step_timer_ = 0;
  TimerId idle_timer_ = 0;
  std::array<std::uint8_t, 256> table_{};
  QByteArray chunk_;
  double model_queue_ = 0;
  std::int64_t model_time_ = 0;
  // What the transfer changes and puts back.
  PortSettings saved_port_;
  int saved_handshake_ = 0;
  bool saved_after_receive_timer_ = false;
};

}  // namespace lathmere
