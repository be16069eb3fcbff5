#include "app/headless.h"

#include "app/workspace.h"
#include "settings/command_line.h"
#include "settings/language.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <utility>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace lathmere {

namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  const char c = 1;
  if (g_signal_pipe[1] >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &c, 1);
  }
}

void print_line(const QString& s) {
  const QByteArray b = (s + QLatin1Char('\n')).toLocal8Bit();
  std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
  std::fflush(stderr);
}

// Status notes to standard error, one line each: a listener of the workspace's events
// on the thread that runs it (the main thread), so the lines come in each machine's order.
class StderrNotes final : public QObject {
 public:
  void set_names(const QStringList& names) { names_ = names; }
  void set_single_name(const QString& name) { single_ = name; }
  void listen(ChannelEvents& events) {
    QObject::connect(&events, &ChannelEvents::status_note, this,
                     [this](int machine, const QString& text, NoteColour) { write(machine, text); });
  }

 private:
  void write(int machine, const QString& text) const {
    const QString name = single_.isEmpty() ? names_.value(machine, QString::number(machine)) : single_;
    print_line(name + QStringLiteral(": ") + text);
  }

  QStringList names_;
  QString single_;
};

// No operator: messages become status notes, questions get the remote app's answers.
class HeadlessPrompter final : public Prompter {
 public:
  int show_program_message(const QString&, const QString&, int) override { return 0; }
  int ask_save_text() override { return 7; }
  QString ask_save_file_name(const QString&, const QString&, const QString&) override { return {}; }
  bool interactive() const override { return false; }
};

}  // namespace

HeadlessOptions headless_options(const CommandLine& cl, const QString& data_folder) {
  HeadlessOptions o;
  o.data_folder = data_folder;
  if (cl.hasMachine) o.machine_name = cl.machineName;
  o.file_name = cl.fileName;
  const QString actions = qEnvironmentVariable("LATHMERE_DEMO_START");
  for (const QString& a : actions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) o.start_actions << a.trimmed();
  return o;
}

QStringList start_actions(Workspace& ws, const QStringList& actions, const QString& data_folder) {
  // The verbs that name a file, and the command each gives.
  using FileCommand = bool (Channel::*)(const QString&);
  static const std::pair<const char*, FileCommand> kFileVerbs[] = {
      {"send", &Channel::send_file},
      {"send-direct", &Channel::send_direct},
      {"receive-direct", &Channel::receive_direct},
      {"send-binary", &Channel::send_binary},
      {"receive-binary", &Channel::receive_binary},
  };
  QStringList not_understood;
  for (const QString& action : actions) {
    const QStringList parts = action.split(QLatin1Char(':'));
    const QString verb = parts.value(0).trimmed().toLower();
    int index = -1;
    for (int i = 0; i < ws.channel_count(); ++i)
      if (ws.channel(i).name().compare(parts.value(1).trimmed(), Qt::CaseInsensitive) == 0) index = i;
    FileCommand with_file = nullptr;
    for (const auto& [name, fn] : kFileVerbs)
      if (verb == QLatin1String(name)) with_file = fn;
    if (index < 0 || (!with_file && verb != QLatin1String("receive"))) {
      not_understood << action;
      continue;
    }
    if (with_file) {
      QString file = parts.mid(2).join(QLatin1Char(':'));
      if (QFileInfo(file).isRelative()) file = data_folder + file;
      (ws.channel(index).*with_file)(file);
    } else {
      ws.channel(index).receive();
    }
  }
  return not_understood;
}

int run_headless(const HeadlessOptions& options) {
  if (::pipe(g_signal_pipe) != 0) {
    print_line(QStringLiteral("lathmere: cannot set up signal handling"));
    return 1;
  }
  ::fcntl(g_signal_pipe[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(g_signal_pipe[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  StderrNotes notes;
  HeadlessPrompter prompter;
  Workspace ws(options.data_folder, &prompter);
  notes.listen(ws.events());
  {
    QString message;
    const bool found = ws.load(options.machine_name, &message);
    if (!found) print_line(message);
  }
  QString lang_message;
  if (!ws.app_settings().LanguageFile.isEmpty()) {
    load_language(ws.app_settings().LanguageFile, QString(), options.data_folder, &lang_message);
    if (!lang_message.isEmpty()) print_line(lang_message);
  }
  if (ws.multi_machine()) {
    notes.set_names(ws.machine_names());
    ws.open_all_ports();
  } else {
    notes.set_single_name(ws.machine_names().value(ws.current_machine_index()));
    ws.take_port(0);
  }
  if (!options.file_name.isEmpty() && ws.channel_count() > 0) ws.channel(0).load_file(options.file_name);

  for (const QString& action : start_actions(ws, options.start_actions, options.data_folder))
    print_line(QStringLiteral("lathmere: start action not understood: ") + action);

  QSocketNotifier notifier(g_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char buf[16];
    [[maybe_unused]] const ssize_t n = ::read(g_signal_pipe[0], buf, sizeof buf);
    notifier.setEnabled(false);
    QCoreApplication::quit();
  });
  const int rc = QCoreApplication::exec();
  // Nobody is there to be asked: a program received and not yet saved is saved under a
  // new name before the channels close, never dropped.
  // Queued before the close, so it runs before it on each channel's thread.
  for (int i = 0; i < ws.channel_count(); ++i) {
    ws.channel(i).post([](ChannelEngine& e) {
      if (e.receive_active() || e.send_task_running()) return;
      e.check_if_file_saved();
    });
  }
  QString error;
  const bool closed = ws.close(&error);
  // The channels have ended; their last notes wait in this thread's queue.
  QCoreApplication::sendPostedEvents();
  if (!closed) print_line(error);
  ::close(g_signal_pipe[0]);
  ::close(g_signal_pipe[1]);
  g_signal_pipe[0] = g_signal_pipe[1] = -1;
  return rc;
}

}  // namespace lathmere
