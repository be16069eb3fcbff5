// A transfer mode: how the data of one kind of transfer moves between the port and the PC
// (the editor's text, a file read or written directly, binary, Mazatrol). The engine asks
// the attached modes, newest first, and then its own text transfer which one carries a
// transfer for the machine's settings; with none (binary or Mazatrol without a mode) a
// Send or Receive starts nothing. Owner: whoever implements the kind; attached through
// ChannelEngine::attach_transfer_mode. The text transfer (text_transfer.h) is the first.
//
// A "pumped" send hands its lines to the engine's send pump, which writes their
// characters under flow control; a mode whose send is not pumped moves the data itself.
// Received characters always go through the engine's handler (flow control, line
// assembly, end rules) unless the mode takes the port's input itself.
//
// Threading: every method is called on the channel's thread, once per transfer, per line
// or per read (never per character).
#pragma once

#include "engine/channel_observer.h"

#include <QString>

namespace lathmere {

class EngineContext;
struct MachineSettingsRecord;

// What next_line gave.
enum class LineStep {
  Line,  // `line` is to be sent
  Skip,  // nothing to send for this line number: go on with the next
  Stop,  // a filter stopped the send (abort2 set): end it as a cancel
  End    // no more lines: the send is finished
};

class TransferMode {
 public:
  virtual ~TransferMode() = default;
  // True when this mode carries the transfers of a machine with these settings.
  virtual bool carries(const MachineSettingsRecord& r) const = 0;
  // How this mode's transfers move (in their transfer events); Text by default.
  virtual TransferForm form() const { return TransferForm::Text; }
  // Added to the send's and receive's status notes (" Direct"); empty by default.
  virtual QString note_suffix() const { return {}; }
  // True while a transfer of this mode runs that a Send or Receive must not disturb (a
  // binary transfer refuses a second one): the engine's Send and Receive then do nothing.
  // False by default.
  virtual bool busy() const { return false; }

  // ---- send ----
  // Send was pressed; false: nothing starts (nothing was changed yet).
  virtual bool prepare_send(EngineContext& cx) = 0;
  // True: the engine's pump sends the lines of next_line; false: begin_send moves the data.
  virtual bool pumped_send() const { return true; }
  // A send that is not pumped: the port is ready, move the data.
  virtual void begin_send(EngineContext& cx) { (void)cx; }
  // A pumped send starts (the machine allowed it): the last line number, 0 when there is
  // nothing to send; `first` is the line number to begin at and may be changed.
  virtual int open_send(EngineContext& cx, int& first) = 0;
  // The line with the record's `global_line_index`, ready for the wire (end of block included).
  virtual LineStep next_line(EngineContext& cx, QString& line) = 0;
  // The send ended ("Finished Sending", a cancel, or a port that did not open): close what
  // the mode opened. Called once per Send that prepare_send accepted.
  virtual void send_ended(EngineContext& cx) { (void)cx; }

  // ---- receive ----
  // Receive was pressed; false: nothing starts.
  virtual bool prepare_receive(EngineContext& cx) { (void)cx; return true; }
  // Receive found the port open and is about to listen; true when the mode moves the data
  // itself from here (the engine neither listens nor reports a start: the mode does, through
  // its context). False by default: the engine's reception runs.
  virtual bool begin_receive(EngineContext& cx) { (void)cx; return false; }
  // The port has input; true when the mode took it (the engine's handler reads nothing).
  virtual bool take_port_input(EngineContext& cx) { (void)cx; return false; }
  // One received line (after the receive-line script).
  virtual void take_line(EngineContext& cx, const QString& line) = 0;
  // The reception ended; true when the mode finished it itself (the engine does no more).
  virtual bool finish_receive(EngineContext& cx) { (void)cx; return false; }

  // Cancel, Clear, Reset or closing: stop what the mode moves, close its files.
  virtual void stop(EngineContext& cx) { (void)cx; }
};

}  // namespace lathmere
