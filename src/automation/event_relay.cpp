/*
 * Sends transfer events as D-Bus signals from the events path and answers method calls made on
 * that path. Each emit_ method builds one signal and sends it on the stored connection. The signal
 * carries the machine name, preceded by the line for OnBeforeSendLine. handleMessage accepts calls
 * and moves them to the relay's own thread. There dispatch checks them and re-emits the named
 * event for the current machine, so a client raises an event by calling the member of the same
 * name.
 */
#include "automation/event_relay.h"

#include "app/workspace.h"
#include "automation/automation_service.h"
#include "automation/bus_call.h"
#include "automation/introspection.h"

#include <QThread>

namespace lathmere {

namespace {
const QString kEventsInterface = QStringLiteral("org.lathmere.LathmereEEvents");
}

EventRelay::EventRelay(Workspace& ws, QDBusConnection bus) : ws_(ws), bus_(std::move(bus)) {}

void EventRelay::emit_after_receive(const QString& machine) { emit_signal("AfterReceive", {machine}); }
void EventRelay::emit_after_send(const QString& machine) { emit_signal("AfterSend", {machine}); }
void EventRelay::emit_on_get_file(const QString& machine) { emit_signal("OnGetFile", {machine}); }
void EventRelay::emit_before_send_line(const QString& line, const QString& machine) {
  emit_signal("OnBeforeSendLine", {line, machine});
}

void EventRelay::emit_signal(const char* name, const QVariantList& args) { send_signal(bus_, name, args); }

void EventRelay::send_signal(const QDBusConnection& bus, const char* name, const QVariantList& args) {
  QDBusMessage s = QDBusMessage::createSignal(QString::fromLatin1(AutomationService::kEventsPath), kEventsInterface,
                                              QString::fromLatin1(name));
  s.setArguments(args);
  bus.send(s);
}

QString EventRelay::introspect(const QString&) const { return automation_interfaces(QStringLiteral("LathmereE")); }

bool EventRelay::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  const QString iface = message.interface();
  // A call with no interface name is accepted; a call naming another interface is left for the bus
  // to answer.
  if (!iface.isEmpty() && iface != QLatin1String("org.lathmere.LathmereE")) return false;
  // The message and connection are copied into the queued lambda, so dispatch reads the workspace
  // only on the relay's thread.
  if (QThread::currentThread() != thread())
    QMetaObject::invokeMethod(this, [this, message, connection] { dispatch(message, connection); }, Qt::QueuedConnection);
  else
    dispatch(message, connection);
  return true;
}

void EventRelay::dispatch(const QDBusMessage& message, const QDBusConnection& connection) {
  const BusCall call(message, connection);
  // With no machines, the events carry an empty machine name.
  const QString machine = ws_.channel_count() > 0 ? ws_.current_channel().name() : QString();
  const QString m = call.member();
  // Only OnBeforeSendLine takes a text; the other members take no arguments. Calling AfterSend
  // with "s" is therefore refused as InvalidArgs.
  const QString want = m == QLatin1String("OnBeforeSendLine") ? QStringLiteral("s") : QString();
  if (m != QLatin1String("AfterReceive") && m != QLatin1String("AfterSend") && m != QLatin1String("OnGetFile") &&
      m != QLatin1String("OnBeforeSendLine"))
    return call.fail(QDBusError::UnknownMethod, QStringLiteral("org.lathmere.LathmereE has no member %1").arg(m));
  if (call.signature() != want)
    return call.fail(QDBusError::InvalidArgs,
                     QStringLiteral("%1 takes the arguments \"%2\", not \"%3\"").arg(m, want, call.signature()));
  if (m == QLatin1String("OnBeforeSendLine")) {
    emit_before_send_line(call.arg(0).toString(), machine);
    // The reply carries back the same line the caller passed.
    return call.done(call.arg(0));
  }
  emit_signal(m.toLatin1().constData(), {machine});
  call.done();
}

}  // namespace lathmere
