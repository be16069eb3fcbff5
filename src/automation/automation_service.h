// The automation service on the D-Bus session bus: the bus name org.lathmere.Lathmere with
// the objects /Lathmerex (the program driven as an operator would, always on the current
// machine: lathmerex_object.h) and /LathmereE (the transfer events as signals:
// event_relay.h). One per program, in the desktop program and in --headless.
//
// Who may call: the session bus belongs to the user who runs the program, so a client is
// that user's own program; what it reaches is what that user may read and write (the
// files it loads and saves are opened with the user's rights, nothing more).
//
// Threading: made, started and destroyed on the workspace's thread (the GUI's or the
// headless main). Members are carried out on the channels' threads and answered from
// there; nothing here waits for a channel.
// Errors: start() says why the service is not running (no session bus, the name taken);
// the program runs on without it.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>
#include <memory>

namespace lathmere {

class Workspace;
class LathmerexObject;
class EventRelay;

class AutomationService {
 public:
  static constexpr const char* kServiceName = "org.lathmere.Lathmere";
  static constexpr const char* kObjectPath = "/Lathmerex";
  static constexpr const char* kEventsPath = "/LathmereE";

  // What the program around the workspace adds; each may be empty (headless).
  struct FrontEnd {
    // Selects a machine as the machine list does (empty: Workspace::select_machine).
    std::function<void(int machine)> select_machine;
    // Ends the program as closing its main window does (empty: the event loop quits).
    std::function<void()> close_program;
    // The main window's handle (empty: 0, no window).
    std::function<qint64()> window_handle;
  };

  explicit AutomationService(Workspace& ws, FrontEnd front_end = {});
  ~AutomationService();
  AutomationService(const AutomationService&) = delete;
  AutomationService& operator=(const AutomationService&) = delete;

  // Serves on the session bus ($DBUS_SESSION_BUS_ADDRESS). True when serving; otherwise
  // false and *why holds the one line for the program's messages.
  bool start(QString* why);
  // Serves on `bus` (tests give a private bus). As start().
  bool start_on(const QDBusConnection& bus, QString* why);
  // Leaves the bus (also done by the destructor).
  void stop();
  bool active() const { return active_; }

 private:
  Workspace& ws_;
  FrontEnd front_end_holder_;
  std::unique_ptr<LathmerexObject> object_;
  std::unique_ptr<EventRelay> events_;
  QDBusConnection bus_;
  bool active_ = false;
};

// The service for a program's front ends: made and started on the session bus; the one
// line saying it serves, or why it is off, goes to `log`. Kept while the program runs.
std::shared_ptr<AutomationService> start_automation(Workspace& ws, const std::function<void(const QString&)>& log,
                                                    AutomationService::FrontEnd front_end = {});

}  // namespace lathmere
