#include "gui/desktop.h"

#include "app/question_relay.h"
#include "app/single_instance.h"
#include "app/workspace.h"
#include "engine/channel_engine.h"
#include "gui/file_browser.h"
#include "gui/main_window.h"
#include "journal/journal_cli.h"
#include "journal/journal_recorder.h"
#ifdef LATHMERE_WITH_HTTP
#include "remote/remote_access.h"
#endif
#ifdef LATHMERE_WITH_DBUS
#include "automation/automation_service.h"
#include "automation/editor_link.h"
#endif
#include "settings/app_settings.h"
#include "settings/data_folder.h"
#include "settings/ini_file.h"
#include "settings/language.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace lathmere::gui {

namespace {

int g_stop_pipe[2] = {-1, -1};

extern "C" void on_stop(int) {
  const char c = 1;
  if (g_stop_pipe[1] >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &c, 1);
  }
}

void note_line(const QString& s) {
  const QByteArray b = (s + QLatin1Char('\n')).toLocal8Bit();
  std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
  std::fflush(stderr);
}

}  // namespace

int run_desktop(const DesktopOptions& options) {
  const QString& data_folder = options.start.data_folder;
  const AppSettings early = read_app_settings(IniFile(dnc_ini_path(data_folder)).read());
  SingleInstance instance(SingleInstance::runtime_folder(), SingleInstance::key_for(data_folder));
  if (!early.MultiInstance) {
    switch (instance.start(options.arguments)) {
      case SingleInstance::Start::Forwarded: return 0;
      case SingleInstance::Start::Alone:
        note_line(QStringLiteral("lathmere: another Lathmere holds this data folder but does not answer (") +
                  instance.error() + QStringLiteral("); starting anyway"));
        break;
      case SingleInstance::Start::First: break;
    }
  }

  QuestionRelay relay;
  Workspace ws(data_folder, &relay);
  QString ini_message;
  const bool ini_found = ws.load(options.start.machine_name, &ini_message);
  QString lang_message;
  if (!ws.app_settings().LanguageFile.isEmpty())
    load_language(ws.app_settings().LanguageFile, QString(), data_folder, &lang_message);

  // The transfer journal hears every transfer's end from here on; a journal that cannot be
  // written is told once in the current machine's status line.
  const JournalSettings journal_settings = read_journal_settings(IniFile(dnc_ini_path(data_folder)).read(), data_folder);
  auto journal = std::make_unique<RunningJournal>(
      ws.events(), journal_settings.JournalFile, journal_settings.JournalDays, [&ws](const QString& message) {
        note_line(message);
        if (ws.channel_count() > 0)
          ws.current_channel().post([message](ChannelEngine& e) { e.note_error(message); });
      });

  MainWindow window(ws, relay, MainWindowOptions{0, data_folder});
  window.build_channels();
  if (ws.multi_machine())
    ws.open_all_ports();
  else
    ws.take_port(0);
  if (!options.start.file_name.isEmpty() && ws.channel_count() > 0) {
    const QString f = options.start.file_name;
    ws.channel(0).load_file(QFileInfo(f).isRelative() ? QDir::current().absoluteFilePath(f) : f);
  }
  for (const QString& action : start_actions(ws, options.start.start_actions, data_folder))
    note_line(QStringLiteral("lathmere: start action not understood: ") + action);
  QObject::connect(&instance, &SingleInstance::forwarded, &window, &MainWindow::take_command_line);
  // Desktop messages: a file to open (on the named machine when there is one; an unknown
  // name leaves the selection alone), and the current machine's name.
  instance.set_current_machine_name([&ws] { return ws.machine_names().value(ws.current_machine_index()); });
  QObject::connect(&instance, &SingleInstance::open_requested, &window, [&ws, &window](const QString& file, const QString& machine) {
    QStringList args;
    if (ws.machine_names().contains(machine)) args << QLatin1Char('<') + machine + QLatin1Char('>');
    window.take_command_line(args << file, QString());
    if (ws.channel_count() > 0)
      ws.current_channel().post([file](ChannelEngine& e) {
        if (e.rec().nc_filename == file) e.note(lang(T_FILE_LOADED));
      });
  });

#ifdef LATHMERE_WITH_HTTP
  // The mobile app's server, while "Use Remote Mobile App" is on and an address is set.
  RemoteAccess::FrontEnd remote_view;
  remote_view.select_machine = [&window](int machine) { window.select_machine(machine); };
  // The app's folders start where the Files tab is, and its drives level shows there too.
  remote_view.browser_folder = [&window] {
    const QString f = window.file_browser()->folder();
    return f.isEmpty() ? QString() : QDir(f).absolutePath() + QLatin1Char('/');
  };
  remote_view.show_drives = [&window] { window.file_browser()->show_drives(); };
  RemoteAccess remote(ws, remote_view);
  const QStringList remote_messages =
      remote.start(read_web_server_settings(IniFile(dnc_ini_path(data_folder)).read(), data_folder));
  window.set_web_server_active(remote.active());
  // The App Settings dialog changed the server's settings: restarted (or stopped) as they say.
  QObject::connect(&window, &MainWindow::web_settings_changed, &window, [&remote, &window, data_folder] {
    remote.stop();
    const QStringList messages =
        remote.start(read_web_server_settings(IniFile(dnc_ini_path(data_folder)).read(), data_folder));
    window.set_web_server_active(remote.active());
    for (const QString& m : messages) window.show_message(m, QString(), 0);
  });
#endif
#ifdef LATHMERE_WITH_DBUS
  // The D-Bus automation service: the machine list's selection, the window's close.
  AutomationService::FrontEnd automation_view;
  automation_view.select_machine = [&window](int machine) { window.select_machine(machine); };
  automation_view.close_program = [&window] { window.close(); };
  automation_view.window_handle = [&window] { return static_cast<qint64>(window.winId()); };
  const std::shared_ptr<AutomationService> automation = start_automation(ws, note_line, automation_view);
  // "/I": the external editor's program into the current machine's editor at start-up.
  std::unique_ptr<EditorLinkCommands> editor_link;
  if (options.command_line.loadFromVantor) {
    editor_link = std::make_unique<EditorLinkCommands>(
        ws, [&window](const QString& title, const QString& text) { window.show_message(title, text, 0); });
    editor_link->load_from_editor();
  }
#endif

  if (options.command_line.minimized)
    window.showMinimized();
  else if (options.command_line.maximized)
    window.showMaximized();
  else
    window.show();
  if (!ini_found) {
    const qsizetype nl = ini_message.indexOf(QLatin1Char('\n'));
    window.show_message(ini_message.left(nl), nl < 0 ? QString() : ini_message.mid(nl + 1), 0);
  }
  if (!lang_message.isEmpty()) window.show_message(lang_message, QString(), 0);
#ifdef LATHMERE_WITH_HTTP
  for (const QString& m : remote_messages) window.show_message(m, QString(), 0);
#endif

  // Ctrl-C and SIGTERM close the window as its close button does.
  std::unique_ptr<QSocketNotifier> stop;
  if (::pipe(g_stop_pipe) == 0) {
    ::fcntl(g_stop_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_stop_pipe[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_stop_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa = {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    stop = std::make_unique<QSocketNotifier>(g_stop_pipe[0], QSocketNotifier::Read);
    QObject::connect(stop.get(), &QSocketNotifier::activated, &window, [&window] {
      char buf[16];
      [[maybe_unused]] const ssize_t n = ::read(g_stop_pipe[0], buf, sizeof buf);
      window.close();
    });
  }
  std::signal(SIGPIPE, SIG_IGN);

  const int rc = QApplication::exec();
  // The window closed the workspace; a close that did not happen (the event loop was
  // ended otherwise) is made here.
  relay.close();
  QString error;
  if (!ws.close(&error)) note_line(error);
  // The channels' last transfer ends wait in this thread's queue: into the journal.
  QCoreApplication::sendPostedEvents();
  journal.reset();
  stop.reset();
  if (g_stop_pipe[0] >= 0) {
    ::close(g_stop_pipe[0]);
    ::close(g_stop_pipe[1]);
    g_stop_pipe[0] = g_stop_pipe[1] = -1;
  }
  return rc;
}

}  // namespace lathmere::gui
