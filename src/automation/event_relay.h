// /LathmereE: the transfer events of every machine as D-Bus signals (interface
// org.lathmere.LathmereEEvents), and the methods of org.lathmere.LathmereE that let a
// client raise the same signals for other listeners.
//
// When the signals go out (the machine's name is the last argument of each):
//   OnGetFile(Machine)               a send of the editor's program starts
//   AfterSend(Machine)               a send has ended (finished, stopped or failed)
//   AfterReceive(Machine)            a reception has ended
//   OnBeforeSendLine(Line, Machine)  a line is about to go out on its own (SendLine, the
//                                    external editor's line walk)
// A client's call of a method of the same name raises the signal with the current
// machine's name; OnBeforeSendLine returns the line it was given.
//
// Threading: lives on the workspace's thread; its emit functions may be called from any
// thread (a signal is one message handed to the bus connection, which is thread-safe).
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <functional>

namespace lathmere {

class Workspace;

class EventRelay final : public QDBusVirtualObject {
  Q_OBJECT

 public:
  EventRelay(Workspace& ws, QDBusConnection bus);

  void emit_after_receive(const QString& machine);
  void emit_after_send(const QString& machine);
  void emit_on_get_file(const QString& machine);
  void emit_before_send_line(const QString& line, const QString& machine);

  // The signal `name` of /LathmereE with `args` on `bus`; for a sender that may outlive the
  // relay (a channel's thread). Any thread.
  static void send_signal(const QDBusConnection& bus, const char* name, const QVariantList& args);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  void emit_signal(const char* name, const QVariantList& args);
  void dispatch(const QDBusMessage& message, const QDBusConnection& connection);

  Workspace& ws_;
  QDBusConnection bus_;
};

}  // namespace lathmere
