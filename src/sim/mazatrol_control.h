// The control's side of the Mazatrol record protocol, for lathmere-sim and the tests: a
// Mazak control that sends a program to the PC, then (when asked) takes one back.
//
// Sending (the PC receives): "q", then each block of the program file in turn, then "pA"
// twice, each record ending with EOT; every record waits for the PC's answer ("q08",
// "p08", and after the second "pA" two "p08"). Receiving (the PC sends): "p4" requests,
// one after each answer, collecting the blocks that come back (from their STX; a T1
// control keeps the "p08" in front of each), until a request has had no answer for
// `idle_ms`: the PC has nothing more. The blocks are written to the output file in the
// Tarnwell layout.
//
// The program file holds the blocks as the control sends them: STX to EOT each, with
// "p08" before each on a T1 control (the Tarnwell layout). With `noise` every request
// carries a stray LF before its "p".
//
// Reports (JSON objects through the sink): mazatrol_sent {blocks}, mazatrol_received
// {blocks, bytes}, mazatrol_unexpected {wanted, got} when an answer is not the one the
// protocol gives, error {message}.
//
// Threading: the thread of the port and timers given. Ownership: borrows the port, clock
// and timers, which must outlive it; it is the port's listener while it runs.
#pragma once

#include "ports/port.h"
#include "ports/timer_service.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>

namespace lathmere::sim {

struct MazatrolControlProfile {
  QString send_file;     // the program the control sends (empty: it sends nothing)
  QString receive_file;  // where the blocks the PC sends go (empty: it takes nothing)
  bool t1 = false;
  bool noise = false;
  // What each part waits for: "start" (at once), "purge" (the PC empties its input, as
  // its Send and Receive do) or "go" (the command go).
  QString start_on = QStringLiteral("go");
  int idle_ms = 2000;           // receiving: no answer this long ends the program
  int answer_timeout_ms = 5000; // sending: no answer this long is reported and ends the part
};

class MazatrolControl final : public PortListener {
 public:
  using Sink = std::function<void(const QJsonObject&)>;
  MazatrolControl(Port& port, Clock& clock, TimerService& timers, MazatrolControlProfile profile, Sink sink);
  ~MazatrolControl() override;
  MazatrolControl(const MazatrolControl&) = delete;
  MazatrolControl& operator=(const MazatrolControl&) = delete;

  // Reads the program file; false (and an error report) when it cannot. Then waits for
  // the start of its first part.
  bool start();
  // True once every part has ended.
  bool finished() const { return part_ == Part::Done; }
  // "go": the waiting part begins. False for any other word.
  bool command(const QString& word);
  // The PC emptied its input.
  void peer_purged_input();

  void OnRxChar(int count) override;
  void OnCTSChange(bool) override {}
  void OnBreak() override {}
  void OnError(PortErrorKind kind, const QString& message) override;

 private:
  enum class Part { Idle, WaitSend, Sending, WaitReceive, Receiving, Done };
  void begin_part();
  void next_after_sending();
  void send_step();
  void expect(const QByteArray& answer, std::function<void()> then);
  void request_block();
  void take_answers();
  void end_receiving();
  void arm(int ms, std::function<void()> fn);
  void disarm();
  void write_record(const QByteArray& text);  // text + EOT, with the noise
  void report(QJsonObject o) { sink_(o); }

  Port& port_;
  Clock& clock_;
  TimerService& timers_;
  MazatrolControlProfile p_;
  Sink sink_;
  Part part_ = Part::Idle;
  int gos_ = 0;

  QList<QByteArray> blocks_;  // to send
  int next_block_ = 0;
  int sent_step_ = 0;
  QByteArray in_;             // bytes from the PC not yet taken
  QByteArray wanted_;         // the answer awaited while sending
  std::function<void()> then_;
  QList<QByteArray> got_;     // blocks received
  TimerId timer_ = 0;
};

}  // namespace lathmere::sim
