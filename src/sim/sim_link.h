// sim://NAME: a port joined by a virtual line to an in-process simulated control.
#pragma once

#include "ports/port.h"
#include "sim/sim_control.h"

#include <memory>

namespace lathmere::sim {

class SimLinkPort final : public Port {
 public:
  // `profile_errors` not empty: Open fails with them (a broken profile file).
  SimLinkPort(const QString& device_name, SimProfile profile, QStringList profile_errors, Clock& clock,
              TimerService& timers, SimControl::Sink sink);
  ~SimLinkPort() override;

  bool ApplySettings(const PortSettings& s) override;
  bool Open() override;
  void Close() override;
  bool Active() const override;
  void PurgeInput() override;
  void PurgeOutput() override;
  void SetDTR() override;
  void ClearDTR() override;
  void SetRTS() override;
  void ClearRTS() override;
  void SetXOn() override;
  void SetXOff() override;
  bool WriteByte(std::uint8_t b) override;
  bool WriteAnsiString(const QByteArray& bytes) override;
  using Port::WriteAnsiString;
  QByteArray ReadBytes() override;
  int InputWaiting() const override;
  bool CTS() const override;
  int outputWaiting() const override;
  PortDeviceInfo DeviceInfo() const override;

  SimControl& control();

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

// Makes the sim:// port of NAME: the profile is DATA/sim/NAME.json (a drip-feed consumer
// with default settings when there is none); reports go to DATA/sim/NAME.log as JSON lines.
std::unique_ptr<Port> make_sim_port(const QString& device_name, const QString& name, const QString& data_folder,
                                    Clock& clock, TimerService& timers);

}  // namespace lathmere::sim
