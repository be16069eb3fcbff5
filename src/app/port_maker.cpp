#include "app/port_maker.h"

#include "ports/port.h"
#include "ports/port_factory.h"
#include "settings/machine_settings.h"
#include "sim/sim_link.h"

namespace lathmere {

PortMaker default_port_maker(const QString& data_folder) {
  return [data_folder](const MachineSettingsRecord& r, Clock& clock, TimerService& timers) -> std::unique_ptr<Port> {
    const PortAddress a = parse_port_address(r.CommDevice, r.comm_port);
    if (a.kind == PortKind::Sim && a.error.isEmpty())
      return sim::make_sim_port(port_device_name(r.CommDevice, r.comm_port), a.device, data_folder, clock, timers);
    return make_port(r.CommDevice, r.comm_port);
  };
}

}  // namespace lathmere
