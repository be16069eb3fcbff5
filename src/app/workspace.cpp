/*
 * Builds and runs one Channel per machine from DNC.ini, and keeps the program-wide flags that the
 * channels read. load() and select_machine() in single-machine mode move the current channels into
 * retired_. Each new channel's first posted task waits for those old threads to end, so two
 * threads never hold one port. Work for a channel is posted as a lambda that runs on its thread;
 * sharing a port between machines is settled by a chain of such posts. close() posts the close
 * query to every channel, retires them all, waits for every thread, and then writes the close
 * state.
 */
#include "app/workspace.h"

#include "ports/port.h"
#include "app/port_maker.h"
#include "ports/port_factory.h"
#include "settings/data_folder.h"
#include "settings/language.h"
#include "settings/machine_sections.h"
#include "settings/ini_file.h"
#include "settings/machine_settings.h"

#include <QDir>
#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <QCoreApplication>
#include <QFileInfo>

namespace lathmere {

Workspace::Workspace(QString data_folder, Prompter* prompter, PortMaker make_port)
    : data_folder_(std::move(data_folder)), prompter_(prompter), make_port_(std::move(make_port)) {
  // Without a port maker from the caller, the default one for this data folder is used;
  // program_.data_folder is set once, here.
  if (!make_port_) make_port_ = default_port_maker(data_folder_);
  program_.data_folder = data_folder_;
}

// close() does nothing when the workspace is already closed, otherwise it waits for the channels'
// threads.
Workspace::~Workspace() { close(); }

bool Workspace::load(const QString& machine_name, QString* message) {
  IniFile ini(dnc_ini_path(data_folder_));
  const bool found = ini.exists();
  // A missing file is only reported: reading goes on and gives the defaults.
  if (!found && message) *message = lang(T_CANT_FIND_INI_FILE) + QLatin1Char('\n') + ini.path();
  IniDocument doc = ini.read();
  app_ = read_app_settings(doc);
  look_ = read_editor_look(doc);
  {
    // Channel threads read ProgramState, so its flags change only under its mutex.
    std::lock_guard<std::mutex> lock(program_.mutex);
    program_.remote_app = app_.Remote;
    program_.editor_read_only = app_.EditorReadOnly;
    program_.multi_machine = app_.MultiServer;
    program_.mazatrol_camware = app_.MazatrolCamware;
  }
  names_ = read_machine_names(doc);
  const QStringList sections = doc.sectionNames();
  bool has_machine = false;
  // Every section other than the app and folders sections (compared without case) counts as a
  // machine.
  for (const QString& s : sections)
    if (s.compare(QLatin1String(kAppSection), Qt::CaseInsensitive) != 0 &&
        s.compare(QLatin1String(kDirsSection), Qt::CaseInsensitive) != 0)
      has_machine = true;
  // Without any machine, DefaultDir is written under [Default] so one machine exists, and the file
  // is read again so the records include it; a write error is added to *message on a new line.
  if (!has_machine) {
    QString error;
    // The home folder stands for the classic "C:\\" of a new machine.
    ini.modify(
        [](IniDocument& d) {
          d.writeString(QStringLiteral("Default"), QStringLiteral("DefaultDir"), default_new_machine_dir());
        },
        &error);
    if (!error.isEmpty() && message) *message += (message->isEmpty() ? QString() : QStringLiteral("\n")) + error;
    doc = ini.read();
  }

  QString selected;
  // An empty LastMachine or "0" selects nothing; a name from the command line wins. An unknown
  // name leaves machine 0, and with repeated names the last match wins.
  if (!app_.LastMachine.isEmpty() && app_.LastMachine != QLatin1String("0")) selected = app_.LastMachine;
  if (!machine_name.isEmpty()) selected = machine_name;
  current_ = 0;
  for (int i = 0; i < names_.size(); ++i)
    if (names_.at(i).compare(selected, Qt::CaseInsensitive) == 0) current_ = i;

  // Multi-machine mode loads every section; single-machine mode loads only the selected name's.
  records_ = load_all_machine_settings(doc, app_.MultiServer, app_.MultiServer ? QString() : names_.value(current_),
                                       data_folder_);
  // The old channels are retired before building, so each new channel finds them in retired_ and
  // waits for them.
  retire_channels();
  for (int i = 0; i < static_cast<int>(records_.size()); ++i)
    build_channel(i, app_.MultiServer ? names_.value(i) : names_.value(current_), records_.at(static_cast<size_t>(i)));
  // Keeps current_ within the names in single-machine mode.
  if (!app_.MultiServer) current_ = std::min<int>(current_, static_cast<int>(names_.size()) - 1);
  // Reset so that a later close() acts again.
  closed_ = false;
  return found;
}

// rec is a copy, so resolving its folders below leaves records_ with the folders as written.
void Workspace::build_channel(int index, const QString& name, MachineSettingsRecord rec) {
  // Relative folders (a portable workspace) are taken inside the data folder.
  for (QString* dir : {&rec.DefaultReadDirectory, &rec.DefaultSaveDirectory, &rec.backup_directory}) {
    if (dir->isEmpty() || QDir::isAbsolutePath(*dir)) continue;
    *dir = resolve_in_data_folder(*dir, data_folder_);
    if (!dir->endsWith(QDir::separator())) *dir += QDir::separator();
  }
  auto channel = std::make_unique<Channel>(index, name, std::move(rec), program_, make_port_, prompter_);
  // Forwarded into events_, so listeners connected once also hear channels built later.
  forward_channel_events(channel->events(), events_);
  // The channels this one replaces may still hold its port: they end first.
  const std::vector<std::shared_ptr<Channel>> before = retired_;
  if (!before.empty())
    channel->post([before](ChannelEngine&) {
      for (const auto& old : before) old->wait_ended();
    });
  channel->post([](ChannelEngine& e) { e.reset_machine_state(); });
  channels_.push_back(std::move(channel));
}

void Workspace::retire_channels() {
  // Channels retired earlier whose threads have ended are dropped (a waiting successor
  // holds its own reference).
  std::erase_if(retired_, [](const std::shared_ptr<Channel>& c) { return c->ended(); });
  for (auto& c : channels_) {
    c->retire();
    // retire() comes first; the unique_ptr becomes a shared_ptr so waiting successors can share
    // ownership.
    retired_.push_back(std::shared_ptr<Channel>(std::move(c)));
  }
  // Only the emptied, moved-from pointers are left here.
  channels_.clear();
}

QString Workspace::port_key(int machine) const {
  const MachineSettingsRecord& r = records_.at(static_cast<size_t>(machine));
  // Machines are compared by this display name, so two records naming one port the same way count
  // as one port.
  return port_display_name(r.CommDevice, r.comm_port);
}

namespace {

// The status note of a machine whose port another machine holds.
QString duplicate_port_note(const QString& key) { return lang(TEXT_DUPLICATE_PORT) + QStringLiteral(": ") + key; }

}  // namespace

// Each channel is compared with every earlier one. E.g. ports A, B, A: channel 2 matches channel
// 0, so it closes and notes "Duplicate Port", while 0 and 1 open.
void Workspace::open_all_ports() {
  for (int i = 0; i < channel_count(); ++i) {
    bool duplicate = false;
    for (int j = 0; j < i; ++j)
      if (port_key(j) == port_key(i)) duplicate = true;
    const QString key = port_key(i);
    // duplicate and key are captured by value, since the lambda runs later on the channel's
    // thread.
    channel(i).post([duplicate, key](ChannelEngine& e) {
      if (duplicate) {
        e.close_port();
        e.note(duplicate_port_note(key));
        return;
      }
      e.open_port_at_start();
      if (e.rec().auto_dnc_flag) e.enter_serve_wait();
    });
  }
}

namespace {

// Runs on each channel of `sharers` in turn (each on its own thread): an idle channel
// gives the shared port up. Then `claim` runs on `target`. A channel shut down meanwhile
// ends the chain.
void release_then_claim(std::vector<Channel*> sharers, size_t i, Channel* target, const QString& key,
                        std::function<void(ChannelEngine&)> claim) {
  // Each step runs on sharer i and posts step i+1 from there, so sharers act one after another and
  // the claim comes after the last one; with no sharers the claim is posted at once.
  if (i == sharers.size()) {
    target->post(std::move(claim));
    return;
  }
  Channel* c = sharers[i];
  // The one vector travels through the chain by moves, hence mutable.
  c->post([sharers = std::move(sharers), i, target, key, claim = std::move(claim), c](ChannelEngine& e) mutable {
    // On c's thread its snapshot holds the engine's own state.
    const ChannelSnapshot s = c->snapshot();
    // Only an idle channel (buttons enabled, or auto serve) gives the port up; a busy one keeps
    // it.
    if (s.buttons_enabled || s.auto_serve) {
      e.close_port();
      e.note(duplicate_port_note(key));
    }
    release_then_claim(std::move(sharers), i + 1, target, key, std::move(claim));
  });
}

}  // namespace

bool Workspace::take_port(int machine) {
  if (machine < 0 || machine >= channel_count()) return false;
  const QString key = port_key(machine);
  std::vector<Channel*> sharers;
  // Sharers are looked for only in multi-machine mode, where channels can name the same port.
  if (multi_machine())
    for (int j = 0; j < channel_count(); ++j)
      if (j != machine && port_key(j) == key) sharers.push_back(&channel(j));
  const bool shared = !sharers.empty();
  // On the target's thread: a port already open is left alone. Otherwise it is set up again; on
  // success the button state is reset, and on failure a note says "Duplicate Port" when the port
  // is shared, else "<port> " plus the not-connected text.
  auto claim = [shared, key](ChannelEngine& e) {
    if (e.port_open()) return;
    e.close_port();
    e.prepare_transfer_port();
    if (e.port_open()) {
      e.reset_button_click();
    } else {
      e.note(shared ? duplicate_port_note(key)
                    : key + QLatin1Char(' ') + lang(T_NOT_CONNECTED));
    }
  };
  release_then_claim(std::move(sharers), 0, &channel(machine), key, std::move(claim));
  return true;
}

bool Workspace::select_machine(int index) {
  bool had_channel = true;
  // An index outside the names becomes 0.
  if (index < 0 || index >= names_.size()) index = 0;
  if (multi_machine()) {
    // More names than channels: machine 0 is taken and false returned.
    if (index >= channel_count()) {
      index = 0;
      had_channel = false;
    }
    current_ = index;
    take_port(index);
    return had_channel;
  }
  // Single-machine mode: channel 0 takes the chosen section's settings. Its text is kept
  // or dropped by the operator first, on the old channel's thread, before it closes.
  if (channel_count() > 0) channel(0).post([](ChannelEngine& e) { e.check_if_file_saved(); });
  current_ = index;
  // DNC.ini is read again, because single-machine mode loaded only the previous section.
  IniFile ini(dnc_ini_path(data_folder_));
  const IniDocument doc = ini.read();
  MachineSettingsRecord fresh;
  load_machine_settings(fresh, doc, names_.value(index), data_folder_);
  records_.assign(1, fresh);
  retire_channels();
  build_channel(0, names_.value(index), fresh);
  // Auto DNC opens and serves at once; otherwise take_port(0), which in single-machine mode has no
  // sharers and claims directly.
  if (fresh.auto_dnc_flag)
    channel(0).post([](ChannelEngine& e) {
      e.open_port_at_start();
      e.enter_serve_wait();
    });
  else
    take_port(0);
  return had_channel;
}

// The check mark is inverted: checked false writes true and returns true. With no machine, no
// channel, or a failed write, `checked` comes back unchanged and nothing is updated.
bool Workspace::toggle_select_start(bool checked, QString* error) {
  if (names_.isEmpty() || channel_count() == 0) return checked;
  const bool want = !checked;
  IniFile ini(dnc_ini_path(data_folder_));
  const QString section = names_.value(current_);
  if (!ini.modify([&](IniDocument& d) { d.writeBool(section, QStringLiteral("SelectStart"), want); }, error))
    return checked;
  // The record is updated so machine_settings() shows the new value without a reload.
  records_.at(static_cast<size_t>(current_channel_index())).SelectStart = want;
  current_channel().set_select_start(want);
  return want;
}

bool Workspace::message_as_note(const QString& title, const QString& text, int type) {
  // Only in remote mode, and never for type 5; an empty text gives the title alone.
  if (!app_.Remote || type == 5 || channel_count() == 0) return false;
  const QString note = text.isEmpty() ? title : title + QLatin1Char(' ') + text;
  current_channel().post([note](ChannelEngine& e) { e.note(note); });
  return true;
}

void Workspace::ask_before_close(QObject* context, std::function<void(bool)> reply) {
  if (channel_count() == 0 || closed_) {
    // The reply always arrives queued on context, even when known at once, so callers see one
    // order of events.
    QMetaObject::invokeMethod(context, [reply] { reply(true); }, Qt::QueuedConnection);
    return;
  }
  const bool queued =
      current_channel().check_if_file_saved(context, [reply](int result) { reply(result != 2); });
  // Nothing was queued, so no question is asked and the close may go on.
  if (!queued) QMetaObject::invokeMethod(context, [reply] { reply(true); }, Qt::QueuedConnection);
}

void Workspace::set_view_state(int splitter_percent, int left_tab) {
  // E.g. 95 is stored as 90.
  app_.SplitterPercent = std::clamp(splitter_percent, 10, 90);
  app_.MachineFileTab = left_tab;
}

bool Workspace::close(QString* error) {
  if (closed_) return true;
  closed_ = true;
  // Every channel gets its close query before any is retired, then the retired and current threads
  // are waited for.
  for (auto& c : channels_) c->post([](ChannelEngine& e) { e.form_close_query(); });
  // Every channel is told first and all close at once; then the threads are waited for.
  for (auto& c : channels_) c->retire();
  for (auto& c : retired_) c->wait_ended();
  for (auto& c : channels_) c->wait_ended();
  bool ok = true;
  if (app_.SaveLastMachine && !names_.isEmpty()) {
    IniFile ini(dnc_ini_path(data_folder_));
    CloseState st;
    st.LastMachine = names_.value(current_);
    st.PrintColumns = app_.PrintColumns;
    // A tab above 1 is stored as 1.
    st.MachineFileTab = app_.MachineFileTab > 1 ? 1 : app_.MachineFileTab;
    st.writeSplitter = app_.SaveSplitterPosition;
    st.SplitterPercent = app_.SplitterPercent;
    st.ColumnSizes = app_.ColumnSizes;
    // A failed write only makes the result false; the channels have already ended.
    ok = write_close_state(ini, st, error);
  }
  // Channels are destroyed only after their threads have ended.
  channels_.clear();
  retired_.clear();
  return ok;
}

// ---------------------------------------------------------------- settings while running

QString Workspace::section_of(int channel) const {
  // kDefaultMachineName stands in when there are no names or the index lies outside them.
  if (names_.isEmpty()) return QString::fromLatin1(kDefaultMachineName);
  return names_.value(multi_machine() ? channel : current_, QString::fromLatin1(kDefaultMachineName));
}

QList<ConfigProblem> Workspace::prepare_machine_config(int channel, MachineSettingsRecord& edited) const {
  // edited is normalized in place, so the caller keeps the normalized record.
  normalize_machine_config(edited);
  QList<ConfigProblem> problems = lathmere::check_machine_config(edited, data_folder_);
  const PortAddress address = parse_port_address(edited.CommDevice, edited.comm_port);
  if (!address.error.isEmpty()) {
    problems.push_back({QStringLiteral("CommDevice"), address.error});
  } else if (multi_machine()) {
    const QString key = port_display_name(edited.CommDevice, edited.comm_port);
    for (int j = 0; j < static_cast<int>(records_.size()); ++j) {
      if (j == channel) continue;
      const MachineSettingsRecord& other = records_.at(static_cast<size_t>(j));
      if (port_display_name(other.CommDevice, other.comm_port) == key)
        problems.push_back({QStringLiteral("CommDevice"),
                            QStringLiteral("%1 is the port of %2").arg(key, names_.value(j))});
    }
  }
  return problems;
}

bool Workspace::save_machine_config(int channel, MachineSettingsRecord edited, QObject* context,
                                    std::function<void(QString)> applied, QString* error) {
  if (channel < 0 || channel >= channel_count()) {
    if (error) *error = QStringLiteral("No such machine");
    return false;
  }
  IniFile ini(dnc_ini_path(data_folder_));
  // The file is written first: on failure neither records_ nor the channel change.
  if (!write_machine_config(ini, section_of(channel), edited, QCoreApplication::applicationVersion(), error))
    return false;
  reload_translation_tables(edited, data_folder_);
  // What the channel reads: SelectStart is the menu's, kept.
  edited.SelectStart = records_.at(static_cast<size_t>(channel)).SelectStart;
  records_.at(static_cast<size_t>(channel)) = edited;
  // The channel gets resolved folders, while records_ keep them as written, as in build_channel().
  MachineSettingsRecord running = edited;
  for (QString* dir : {&running.DefaultReadDirectory, &running.DefaultSaveDirectory, &running.backup_directory}) {
    if (dir->isEmpty() || QDir::isAbsolutePath(*dir)) continue;
    *dir = resolve_in_data_folder(*dir, data_folder_);
    if (!dir->endsWith(QDir::separator())) *dir += QDir::separator();
  }
  // this-> is needed because the parameter named channel hides the method.
  this->channel(channel).apply_settings(std::move(running), context, std::move(applied));
  return true;
}

QString Workspace::busy_machine() const {
  for (const auto& c : channels_) {
    // Snapshots only: nothing waits for a channel thread. E.g. an auto-serving channel that is
    // receiving but not punching is not busy, while a normal channel with disabled buttons is.
    const ChannelSnapshot s = c->snapshot();
    // A machine serving automatically is always receiving (it waits for its command):
    // only a served file being sent counts for it.
    if (s.auto_serve ? s.punching : (s.punching || s.receiving || !s.buttons_enabled)) return s.machine_name;
  }
  return {};
}

QString Workspace::unsaved_machine() const {
  for (const auto& c : channels_) {
    const ChannelSnapshot s = c->snapshot();
    // The first modified editor's machine is returned.
    if (s.text_modified) return s.machine_name;
  }
  return {};
}

void Workspace::reload_app_settings() {
  const IniDocument doc = IniFile(dnc_ini_path(data_folder_)).read();
  const bool multi = app_.MultiServer;
  const bool camware = app_.MazatrolCamware;
  app_ = read_app_settings(doc);
  // The mode of the running workspace stays until the next start.
  app_.MultiServer = multi;
  app_.MazatrolCamware = camware;
  look_ = read_editor_look(doc);
  // The lock is held until the function returns.
  std::lock_guard<std::mutex> lock(program_.mutex);
  program_.remote_app = app_.Remote;
  program_.editor_read_only = app_.EditorReadOnly;
}

}  // namespace lathmere
