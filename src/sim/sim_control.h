// The serial side of a simulated CNC control: a drip-feed consumer with a finite buffer,
// a punch that sends a program, or an operator script. Works on any Port (a virtual line,
// a pseudo-terminal, a TCP connection, a device) and reports what happens as JSON objects.
#pragma once

#include "ports/port.h"
#include "ports/timer_service.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace lathmere::sim {

struct SimProfile {
  QString mode = QStringLiteral("drip");  // drip | punch | script

  // line (devices opened by the simulator)
  int baud = 9600;
  int data_bits = 8;
  QString parity = QStringLiteral("N");    // N | E | O
  int stop_bits = 1;

  // drip-feed consumer
  int buffer = 256;              // characters the control can hold
  double rate = 100.0;           // characters per second taken out of the buffer (0: at once)
  int high = -1;                 // XOFF (or RTS low) at this fill; -1: 3/4 of the buffer
  int low = -1;                  // XON (or RTS high) at this fill; -1: 1/4 of the buffer
  QString flow = QStringLiteral("xon");  // xon | rts | none
  bool xon_first = false;        // send XON to ask for the program
  int xon_first_delay_ms = 100;
  bool strip_parity = false;     // ISO: drop bit 7 of what arrives
  QString output;                // file that receives what arrived (empty: none)
  bool digest = false;           // report the SHA-1 of what arrived (any size, nothing kept)
  int idle_ms = 2000;            // silence that ends a program

  // punch
  QString punch_file;
  // Punch a generated program of about this many characters instead of a file, made as it
  // goes out (any size in constant memory); its SHA-1 is reported with "punched". 0: none.
  double punch_generate = 0;
  QString eob = QStringLiteral("crlf");     // crlf | lf | lfcrcr | cr | asis
  QString end = QStringLiteral("percent");  // percent | dc4 | etx | eot | none
  QString format = QStringLiteral("ascii"); // ascii | iso
  int start_delay_ms = 200;     // counted from the start_on event
  // What the punch waits for before its start delay: "start" (the simulator's own start),
  // "purge" (the PC empties its input, as its Receive does), "go" (the command go).
  QString start_on = QStringLiteral("start");
  double punch_rate = 0;         // characters per second; 0: the line's own rate
  bool obey_xoff = true;

  // operator script: objects {"send": text} {"send_file": path} {"wait_ms": n}
  // {"wait_data": n} {"wait_silence": ms} {"receive": path, "idle_ms": ms} {"punch": path}
  // {"wait_go": true} (until the command go)
  QList<QJsonObject> steps;

  bool once = false;             // end after the first program / punch / script

  int high_mark() const { return high >= 0 ? high : (buffer * 3) / 4; }
  int low_mark() const { return low >= 0 ? low : buffer / 4; }
  PortSettings port_settings(const QString& device) const;
};

// Reads a profile from a JSON object (keys as the field names above; unknown keys are
// errors). Relative file names are taken against `base_dir`. Returns error texts.
QStringList load_profile(const QJsonObject& o, const QString& base_dir, SimProfile& p);
QStringList load_profile_file(const QString& path, SimProfile& p);

// The bytes a punch sends for a file's content.
QByteArray punch_bytes(const QByteArray& content, const SimProfile& p);

class SimControl final : public PortListener {
 public:
  using Sink = std::function<void(const QJsonObject&)>;
  SimControl(Port& port, Clock& clock, TimerService& timers, SimProfile profile, Sink sink);
  ~SimControl() override;

  // Starts the behaviour on the (open) port.
  void start();
  // True when a `once` behaviour has finished.
  bool finished() const;

  // The PC emptied its input (its Receive starts so): a punch that starts on "purge" sets
  // off, now or when it is armed. Called by the transport that can see it (a
  // pseudo-terminal in packet mode, the sim:// line). Any time after start().
  void peer_purged_input();
  // A command from whoever runs the simulator (a test's handshake, a person at a terminal):
  //   go   a punch that starts on "go", or a script's wait_go step, goes on (a go that
  //        comes before anyone waits for it is kept for the next one);
  //   end  drip: the program ends as soon as the line has been quiet for 100 ms, instead
  //        of after idle_ms (the PC has said it finished).
  // Returns false for any other word. Any time after start().
  bool command(const QString& word);

  void OnRxChar(int count) override;
  void OnCTSChange(bool cts) override;
  void OnBreak() override;
  void OnError(PortErrorKind kind, const QString& message) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

}  // namespace lathmere::sim
