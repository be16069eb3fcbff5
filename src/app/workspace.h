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
#include "editor/editor_look.h"
#include "settings/app_settings.h"
#include "settings/machine_config.h"
#include "settings/machine_settings.h"

#include <QString>
#include <QStringList>
#include <functional>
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
  // The machine selected in the dropdown (an index of machine_names()).
  int current_machine_index() const { return current_; }
  // The channel of the current machine: channel 0 in single-machine mode. Valid as
  // channel().
  int current_channel_index() const { return multi_machine() ? current_ : 0; }
  Channel& current_channel() { return channel(current_channel_index()); }
  // A channel's settings as loaded from DNC.ini (for channel 0 in single-machine mode, the
  // selected section), with the Select Start check given since. Views read here what no
  // event carries: the comment delimiters, subprograms, the configured scripts.
  const MachineSettingsRecord& machine_settings(int channel) const { return records_.at(static_cast<size_t>(channel)); }
  // How the editors look (the colouring rules and fonts of [Lathmere]), as loaded.
  const EditorLook& editor_look() const { return look_; }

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
  // section: the old channel first asks to keep unsaved text, closes on its thread, and
  // the new one opens the port after it, unless it serves automatically, with Reset).
  // An index without a channel (more names than channels) selects machine 0 and returns
  // false: the window then says kNoChannelTitle / kNoChannelText. Returns at once.
  bool select_machine(int index);
  static constexpr const char* kNoChannelTitle = "Comm port doesnt exist";
  static constexpr const char* kNoChannelText = "Restart to create all Comm ports";

  // The "Select Start" menu item of the current machine: writes the negation of
  // `checked` as SelectStart into its section; when written the machine takes it. Returns
  // the check mark's new state: `checked` unchanged (and *error) when the write failed.
  bool toggle_select_start(bool checked, QString* error = nullptr);

  // The rule of the program's messages: while "Use Remote Mobile App" is on, a message of
  // any type but 5 becomes the current machine's status note (title, a blank, the text)
  // and true is returned; otherwise false and the caller shows the message box.
  bool message_as_note(const QString& title, const QString& text, int type);

  // Before the window closes: the current machine's not-saved question (an operator who
  // chooses to save and then does not, keeps the window open). `reply` runs later on the
  // thread of `context`: true when the close may go on. Returns at once.
  void ask_before_close(QObject* context, std::function<void(bool may_close)> reply);
  // What the window adds to the [Lathmere] keys close() writes: the left pane's width in
  // percent of the window (written only with SaveSplitterPosition) and its tab.
  void set_view_state(int splitter_percent, int left_tab);
  // What the file browser and the Print Columns dialog add to them: the file list's
  // column widths (the ColumnSizes value) and the column count last printed with (1..4).
  void set_column_sizes(const QString& sizes) { app_.ColumnSizes = sizes; }
  void set_print_columns(int columns) { app_.PrintColumns = columns < 1 ? 1 : columns > 4 ? 4 : columns; }

  // ---- changing the settings while the program runs (the settings dialogs) ----

  // The DNC.ini section a channel's settings come from.
  QString section_of(int channel) const;
  // The save rules applied to `edited` (normalize_machine_config), then what cannot work:
  // check_machine_config, a port address that cannot be understood (CommDevice), and in
  // multi-machine mode a port another machine uses (CommDevice: two channels cannot hold
  // one port; in single-machine mode sections share the one port by design).
  QList<ConfigProblem> prepare_machine_config(int channel, MachineSettingsRecord& edited) const;
  // Writes `edited` (prepared, with no problem left) into the channel's section and hands
  // it to the channel (Channel::apply_settings: the port set up again); `applied` runs
  // later on `context`'s thread with the channel's answer ("" when applied). False (and
  // *error, the file unchanged, the channel untouched) when DNC.ini cannot be written.
  bool save_machine_config(int channel, MachineSettingsRecord edited, QObject* context,
                           std::function<void(QString)> applied, QString* error = nullptr);
  // The name of a machine whose transfer runs (sending, receiving, or waiting to send;
  // for a machine serving automatically, sending a served file), or empty. Machine sections are changed and the channels rebuilt only when it is empty:
  // a rebuild would end that transfer.
  QString busy_machine() const;
  // The name of a machine whose editor holds a program not saved to a file, or empty: a
  // rebuild of the channels would drop it.
  QString unsaved_machine() const;
  // Reads [Lathmere] again after the App Settings dialog wrote it: the app settings, the
  // program-wide flags and the editors' look. No channel is rebuilt (MultiServer and the
  // Mazatrol layout take effect at the next start).
  void reload_app_settings();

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
  EditorLook look_;
  ChannelEvents events_;
  std::vector<std::unique_ptr<Channel>> channels_;
  // Channels replaced by load() or select_machine(): closing on their threads, waited
  // for (and destroyed) by close().
  std::vector<std::shared_ptr<Channel>> retired_;
  int current_ = 0;
  bool closed_ = false;
};

}  // namespace lathmere
