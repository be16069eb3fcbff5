// The workspace: one channel per machine (all machines of DNC.ini in multi-machine mode,
// machine 0 loaded from the selected section otherwise), the program-wide state, the
// opening of the ports at start and the orderly close.
#pragma once

#include "app/channel.h"
#include "settings/app_settings.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace lathmere {

class Workspace {
 public:
  // `sink` and `prompter` may be null; `make_port` defaults to the real backends.
  Workspace(QString data_folder, ChannelObserver* sink, Prompter* prompter,
            PortMaker make_port = {});
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Reads DNC.ini and builds the channels. `machine_name` (from the command line) picks
  // the first machine selected; else `LastMachine`. False when DNC.ini is missing (the
  // workspace is built with defaults anyway) and *message says so.
  bool load(const QString& machine_name = {}, QString* message = nullptr);

  const QString& data_folder() const { return data_folder_; }
  const AppSettings& app_settings() const { return app_; }
  bool multi_machine() const { return app_.MultiServer; }
  const QStringList& machine_names() const { return names_; }
  int channel_count() const { return static_cast<int>(channels_.size()); }
  Channel& channel(int i) { return *channels_.at(static_cast<size_t>(i)); }
  ProgramState& program() { return program_; }
  int current_machine_index() const { return current_; }

  // Multi-machine start: every port opened in order; a port number used by an earlier
  // machine stays closed with "Duplicate Port"; machines in auto serve listen at once.
  void open_all_ports();
  // Selecting a machine claims its port from idle machines that share it.
  bool take_port(int machine);
  // Selects a machine (multi: takes its port; single: reloads channel 0 from the section).
  void select_machine(int index);

  // Closing: every channel's flags, transfers ended, ports closed, threads ended, and
  // [Lathmere] written when SaveLastMachine is set. Returns false (and *error) when that
  // write failed; the close goes on anyway.
  bool close(QString* error = nullptr);

 private:
  QString port_key(int machine) const;
  void build_channel(int index, const QString& name, MachineSettingsRecord rec);

  QString data_folder_;
  ChannelObserver* sink_;
  Prompter* prompter_;
  PortMaker make_port_;
  ProgramState program_;
  AppSettings app_;
  QStringList names_;
  std::vector<MachineSettingsRecord> records_;
  std::vector<std::unique_ptr<Channel>> channels_;
  int current_ = 0;
  bool closed_ = false;
};

}  // namespace lathmere
