/*
 * Turns the argument list into a CommandLine in two passes. The first takes the double-dash
 * options and their values from any position. The second reads the remaining arguments by
 * position, at most four, and only the first three can set anything. Problems are recorded in
 * cl.error rather than stopping the parse, and a later problem replaces an earlier one.
 */
#include "settings/command_line.h"

namespace lathmere {

namespace {

// An argument holding "/P" is the print switch of the shell and is not a file to load.
// Where "/" separates folders, only an argument that starts with "/P" and holds no
// further "/" is the switch: /home/op/Parts/a.nc and jobs/Pump.nc are file names.
bool is_print_switch(const QString& a) {
#ifdef Q_OS_WIN
  // On Windows a "/P" anywhere in the argument counts, and the test is case-sensitive.
  return a.contains(u"/P"_qs);
#else
  // "/P" and "/Pfoo" are switches; "/Parts/a.nc" is not, since it holds a second "/".
  return a.startsWith(u"/P"_qs) && a.indexOf(u'/', 1) < 0;
#endif
}

}  // namespace

CommandLine parse_command_line(const QStringList& argsIn) {
  CommandLine cl;
  // Options of our own come out first; what is left are the classic arguments.
  QStringList args;
  for (qsizetype i = 0; i < argsIn.size(); ++i) {
    const QString& a = argsIn[i];
    if (a == u"--headless"_qs) {
      cl.headless = true;
    } else if (a == u"--list"_qs) {
      cl.listMachines = true;
    } else if (a == u"--check-ports"_qs) {
      cl.checkPorts = true;
    } else if (a == u"--open"_qs || a == u"--machine"_qs) {
      // The value is taken as given even when it starts with "--". An empty value is not consumed,
      // so it passes on as an empty classic argument.
      if (i + 1 >= argsIn.size() || argsIn[i + 1].isEmpty()) {
        cl.error = a + u" needs a value"_qs;
      } else {
        (a == u"--open"_qs ? cl.openFile : cl.openMachine) = argsIn[++i];
      }
    } else if (a == u"--current-machine"_qs) {
      cl.askCurrentMachine = true;
    } else if (a == u"--help"_qs || a == u"-h"_qs) {
      cl.help = true;
    } else if (a == u"--data-dir"_qs) {
      if (i + 1 >= argsIn.size() || argsIn[i + 1].isEmpty()) {
        cl.error = u"--data-dir needs a folder"_qs;
      } else {
        cl.dataDir = argsIn[++i];
      }
    } else if (a.startsWith(u"--data-dir="_qs)) {
      // 11 is the length of "--data-dir=".
      cl.dataDir = a.mid(11);
      if (cl.dataDir.isEmpty()) cl.error = u"--data-dir needs a folder"_qs;
    } else {
      args.push_back(a);
    }
  }

  // This is reported only when no earlier error is pending.
  if (!cl.openMachine.isEmpty() && cl.openFile.isEmpty() && cl.error.isEmpty())
    cl.error = u"--machine goes with --open FILE"_qs;

  // Arguments 1 to 4; an argument once consumed is not looked at again, and an empty
  // argument counts as consumed.
  const int n = int(std::min<qsizetype>(args.size(), 4));
  bool consumed[4] = {false, false, false, false};
  for (int i = 0; i < n; ++i)
    if (args[i].isEmpty()) consumed[i] = true;
  for (int i = 0; i < n; ++i) {
    if (!consumed[i] && is_print_switch(args[i])) consumed[i] = true;  // the fourth is ignored anyway
  }
  const int firstThree = std::min(n, 3);
  for (int i = 0; i < firstThree; ++i) {
    if (consumed[i]) continue;
    const QString& a = args[i];
    // /MIN and /MAX match in any case but /I only in upper case, and /MIN and /MAX can both be
    // set.
    if (a.compare(u"/MIN"_qs, Qt::CaseInsensitive) == 0) {
      cl.minimized = true;
      consumed[i] = true;
    } else if (a.compare(u"/MAX"_qs, Qt::CaseInsensitive) == 0) {
      cl.maximized = true;
      consumed[i] = true;
    } else if (a == u"/I"_qs) {
      cl.loadFromVantor = true;
      consumed[i] = true;
    }
  }
  for (int i = 0; i < firstThree; ++i) {
    if (consumed[i]) continue;
    const QString& a = args[i];
    // The name runs from "<" to the next ">", or to the end when there is none, so "<Lathe 1>"
    // gives "Lathe 1". Only the first such argument names the machine; a later one is left for the
    // file pass.
    qsizetype lt = a.indexOf(u'<');
    if (lt < 0) continue;
    qsizetype gt = a.indexOf(u'>', lt + 1);
    cl.machineName = gt < 0 ? a.mid(lt + 1) : a.mid(lt + 1, gt - lt - 1);
    cl.hasMachine = true;
    consumed[i] = true;
    break;
  }
  // The first argument still unconsumed becomes the file; any others are ignored.
  for (int i = 0; i < firstThree; ++i) {
    if (consumed[i]) continue;
    cl.fileName = args[i];
    consumed[i] = true;
    break;
  }
  return cl;
}

QString command_line_usage() {
  return u"Usage: lathmere [--data-dir DIR] [--headless | --list | --check-ports] [/MIN | /MAX] [/I] [<machine>] [file]\n"
         "       lathmere [--data-dir DIR] --open FILE [--machine NAME] | --current-machine\n"
         "  --data-dir DIR  the folder holding DNC.ini (default: $LATHMERE_DATA_DIR, the\n"
         "                  program's folder when it holds DNC.ini, or $XDG_CONFIG_HOME/lathmere)\n"
         "  --headless      run without windows, status notes on standard error\n"
         "  --list          print the machines with their port settings and end\n"
         "  --check-ports   say for each machine whether its port can be reached, and why not;\n"
         "                  exit status 1 when any cannot\n"
         "  --open FILE     open FILE in the running program (on machine NAME with --machine)\n"
         "  --current-machine  print the running program's current machine\n"
         "  /MIN, /MAX      start the window minimised or maximised\n"
         "  /I              load the program from the external editor at start-up\n"
         "  <machine>       select the machine of that name\n"
         "  file            load this NC file into the first machine's editor\n"_qs;
}

}  // namespace lathmere
