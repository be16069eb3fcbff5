// The workspace: one channel per machine (all machines of DNC.ini in multi-machine mode,
// machine 0 loaded from the selected section otherwise), the program-wide state, the
// opening of the ports at start and the orderly close.
//
// Threading: a Workspace is used from one thread (the GUI's, or the headless main). None
// of its calls waits for a channel except close() (and the destructor), which end the
// channels' threads. Its decisions about channels run on the channels' threads or read
// their snapshots (channel.h has the thread model).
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
  // `prompter` may be null; `make_port` defaults to the real backends.
  Workspace(QString data_folder, Prompter* prompter, PortMaker make_port = {});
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
  // Valid until the next load(), select_machine() in single-machine mode, or close().
  Channel& channel(int i) { return *channels_.at(static_cast<size_t>(i)); }
  // The events of every channel, forwarded (channel_events.h): connect once, also across
  // channels rebuilt by load() or select_machine(). Lives on the workspace's thread.
  ChannelEvents& events() { return events_; }
  ProgramState& program() { return program_; }
  int current_machine_index() const { return current_; }

  // The commands below return at once; the channels carry them out and report through
  // their events and snapshots.

  // Multi-machine start: every port opened in order; a port number used by an earlier
  // machine stays closed with "Duplicate Port"; machines in auto serve listen at once.
  void open_all_ports();
  // Selecting a machine claims its port from the idle machines that share it: each of
  // them, on its own thread and in turn, gives the port up when its buttons are enabled
  // (or it serves automatically); then the machine opens it (Reset) or notes why not.
  // False only for an index without a channel.
  bool take_port(int machine);
  // Selects a machine (multi: takes its port; single: channel 0 is rebuilt from the
  // section: the old channel closes on its thread and the new one opens the port after it).
  void select_machine(int index);

  // Closing: every channel's flags, transfers ended, ports closed, and [Lathmere] written
  // when SaveLastMachine is set. Waits for the channels' threads to end (after every
  // command already given): the one call of the workspace that waits, for the program's
  // close. An interactive Prompter must not need this thread to answer then. Returns false
  // (and *error) when the write failed; the close goes on anyway.
  bool close(QString* error = nullptr);

 private:
  QString port_key(int machine) const;
  void build_channel(int index, const QString& name, MachineSettingsRecord rec);

  void retire_channels();

  QString data_folder_;
  Prompter* prompter_;
  PortMaker make_port_;
  ProgramState program_;
  AppSettings app_;
  QStringList names_;
  std::vector<MachineSettingsRecord> records_;
  ChannelEvents events_;
  std::vector<std::unique_ptr<Channel>> channels_;
  // Channels replaced by load() or select_machine(): closing on their threads, waited
  // for (and destroyed) by close().
  std::vector<std::shared_ptr<Channel>> retired_;
  int current_ = 0;
  bool closed_ = false;
};

}  // namespace lathmere
