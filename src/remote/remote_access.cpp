/*
 * Implements RemoteProgram over a Workspace so the RemoteHandler can read machines and drive them,
 * and owns the WebServer whose service is the WebApi. Requests never change the selection or run
 * an action directly: select_machine and schedule_action store their target, and a single-shot
 * timer carries it out kActionDelayMs later, after the reply has been written. start tears down
 * any previous run, and it configures the API (token, actions, TLS, journal) only when the server
 * came up. Commands reach a machine as lambdas posted to its Channel.
 */
#include "remote/remote_access.h"

#include "app/workspace.h"
#include "engine/channel_engine.h"
#include "journal/journal_cli.h"
#include "remote/api_token.h"
#include "remote/web_api.h"
#include "settings/data_folder.h"
#include "settings/ini_file.h"

#include <QFileInfo>

namespace lathmere {

// Members are built in declaration order: handler_ and api_ exist before server_, which takes
// handler_.
RemoteAccess::RemoteAccess(Workspace& ws, FrontEnd front_end)
    : ws_(ws),
      front_end_(std::move(front_end)),
      handler_(*this),
      api_(std::make_unique<WebApi>(ws)),
      server_(handler_) {
  server_.set_service(api_.get());
  action_timer_.setSingleShot(true);
  action_timer_.setInterval(kActionDelayMs);
  // The lambda has no context object; the timer is a member, so it cannot outlive this.
  QObject::connect(&action_timer_, &QTimer::timeout, [this] { run_action(); });
  page_timer_.setSingleShot(true);
  page_timer_.setInterval(kActionDelayMs);
  // Each select_machine call restarts this timer, so several requests within the delay apply only
  // the last index.
  QObject::connect(&page_timer_, &QTimer::timeout, [this] {
    if (front_end_.select_machine)
      front_end_.select_machine(page_machine_);
    else
      ws_.select_machine(page_machine_);
  });
}

RemoteAccess::~RemoteAccess() {
  api_->streams().close_all();
  server_.stop();
}

QStringList RemoteAccess::start(const WebServerSettings& settings) {
  // A restart first aborts the event streams and stops the old server.
  stop();
  if (!settings.Remote) return {};
  QStringList messages = server_.start(settings);
  // If the server did not come up, the API's settings are left as they were.
  if (!server_.active()) return messages;
  QString error;
  // A token that cannot be made does not stop the server; its error joins the messages, and the
  // API still gets the token file's path.
  if (ensure_api_token(ws_.data_folder(), &error).isEmpty())
    messages << QStringLiteral("DNC Remote\r\n%1\r\nThe JSON API answers 503 until `lathmere token` can make one")
                    .arg(error);
  api_->set_token_file(api_token_path(ws_.data_folder()));
  api_->set_actions_allowed(settings.ApiActions);
  // TLS counts as on when either the certificate or the key file exists.
  api_->set_tls(QFileInfo::exists(settings.TLSCertFile) || QFileInfo::exists(settings.TLSKeyFile),
                server_.https_port());
  // The journal path is read again from DNC.ini at each start.
  api_->set_journal_path(read_journal_settings(IniFile(dnc_ini_path(ws_.data_folder())).read(), ws_.data_folder()).JournalFile);
  return messages;
}

void RemoteAccess::stop() {
  api_->streams().close_all();
  server_.stop();
}

QStringList RemoteAccess::machine_names() const { return ws_.machine_names(); }

int RemoteAccess::selected_machine() const { return ws_.current_machine_index(); }

bool RemoteAccess::multi_machine() const { return ws_.multi_machine(); }

RemoteMachineView RemoteAccess::machine(int index) const {
  RemoteMachineView v;
  // An index out of range gives a default view: empty status, not punching, no folders.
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
  // The text is captured by value because the lambda runs later on the channel's engine.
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
  // Unlike page_timer_, this timer is not restarted. A second request within the delay overwrites
  // machine, command and file, and at the first request's deadline only the last one runs.
  if (!action_timer_.isActive()) action_timer_.start();
}

void RemoteAccess::run_action() {
  const int index = action_machine_;
  // exchange leaves action_ at None, so a later timeout without a new request does nothing.
  const RemoteCommand command = std::exchange(action_, RemoteCommand::None);
  // The index is checked when the action runs, against the channel count at that moment.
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
