// lathmere: the DNC program. With a display it opens the desktop window; without one, or
// with --headless, it runs every machine's channel without windows and writes the status
// notes to standard error; --list prints the machines.
#include "app/desktop_messages.h"
#include "app/headless.h"
#include "app/port_report.h"
#include "app/workspace.h"
#include "journal/journal_cli.h"
#include "journal/journal_recorder.h"
#ifdef LATHMERE_WITH_HTTP
#include "remote/api_token.h"
#include "remote/remote_access.h"
#endif
#ifdef LATHMERE_WITH_GUI
#include "gui/desktop.h"
#endif
#ifdef LATHMERE_WITH_DBUS
#include "automation/automation_service.h"
#endif
#include "ports/port_factory.h"
#include "settings/app_settings.h"
#include "settings/command_line.h"
#include "settings/data_folder.h"
#include "settings/ini_file.h"
#include "settings/language.h"
#include "settings/machine_settings.h"

#include <QCoreApplication>
#ifdef LATHMERE_WITH_GUI
#include <QApplication>
#endif
#include <QFileInfo>
#include <QTextStream>

using namespace lathmere;

namespace {

// Unknown codes still print, as a word and the number; for example, 7 gives "Handshake 7".
QString handshake_text(int h) {
  switch (h) {
    case kHandshakeXonXoff: return u"XON/XOFF"_qs;
    case kHandshakeNone: return u"None"_qs;
    case kHandshakeDripXon: return u"Drip XON"_qs;
    case kHandshakeRtsCts: return u"RTS/CTS"_qs;
    default: return u"Handshake "_qs + QString::number(h);
  }
}

QString format_text(int f) {
  switch (f) {
    case kFormatAscii: return u"ASCII"_qs;
    case kFormatOther: return u"Other"_qs;
    case kFormatIso: return u"ISO"_qs;
    default: return u"Format "_qs + QString::number(f);
  }
}

}  // namespace

// Whether a window can be shown: a display, or a Qt platform chosen explicitly.
bool display_available() {
  // Any one of the three being set is enough, so an explicitly chosen Qt platform counts as a
  // display even without DISPLAY.
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// `lathmere [--data-dir DIR] <name> ...`: the arguments after `name` (and the data folder
// option before it), or false when the first argument is not `name`.
bool sub_command(const QStringList& args, const QString& name, QString* data_dir, QStringList* rest) {
  // Both "--data-dir DIR" and "--data-dir=DIR" are consumed, and the last one wins. For example,
  // "--data-dir=D journal --limit 5" gives data_dir "D" and rest "--limit", "5".
  qsizetype i = 0;
  while (i < args.size() && args[i].startsWith(QLatin1String("--data-dir"))) {
    if (args[i] == QLatin1String("--data-dir")) {
      *data_dir = args.value(i + 1);
      i += 2;
    } else {
      *data_dir = args[i].mid(11);
      ++i;
    }
  }
  // A missing name, or any option other than --data-dir before it, means this is not the
  // sub-command.
  if (i >= args.size() || args[i] != name) return false;
  *rest = args.mid(i + 1);
  return true;
}

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  {
    QString data_dir;
    QStringList rest;
    // The journal command is recognised before parse_command_line, so its own options never reach
    // the general parser. It needs only a QCoreApplication and reads the journal's path from the
    // data folder's ini.
    if (sub_command(args, QStringLiteral("journal"), &data_dir, &rest)) {
      QCoreApplication app(argc, argv);
      QTextStream out(stdout), err(stderr);
      const QString folder = resolve_data_folder(current_data_folder_inputs(data_dir));
      const JournalSettings js = read_journal_settings(IniFile(dnc_ini_path(folder)).read(), folder);
      return run_journal_command(rest, js.JournalFile, out, err);
    }
  }
#ifdef LATHMERE_WITH_HTTP
  {
    // `lathmere [--data-dir DIR] token [--new]`: the JSON API's token (made when missing).
    QString data_dir;
    QStringList rest;
    if (sub_command(args, QStringLiteral("token"), &data_dir, &rest)) {
      QCoreApplication app(argc, argv);
      QTextStream out(stdout), err(stderr);
      // Any argument list other than none or exactly "--new" is a usage error with status 2.
      if (!rest.isEmpty() && rest != QStringList{QStringLiteral("--new")}) {
        err << "usage: lathmere [--data-dir DIR] token [--new]\n";
        return 2;
      }
      const QString folder = resolve_data_folder(current_data_folder_inputs(data_dir));
      QString error;
      // Without --new, an existing token is returned or a new one is made; with --new, the token
      // is replaced.
      const QByteArray token = rest.isEmpty() ? ensure_api_token(folder, &error) : replace_api_token(folder, &error);
      if (token.isEmpty()) {
        err << "lathmere token: " << error << "\n";
        return 1;
      }
      out << token << "\n";
      if (!rest.isEmpty())
        err << "lathmere token: a new token is in " << api_token_path(folder)
            << "; the old one is refused from now on\n";
      return 0;
    }
  }
#endif
  CommandLine cl = parse_command_line(args);
  // A desktop message to the running program (--open, --current-machine).
  if (cl.error.isEmpty() && !cl.help && (!cl.openFile.isEmpty() || cl.askCurrentMachine)) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout), err(stderr);
    return run_desktop_message(cl, resolve_data_folder(current_data_folder_inputs(cl.dataDir)), out, err);
  }
