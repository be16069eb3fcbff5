// `lathmere` with a display: the desktop program. Keeps to one running program per data
// folder (unless MultiInstance), builds the workspace and the main window, opens the
// ports, and runs the window until it is closed; the workspace then closes in order.
#pragma once

#include "app/headless.h"
#include "settings/command_line.h"

namespace lathmere::gui {

struct DesktopOptions {
  HeadlessOptions start;   // data folder, machine, file, demo start actions
  CommandLine command_line;
  QStringList arguments;   // as given (forwarded to a running program)
};

// Needs a QApplication; returns the exit code.
int run_desktop(const DesktopOptions& options);

}  // namespace lathmere::gui
