// The receive engine of one channel: Receive, the received-characters handler (flow
// control for the send, line assembly, the end-of-program rules) and the finishing step
// (save, auto serve, buttons back).
//
// Ownership: owned by its ChannelEngine, which callers use; the engine's public receive
// operations delegate here. It reaches the record, port, buffer, notes, observer and
// transfer modes through the engine and holds only the reception's own state.
// Threading: the channel's thread only, as the engine (see the top of channel_engine.h).
// Errors: nothing throws; a line longer than kMaxLineLength is cut with one note.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace lathmere {

class ChannelEngine;
class FrameTimer;
struct MachineSettingsRecord;

class ReceiveEngine {
 public:
  // The longest received line kept; the rest of a longer line is dropped.
  static constexpr int kMaxLineLength = 65536;

  // `engine` must outlive this object (it owns it).
  explicit ReceiveEngine(ChannelEngine& engine);
  ~ReceiveEngine();
  ReceiveEngine(const ReceiveEngine&) = delete;
  ReceiveEngine& operator=(const ReceiveEngine&) = delete;

  // ---- the operations of ChannelEngine with the same names (see there) ----
  // Receive: ends what runs, asks to keep unsaved text, listens. Returns true when the
  // channel listens for a program afterwards; false when no mode carries the transfer,
  // unsaved text was to be kept or the port did not open. Any time.
  bool receive_button();
  // The port has input: a mode that reads the port takes it, else it is read and handled.
  // Returns nothing; on the port's event.
  void on_port_rx();
  // The received-characters handler after reading. Returns nothing; any time.
  void on_rx_bytes(const QByteArray& bytes);
  // One received line: the receive-line script, then the transfer mode's sink. Returns
  // nothing; any time.
  void add_received_line(const QString& line);
  // The end of a program: save, serve, buttons back. Returns nothing; any time.
  void finished_receiving_action();
  // The "Finished Receiving" note. Returns nothing; any time.
  void finished_receiving();
  // "Waiting For Data", or with auto serve what the channel waits for. Returns nothing;
  // any time.
  void show_waiting_for_data();

  // ---- for the channel engine's coordination (Clear, Reset, close, a lost port) ----
  // Stops the idle timer that ends a program after `AutoReceiveSeconds` without data.
  // Returns nothing; any time.
  void stop_end_of_file_timer();
  // Drops a pending finishing step (the end was seen, the step has not run). Returns
  // nothing; any time.
  void cancel_finishing();
  // Forgets that the line end after an end character closes the last line. Returns
  // nothing; any time.
  void forget_end_line() { end_line_pending_ = false; }

 private:
  void end_sequence();
  void append_received_char(int c);
  void end_of_line();
  void finished_receiving_timer();
  void end_of_file_timer();

  ChannelEngine& e_;
  MachineSettingsRecord& rec_;  // the engine's record
  std::unique_ptr<FrameTimer> finished_receiving_timer_;
  std::unique_ptr<FrameTimer> end_of_file_timer_;  // the idle rule (`AfterReceiveTimer`)
  bool line_cut_reported_ = false;
  bool read_ended_ = false;  // the handling of the current read ends
  bool finishing_ = false;   // the end was seen; the finishing step is pending
  // A program ended by a character: the line end that follows it closes the last line.
  bool end_line_pending_ = false;
};

}  // namespace lathmere
