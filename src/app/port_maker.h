// The port of a machine in the running program: the port layer's backends for device
// paths, tcp:// and rfc2217://, and the in-process simulated control for sim://NAME (its
// profile is DATA/sim/NAME.json; defaults when the file is missing).
#pragma once

#include <functional>
#include <memory>

#include <QString>

namespace lathmere {

class Port;
class Clock;
class TimerService;
struct MachineSettingsRecord;

// Makes a machine's closed port. Called on the channel's thread (the port's events are
// delivered there); `clock` and `timers` are the channel's and outlive the port.
using PortMaker = std::function<std::unique_ptr<Port>(const MachineSettingsRecord&, Clock&, TimerService&)>;

// The real ports of the program, sim:// ports reading their profiles in `data_folder`.
PortMaker default_port_maker(const QString& data_folder);

}  // namespace lathmere
