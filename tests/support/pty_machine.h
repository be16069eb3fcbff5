// A machine's settings for a pseudo-terminal link: 8N1, no wait, no character 20.
#pragma once

#include "settings/ini_file.h"
#include "settings/machine_settings.h"

#include <QDir>

namespace lathmere::test {

inline MachineSettingsRecord pty_record(const QString& link, int handshake, int baud = 256000) {
  MachineSettingsRecord r;
  load_machine_settings(r, IniDocument(), QStringLiteral("Mill"), QDir::tempPath() + QLatin1Char('/'));
  r.CommDevice = link;
  r.comm_baud_rate = baud;
  r.comm_data_bits = 8;
  r.comm_parity = QLatin1Char('N');
  r.comm_stop_bits = 1;
  r.punch_format = 1;
  r.comm_handshake = handshake;
  r.WaitForSignalChecked = false;
  r.SendChar20 = false;
  r.EndChar20 = false;
  return r;
}

}  // namespace lathmere::test
