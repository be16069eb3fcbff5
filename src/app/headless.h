// `lathmere --headless`: the channels without any window, a shop-floor DNC service.
// Every status note goes to standard error as "<machine>: <text>"; SIGINT and SIGTERM
// close the program in order (flags, transfers ended, ports closed, [Lathmere] written).
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace lathmere {

struct CommandLine;
class Workspace;

struct HeadlessOptions {
  QString data_folder;   // ends with a separator
  QString machine_name;  // "<name>" on the command line
  QString file_name;     // a file to load into machine 0's editor
  // Transfers started once the ports are open, each "send:MACHINE:FILE",
  // "receive:MACHINE", "send-direct:MACHINE:FILE", "receive-direct:MACHINE:FILE",
  // "send-binary:MACHINE:FILE" or "receive-binary:MACHINE:FILE" (the demo workspace uses
  // them; headless_options takes them from $LATHMERE_DEMO_START, separated by ";").
  QStringList start_actions;
  // The front ends above the application core (the web server): started once the ports
  // are opening, with a way to write a line to the log; what it returns is kept until
  // the program closes and destroyed before the channels close.
  std::function<std::shared_ptr<void>(Workspace& ws, const std::function<void(const QString&)>& log)> front_ends;
  // Listeners of the workspace's events that must hear every transfer's end (the transfer
  // journal): made once the machines are loaded, before any port opens, with a way to
  // write a line to the log; destroyed after the channels have closed and their last
  // events were delivered.
  std::function<std::shared_ptr<void>(Workspace& ws, const std::function<void(const QString&)>& log)> recorders;
};

// Starts the transfers of `actions` (the items above; a relative FILE is taken in
// `data_folder`) on the workspace's channels through their commands; returns the actions
// not understood. Returns at once (the channels carry the transfers out).
QStringList start_actions(Workspace& ws, const QStringList& actions, const QString& data_folder);

// Needs a QCoreApplication; runs its event loop until a signal (or quit()) and returns
// the exit code.
int run_headless(const HeadlessOptions& options);

// The options from the parsed command line and the resolved data folder.
HeadlessOptions headless_options(const CommandLine& cl, const QString& data_folder);

}  // namespace lathmere
