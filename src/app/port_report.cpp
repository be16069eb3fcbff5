/*
 * Checks the port of every machine listed in DNC.ini and prints the results as a table.
 * check_machine_ports reads the settings and parses each machine's device and port into an
 * address, and check_address picks the kind of check for that address. print_port_report lays the
 * results out in aligned columns and counts the ports that port_reachable rejects to choose the
 * exit code.
 */
#include "app/port_report.h"

#include "ports/port_factory.h"
#include "settings/ini_file.h"
#include "settings/language.h"
#include "settings/data_folder.h"
#include "settings/machine_settings.h"

#include <QTextStream>

namespace lathmere {

namespace {

// A parse error comes before the address kind: the address is reported Invalid with the parser's
// message and nothing is probed. Sim addresses are never probed, because that machine lives inside
// the program.
PortCheck check_address(const PortAddress& a, int tcp_timeout_ms) {
  if (!a.error.isEmpty()) {
    PortCheck c;
    c.verdict = PortVerdict::Invalid;
    c.detail = a.error;
    return c;
  }
  switch (a.kind) {
    case PortKind::Local: return check_local_port(a.device);
    case PortKind::Tcp:
    case PortKind::Rfc2217: return check_device_server(a.host, a.tcp_port, tcp_timeout_ms);
    case PortKind::Sim: {
      PortCheck c;
      c.verdict = PortVerdict::Simulated;
      c.detail = QStringLiteral("a simulated machine inside Lathmere");
      return c;
    }
  }
  // Reached only for a kind the switch does not list, which gets a default-constructed PortCheck.
  return {};
}

}  // namespace

bool port_reachable(const PortCheck& c) { return c.verdict == PortVerdict::Ok || c.verdict == PortVerdict::Simulated; }

std::vector<MachinePortCheck> check_machine_ports(const QString& data_folder, int tcp_timeout_ms,
                                                  QString* ini_message) {
  const QString ini_path = dnc_ini_path(data_folder);
  IniFile ini(ini_path);
  // A missing file is only reported here; reading goes on, and the machines get whatever
  // load_all_machine_settings makes of the resulting document.
  if (!ini.exists() && ini_message) *ini_message = lang(T_CANT_FIND_INI_FILE) + QStringLiteral(": ") + ini_path;
  const IniDocument doc = ini.read();
  std::vector<MachinePortCheck> out;
  for (const MachineSettingsRecord& m : load_all_machine_settings(doc, true, {}, data_folder)) {
    MachinePortCheck r;
    r.machine = m.global_machinename;
    r.port = port_display_name(m.CommDevice, m.comm_port);
    r.check = check_address(parse_port_address(m.CommDevice, m.comm_port), tcp_timeout_ms);
    out.push_back(r);
  }
  return out;
}

int print_port_report(const QString& data_folder, QTextStream& out, int tcp_timeout_ms) {
  QString ini_message;
  const std::vector<MachinePortCheck> checks = check_machine_ports(data_folder, tcp_timeout_ms, &ini_message);
  out << "Lathmere port check, data folder " << data_folder << "\n";
  if (!ini_message.isEmpty()) out << "! " << ini_message << "\n";
  // The columns are at least 7 and 4 characters wide and grow to the longest value; for example, a
  // machine named "Lathe-12" (8 characters) makes the machine column 8 wide.
  int machine_width = 7, port_width = 4;
  for (const MachinePortCheck& c : checks) {
    machine_width = std::max<int>(machine_width, int(c.machine.size()));
    port_width = std::max<int>(port_width, int(c.port.size()));
  }
  int unreachable = 0;
  for (const MachinePortCheck& c : checks) {
    out << c.machine.leftJustified(machine_width) << "  " << c.port.leftJustified(port_width) << "  "
        << port_verdict_text(c.check.verdict) << ": " << c.check.detail;
    // A holder named lathmere means this program itself has the device open, so the check cannot
    // judge the port; the note is printed once even when several holders match.
    for (const PortHolder& h : c.check.holders) {
      if (h.command == QLatin1String("lathmere")) {
        out << " (Lathmere itself: stop the service to check this port)";
        break;
      }
    }
    out << "\n";
    // The hint is indented to the verdict column: machine width plus port width plus the two
    // 2-space gaps.
    if (!c.check.stable_name.isEmpty())
      out << QString(machine_width + port_width + 4, QLatin1Char(' ')) << "use " << c.check.stable_name
          << " instead: it names this adapter whichever USB socket it is in\n";
    if (!port_reachable(c.check)) ++unreachable;
  }
  if (unreachable == 0)
    out << "Every machine's port can be reached (" << checks.size() << ").\n";
  else
    out << unreachable << " of " << checks.size() << " machine(s) cannot be reached.\n";
  out.flush();
  return unreachable == 0 ? 0 : 1;
}

}  // namespace lathmere