#ifdef LATHMERE_WITH_GUI
  // The window opens only when help, a parse error, headless, machine listing and port checking
  // are all absent and a display is available; otherwise control falls through to the console
  // paths below.
  if (!cl.help && cl.error.isEmpty() && !cl.headless && !cl.listMachines && !cl.checkPorts && display_available()) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Lathmere"_qs);
    QApplication::setApplicationVersion(QStringLiteral(LATHMERE_VERSION));
    gui::DesktopOptions o;
    o.command_line = cl;
    o.arguments = args;
    o.start = headless_options(cl, resolve_data_folder(current_data_folder_inputs(cl.dataDir)));
    return gui::run_desktop(o);
  }
#endif
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(u"Lathmere"_qs);
  QTextStream out(stdout);
  QTextStream err(stderr);

  if (cl.help) {
    out << command_line_usage();
    return 0;
  }
  if (!cl.error.isEmpty()) {
    err << cl.error << "\n" << command_line_usage();
    return 2;
  }

  const QString data_folder = resolve_data_folder(current_data_folder_inputs(cl.dataDir));
  // Port checking, like listing, needs the data folder but no workspace.
  if (cl.checkPorts) return print_port_report(data_folder, out);
  if (!cl.listMachines) {
    if (!cl.headless) {
#ifdef LATHMERE_WITH_GUI
      err << "lathmere: no display (DISPLAY and WAYLAND_DISPLAY are not set); running headless\n";
#else
      err << "lathmere: this build has no desktop window (LATHMERE_GUI off); running headless\n";
#endif
    }
    // Flushed so that the note appears before run_headless starts writing its own output.
    err.flush();
    HeadlessOptions options = headless_options(cl, data_folder);
#ifdef LATHMERE_WITH_HTTP
    // Called with each workspace; the returned pointer keeps the RemoteAccess alive for as long as
    // the caller holds it.
    options.front_ends = [](Workspace& ws, const std::function<void(const QString&)>& log) -> std::shared_ptr<void> {
      auto remote = std::make_shared<RemoteAccess>(ws);
      const WebServerSettings settings = read_web_server_settings(IniFile(dnc_ini_path(ws.data_folder())).read(),
                                                                  ws.data_folder());
      // A start message may span two lines; joining them with ": " keeps each one a single log
      // line.
      for (QString m : remote->start(settings)) log(m.replace(QStringLiteral("\r\n"), QStringLiteral(": ")));
      if (remote->active()) {
        QString line = QStringLiteral("DNC Remote: serving the mobile app on %1 port %2").arg(settings.IPAddress)
                           .arg(remote->server().http_port());
        if (remote->server().https_port()) line += QStringLiteral(", HTTPS port %1").arg(remote->server().https_port());
        log(line);
      }
      return remote;
    };
#endif
    options.recorders = [](Workspace& ws, const std::function<void(const QString&)>& log) -> std::shared_ptr<void> {
      const JournalSettings js = read_journal_settings(IniFile(dnc_ini_path(ws.data_folder())).read(), ws.data_folder());
      // One RunningJournal per workspace, with its failures going to the same log; releasing the
      // returned pointer writes the rows still queued.
      return std::make_shared<RunningJournal>(ws.events(), js.JournalFile, js.JournalDays, log);
    };
#ifdef LATHMERE_WITH_DBUS
    // The D-Bus automation service beside the other front ends.
    options.front_ends = [others = std::move(options.front_ends)](Workspace& ws, const std::function<void(const QString&)>& log) {
      auto both = std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>();
      if (others) both->first = others(ws, log);
      both->second = start_automation(ws, log);
      return std::shared_ptr<void>(both);
    };
#endif
    return run_headless(options);
  }

  const QString ini_path = dnc_ini_path(data_folder);
  IniFile ini(ini_path);
  // A missing ini is reported, but the listing goes on with whatever read() returns.
  if (!ini.exists()) err << lang(T_CANT_FIND_INI_FILE) << "\n" << ini_path << "\n";
  const IniDocument doc = ini.read();
  const AppSettings app_settings = read_app_settings(doc);

  out << "Lathmere data folder: " << data_folder << "\n";
  out << (app_settings.MultiServer ? "Multi-machine mode" : "Single-machine mode") << "\n";
  std::vector<SettingsLoadReport> reports;
  // The machines come from the same document as the app settings; each machine's load messages are
  // read from reports at the same index.
  const auto machines = load_all_machine_settings(doc, true, {}, data_folder, &reports);
  for (size_t i = 0; i < machines.size(); ++i) {
    const MachineSettingsRecord& m = machines[i];
    // Each line gives the index, name and port, then rate, parity, data bits and stop bits, then
    // handshake, format, and "Auto Serve" when it is set.
    out << i << ": " << m.global_machinename << "  " << port_display_name(m.CommDevice, m.comm_port) << " " << m.comm_baud_rate << ","
        << m.comm_parity << "," << m.comm_data_bits << "," << m.comm_stop_bits << "  "
        << handshake_text(m.comm_handshake) << "  " << format_text(m.punch_format)
        << (m.auto_dnc_flag ? "  Auto Serve" : "") << "\n";
    out << "     read " << m.DefaultReadDirectory << "  save " << m.DefaultSaveDirectory << "  ext "
        << m.DefaultExtension << "\n";
    for (const QString& msg : reports[i].messages) out << "     ! " << msg << "\n";
    const QString rate_problem = baud_rate_problem(m.comm_baud_rate);
    // A rate problem is listed as a warning under the machine, and the listing goes on.
    if (!rate_problem.isEmpty()) out << "     ! " << rate_problem << "; the port keeps its previous rate\n";
  }
  return 0;
}
