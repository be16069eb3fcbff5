// The mobile app's access to a workspace: the protocol's view of the machines (their
// snapshots and settings), the action step that carries out a request's reset, receive or
// send a few milliseconds after its reply, and the server. One per program. The same
// server carries the JSON API and the dashboard (web_api.h); start() makes the API's token
// at the first start (api_token.h).
//
// Threading: on the workspace's thread (the GUI's or the headless main), like the
// workspace. Nothing here waits for a channel: machines are read from their snapshots and
// driven by queued commands, so no request ever races a transfer.
// Errors: start() returns the server's messages (see WebServer::start).
#pragma once

#include "remote/remote_protocol.h"
#include "remote/web_server.h"

#include <QTimer>

#include <functional>
#include <memory>

namespace lathmere {

class WebApi;
class Workspace;

class RemoteAccess final : private RemoteProgram {
 public:
  // What the window adds; each may be empty (headless): selecting a machine then selects
  // it on the workspace, the browser's folder is the data folder, and there is no drives
  // view to show.
  struct FrontEnd {
    std::function<void(int machine)> select_machine;
    std::function<QString()> browser_folder;
    std::function<void()> show_drives;
  };
  // How long after its reply a request's action runs.
  static constexpr int kActionDelayMs = 10;

  explicit RemoteAccess(Workspace& ws, FrontEnd front_end = {});
  ~RemoteAccess() override;

  // Starts (or restarts) the server as `settings` say; nothing runs while `Remote` is off
  // or `IPAddress` is empty. Returns the messages of what could not be started (the API
  // token that cannot be written among them). The journal the API reads is the one
  // DNC.ini names.
  QStringList start(const WebServerSettings& settings);
  void stop();
  bool active() const { return server_.active(); }
  const WebServer& server() const { return server_; }
  RemoteHandler& handler() { return handler_; }
  WebApi& api() { return *api_; }

 private:
  QStringList machine_names() const override;
  int selected_machine() const override;
  bool multi_machine() const override;
  RemoteMachineView machine(int index) const override;
  QString browser_folder() const override;
  void select_machine(int index) override;
  void note(int index, const QString& text) override;
  void comm_ready(int index) override;
  void show_drives() override;
  void schedule_action(int index, RemoteCommand command, const QString& file) override;
  void run_action();

  Workspace& ws_;
  FrontEnd front_end_;
  RemoteHandler handler_;
  std::unique_ptr<WebApi> api_;
  WebServer server_;
  QTimer action_timer_;
  QTimer page_timer_;
  int page_machine_ = -1;
  // The program-wide pending action: the last request's wins.
  int action_machine_ = -1;
  RemoteCommand action_ = RemoteCommand::None;
  QString action_file_;
};

}  // namespace lathmere
