// `lathmere --check-ports`: for every machine of a data folder, whether its port can be
// reached, and if not, why and what to do about it.
//
// Threading: any one thread; blocks while device servers are tried (at most
// `tcp_timeout_ms` each). Errors: a DNC.ini that cannot be found is said in the report;
// the machines then have the default settings.
#pragma once

#include "ports/port_check.h"

#include <QString>
#include <vector>

class QTextStream;

namespace lathmere {

struct MachinePortCheck {
  QString machine;
  QString port;  // as the machine's settings name it
  PortCheck check;
};

// One entry per machine of DNC.ini (every machine, whichever mode the program is in).
std::vector<MachinePortCheck> check_machine_ports(const QString& data_folder, int tcp_timeout_ms = 3000,
                                                  QString* ini_message = nullptr);

// Whether the machine's port is usable (ok, or a simulated port).
bool port_reachable(const PortCheck& c);

// Writes the report of `data_folder` to `out`; returns 0 when every machine's port can
// be reached, 1 otherwise.
int print_port_report(const QString& data_folder, QTextStream& out, int tcp_timeout_ms = 3000);

}  // namespace lathmere
