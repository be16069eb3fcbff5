/*
 * Declares the Mazatrol options and builds the Mazak control's side from them. main adds
 * mazatrol_options to its parser before processing it, so that mazatrol_control_from can read the
 * parsed values afterwards. A null result means neither a send nor a receive file was given, and
 * main then keeps the profile-driven SimControl as the port's listener.
 */
#include "mazatrol_options.h"

#include <QCommandLineParser>

namespace lathmere::sim {

QList<QCommandLineOption> mazatrol_options() {
  return {
      {QStringLiteral("mazatrol-send"),
       QStringLiteral("Mazatrol: as a Mazak control, send the blocks of FILE (Tarnwell layout) with the control's "
                      "requests (q, the blocks, pA twice), from --start-on (default go)."),
       QStringLiteral("FILE")},
      {QStringLiteral("mazatrol-receive"),
       QStringLiteral("Mazatrol: as a Mazak control, ask for blocks with p4 (after the send, when both are given, on "
                      "the next go) until --idle-ms pass without an answer; write them to FILE."),
       QStringLiteral("FILE")},
      {QStringLiteral("mazatrol-t1"), QStringLiteral("Mazatrol: a T1 control (blocks with p08 in front).")},
      {QStringLiteral("mazatrol-noise"), QStringLiteral("Mazatrol: a stray LF before the p of every request.")},
  };
}

// start_on and idle_ms come from the merged profile but are copied only when the matching option
// was given on the command line, so a value from the profile file alone leaves the
// MazatrolControlProfile defaults in place; the help for --mazatrol-send gives go as its start.
std::unique_ptr<MazatrolControl> mazatrol_control_from(const QCommandLineParser& cl, const QString& start_on,
                                                       int idle_ms, Port& port, Clock& clock, TimerService& timers,
                                                       MazatrolControl::Sink sink) {
  MazatrolControlProfile p;
  p.send_file = cl.value(QStringLiteral("mazatrol-send"));
  p.receive_file = cl.value(QStringLiteral("mazatrol-receive"));
  // An empty value means the option is unset, because QCommandLineParser::value returns an empty
  // string for an absent option.
  if (p.send_file.isEmpty() && p.receive_file.isEmpty()) return nullptr;
  p.t1 = cl.isSet(QStringLiteral("mazatrol-t1"));
  p.noise = cl.isSet(QStringLiteral("mazatrol-noise"));
  if (cl.isSet(QStringLiteral("start-on"))) p.start_on = start_on;
  if (cl.isSet(QStringLiteral("idle-ms"))) p.idle_ms = idle_ms;
  return std::make_unique<MazatrolControl>(port, clock, timers, p, std::move(sink));
}

}  // namespace lathmere::sim
