/*
 * Puts the automation objects on a D-Bus connection and keeps them there until stop(). start()
 * checks that a session bus can be reached and passes it to start_on(). start_on() registers the
 * command object and the event relay at their paths, claims the well-known name, and then wires
 * the workspace's transfer signals to the relay so transfers go out as bus signals. A failing step
 * undoes the earlier ones through stop(), so a failed start leaves nothing registered.
 * start_automation() makes the service, tries the session bus and reports the outcome through a
 * log callback.
 */
#include "automation/automation_service.h"

#include "app/workspace.h"
#include "automation/event_relay.h"
#include "automation/lathmerex_object.h"

#include <QDBusConnectionInterface>

// The introspection file is a resource of this static library (outside any namespace,
// as Q_INIT_RESOURCE wants).
static void init_automation_resources() { Q_INIT_RESOURCE(automation); }

namespace lathmere {

AutomationService::AutomationService(Workspace& ws, FrontEnd front_end)
    : ws_(ws), bus_(QStringLiteral("lathmere-automation-none")) {
  init_automation_resources();
  front_end_holder_ = std::move(front_end);
}

AutomationService::~AutomationService() { stop(); }

bool AutomationService::start(QString* why) {
  // The session bus is given up on before any connection attempt only when both variables are
  // empty; with either one set, the connection is tried below.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    if (why) *why = QStringLiteral("D-Bus automation is off: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    return false;
  }
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // An empty error message from the failed connection becomes "cannot connect", so the reason
    // never ends in empty parentheses.
    if (why)
      *why = QStringLiteral("D-Bus automation is off: no session bus (%1)")
                 .arg(bus.lastError().message().isEmpty() ? QStringLiteral("cannot connect") : bus.lastError().message());
    return false;
  }
  return start_on(bus, why);
}

bool AutomationService::start_on(const QDBusConnection& bus, QString* why) {
  // A previous registration is torn down first, so start_on() can be called on a service that is
  // already serving.
  stop();
  if (!bus.isConnected()) {
    if (why) *why = QStringLiteral("D-Bus automation is off: the bus is not connected");
    return false;
  }
  // The connection is kept so that stop() unregisters from the same bus the objects were
  // registered on.
  bus_ = bus;
  events_ = std::make_unique<EventRelay>(ws_, bus_);
  object_ = std::make_unique<LathmerexObject>(ws_, front_end_holder_);
  if (!bus_.registerVirtualObject(QString::fromLatin1(kObjectPath), object_.get()) ||
      !bus_.registerVirtualObject(QString::fromLatin1(kEventsPath), events_.get())) {
    if (why) *why = QStringLiteral("D-Bus automation is off: its objects cannot be registered on the bus");
    stop();
    return false;
  }
  // This fails when another process holds the name; stop() then also removes the two objects
  // registered just above.
  if (!bus_.registerService(QString::fromLatin1(kServiceName))) {
    if (why)
      *why = QStringLiteral("D-Bus automation is off: the name %1 is taken on the session bus (another Lathmere runs)")
                 .arg(QString::fromLatin1(kServiceName));
    stop();
    return false;
  }
  // The transfers of every machine, as the workspace forwards them.
  Workspace* ws = &ws_;
  EventRelay* relay = events_.get();
  // Both connections use the relay as their context object, so Qt drops them when stop() destroys
  // the relay.
  QObject::connect(&ws_.events(), &ChannelEvents::transfer_started, relay,
                   [ws, relay](int machine, TransferKind kind, const QString&, const QString&) {
                     // Only a Send announces OnGetFile when it starts; a machine index past the
                     // channel count is ignored.
                     if (kind == TransferKind::Send && machine < ws->channel_count())
                       relay->emit_on_get_file(ws->channel(machine).name());
                   });
  QObject::connect(&ws_.events(), &ChannelEvents::transfer_ended, relay, [ws, relay](int machine, const TransferEnd& end) {
    if (machine >= ws->channel_count()) return;
    const QString name = ws->channel(machine).name();
    // Any end whose kind is not Send is reported as a receive.
    end.kind == TransferKind::Send ? relay->emit_after_send(name) : relay->emit_after_receive(name);
  });
  // This is set only after every step has succeeded; stop() reads it to decide whether the name
  // must be released.
  active_ = true;
  return true;
}

void AutomationService::stop() {
  if (active_) {
    bus_.unregisterService(QString::fromLatin1(kServiceName));
    active_ = false;
  }
  // Paths are unregistered only for objects that exist, so stop() can run again on a stopped or
  // never-started service.
  if (object_) bus_.unregisterObject(QString::fromLatin1(kObjectPath));
  if (events_) bus_.unregisterObject(QString::fromLatin1(kEventsPath));
  object_.reset();
  events_.reset();
}

std::shared_ptr<AutomationService> start_automation(Workspace& ws, const std::function<void(const QString&)>& log,
                                                    AutomationService::FrontEnd front_end) {
  auto service = std::make_shared<AutomationService>(ws, std::move(front_end));
  QString why;
  // The service is returned even when it did not start, so callers hold one object either way and
  // can ask active().
  if (service->start(&why))
    log(QStringLiteral("D-Bus automation: serving %1 on the session bus").arg(QString::fromLatin1(AutomationService::kServiceName)));
  else
    log(why);
  return service;
}

}  // namespace lathmere
