// lathmere-sim's options for the control's side of the Mazatrol record protocol.
#pragma once

#include "sim/mazatrol_control.h"

#include <QCommandLineOption>
#include <QList>
#include <memory>

class QCommandLineParser;

namespace lathmere::sim {

// --mazatrol-send FILE, --mazatrol-receive FILE, --mazatrol-t1, --mazatrol-noise.
QList<QCommandLineOption> mazatrol_options();

// The Mazatrol control the options ask for (`start_on` and `idle_ms` from the profile's
// options); null when they ask for none.
std::unique_ptr<MazatrolControl> mazatrol_control_from(const QCommandLineParser& cl, const QString& start_on,
                                                       int idle_ms, Port& port, Clock& clock, TimerService& timers,
                                                       MazatrolControl::Sink sink);

}  // namespace lathmere::sim
