// The program's command line.
#pragma once

#include <QString>
#include <QStringList>

namespace lathmere {

struct CommandLine {
  bool minimized = false;        // "/MIN"
  bool maximized = false;        // "/MAX"
  bool loadFromVantor = false;   // "/I"
  bool hasMachine = false;       // an argument "<name>" was given
  QString machineName;
  QString fileName;              // a file to load into machine 0's editor
  QString dataDir;               // --data-dir DIR
  bool headless = false;         // --headless
  bool help = false;             // --help
  bool listMachines = false;     // --list: print the machines and their ports, then end
  bool checkPorts = false;       // --check-ports: say whether each machine's port can be reached, then end
  // Desktop messages to the running program (its socket), then end:
  QString openFile;              // --open FILE: open FILE in the running program
  QString openMachine;           // --machine NAME (with --open): on that machine
  bool askCurrentMachine = false;  // --current-machine: print the current machine's name
  QString error;                 // a malformed option; empty when none
};

// args: the arguments without the program name.
CommandLine parse_command_line(const QStringList& args);

QString command_line_usage();

}  // namespace lathmere
