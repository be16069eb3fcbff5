// /Lathmerex, interface org.lathmere.Lathmerex: the program driven as an operator would.
// Every member acts on the current machine (Workspace::current_channel); a client picks
// another machine with SetCurrentMachine first. The settings are Get<Name>/Set<Name>
// method pairs, not D-Bus properties: their values live on the channel's thread and a
// method's answer can wait for it there, a write can fail with an error the client sees
// (a transfer running, a value of the wrong type), and `Line` takes an index, which a
// property cannot. org.lathmere.Lathmere.xml lists every member; README.md says what each
// does.
//
// Threading: lives on the workspace's thread and takes each call there; a member that
// reads or changes a channel is carried out on the channel's thread and answered from it.
// Members that start something (Send, Receive, ...) answer once it has started, never
// after the transfer. Errors: every failure is a D-Bus error org.lathmere.Lathmere.Error
// with a message saying what went wrong; a call with wrong arguments is InvalidArgs.
#pragma once

#include "automation/automation_service.h"
#include "automation/bus_call.h"

#include <QDBusVirtualObject>
#include <QStringList>
#include <functional>

namespace lathmere {

class ChannelEngine;
class Workspace;

class LathmerexObject final : public QDBusVirtualObject {
  Q_OBJECT

 public:
  LathmerexObject(Workspace& ws, AutomationService::FrontEnd front_end);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  // What a member carried out on the channel's thread answers: a value (invalid: none) or
  // an error text.
  struct Outcome {
    QVariant value;
    QString error;
  };

 private:
  void dispatch(const BusCall& call);
  // Runs `fn` on the current machine's channel and answers the call with its outcome.
  void on_channel(const BusCall& call, std::function<Outcome(ChannelEngine&)> fn);
  // As on_channel, refused with an error while a transfer runs.
  void when_idle(const BusCall& call, const QString& what, std::function<Outcome(ChannelEngine&)> fn);

  // The members that need more than one line.
  void current_machine(const BusCall& call);
  void set_current_machine(const BusCall& call);
  void set_setting(const BusCall& call, const QString& name);
  void close_program(const BusCall& call);

  QStringList names() const;

  Workspace& ws_;
  AutomationService::FrontEnd front_end_;
  // The machine list's names as a client set them with SetMachines (empty: the
  // workspace's).
  QStringList shown_names_;
};

}  // namespace lathmere
