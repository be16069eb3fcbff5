#include "remote/remote_access.h"

#include "app/workspace.h"
#include "engine/channel_engine.h"
#include "settings/data_folder.h"

namespace lathmere {

RemoteAccess::RemoteAccess(Workspace& ws, FrontEnd front_end)
    : ws_(ws), front_end_(std::move(front_end)), handler_(*this), server_(handler_) {
  action_timer_.setSingleShot(true);
  action_timer_.setInterval(kActionDelayMs);
  QObject::connect(&action_timer_, &QTimer::timeout, [this] { run_action(); });
  page_timer_.setSingleShot(true);
  page_timer_.setInterval(kActionDelayMs);
  QObject::connect(&page_timer_, &QTimer::timeout, [this] {
    if (front_end_.select_machine)
      front_end_.select_machine(page_machine_);
    else
      ws_.select_machine(page_machine_);
  });
}

RemoteAccess::~RemoteAccess() { server_.stop(); }

QStringList RemoteAccess::start(const WebServerSettings& settings) {
  server_.stop();
  if (!settings.Remote) return {};
  return server_.start(settings);
}

void RemoteAccess::stop() { server_.stop(); }

QStringList RemoteAccess::machine_names() const { return ws_.machine_names(); }

int RemoteAccess::selected_machine() const { return ws_.current_machine_index(); }

bool RemoteAccess::multi_machine() const { return ws_.multi_machine(); }

RemoteMachineView RemoteAccess::machine(int index) const {
  RemoteMachineView v;
  if (index < 0 || index >= ws_.channel_count()) return v;
  const ChannelSnapshot s = ws_.channel(index).snapshot();
  const MachineSettingsRecord& r = ws_.machine_settings(index);
  v.status = s.status;
  v.punching = s.punching;
  v.auto_serve = s.auto_serve;
  v.file_type = s.file_type;
  v.nc_filename = s.file_name;
  v.default_extension = r.DefaultExtension;
  // Folders relative to the data folder, as DNC.ini may give them, are named in full to
  // the app.
  v.default_read_dir = resolve_in_data_folder(r.DefaultReadDirectory, ws_.data_folder());
  v.default_save_dir = resolve_in_data_folder(r.DefaultSaveDirectory, ws_.data_folder());
  v.filter_files = r.FilterFiles;
  return v;
}

QString RemoteAccess::browser_folder() const {
  return front_end_.browser_folder ? front_end_.browser_folder() : ws_.data_folder();
}

void RemoteAccess::select_machine(int index) {
  page_machine_ = index;
  page_timer_.start();
}

void RemoteAccess::note(int index, const QString& text) {
  if (index < 0 || index >= ws_.channel_count()) return;
  ws_.channel(index).post([text](ChannelEngine& e) { e.note(text); });
}

void RemoteAccess::comm_ready(int index) {
  if (index < 0 || index >= ws_.channel_count()) return;
  ws_.channel(index).post([](ChannelEngine& e) {
    if (!e.port_open())
      e.open_comm_port();
    else
      e.comm_ready();
  });
}

void RemoteAccess::show_drives() {
  if (front_end_.show_drives) front_end_.show_drives();
}

void RemoteAccess::schedule_action(int index, RemoteCommand command, const QString& file) {
  action_machine_ = index;
  action_ = command;
  action_file_ = file;
  if (!action_timer_.isActive()) action_timer_.start();
}

void RemoteAccess::run_action() {
  const int index = action_machine_;
  const RemoteCommand command = std::exchange(action_, RemoteCommand::None);
  if (index < 0 || index >= ws_.channel_count()) return;
  Channel& c = ws_.channel(index);
  switch (command) {
    case RemoteCommand::Reset: c.remote_reset(); break;
    case RemoteCommand::Receive: c.remote_receive(action_file_); break;
    case RemoteCommand::Send: c.remote_send(action_file_); break;
    case RemoteCommand::None: break;
  }
}

}  // namespace lathmere
