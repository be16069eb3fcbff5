#include "app/headless.h"

#include "app/service_link.h"
#include "app/workspace.h"
#include "settings/command_line.h"
#include "settings/language.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>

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

ServiceLink* g_service = nullptr;

// A line of the program itself (not of a machine): to the journal as a warning, or to
// standard error.
void print_line(const QString& s) {
  if (g_service) {
    g_service->write(QString(), s, NoteLevel::Info);
    return;
  }
  const QByteArray b = (s + QLatin1Char('\n')).toLocal8Bit();
  std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
  std::fflush(stderr);
}

// Status notes to the journal or standard error, one entry each: a listener of the
// workspace's events on the thread that runs it (the main thread), so the entries come in
// each machine's order.
class NoteLog final : public QObject {
 public:
  explicit NoteLog(ServiceLink& service) : service_(service) {}
  void set_names(const QStringList& names) { names_ = names; }
  void set_single_name(const QString& name) { single_ = name; }
  void listen(ChannelEvents& events) {
    QObject::connect(&events, &ChannelEvents::status_note, this,
                     [this](int machine, const QString& text, NoteColour, NoteLevel level) {
                       write(machine, text, level);
                     });
  }

 private:
  void write(int machine, const QString& text, NoteLevel level) const {
    const QString name = single_.isEmpty() ? names_.value(machine, QString::number(machine)) : single_;
    service_.write(name, text, level);
  }

  ServiceLink& service_;
  QStringList names_;
  QString single_;
};

// Whether every channel's thread still takes work: a probe is posted to each channel and
// counted when it has run there. The service's watchdog is fed only while every channel
// answered its last probe, so a channel stuck for a whole watchdog interval gets the
// service restarted.
class ChannelProbe final : public QObject {
 public:
  explicit ChannelProbe(Workspace& ws) : ws_(ws) {}

  // Posts a probe to every channel; `all_answered` runs on this object's thread once
  // every channel has run its probe (never, if one does not).
  void send(std::function<void()> all_answered) {
    const int n = ws_.channel_count();
    outstanding_ = std::make_shared<std::atomic<int>>(n);
    answered_ = false;
    done_ = std::move(all_answered);
    if (n == 0) {
      finish();
      return;
    }
    QPointer<ChannelProbe> self(this);
    auto outstanding = outstanding_;
    for (int i = 0; i < n; ++i) {
      const bool posted = ws_.channel(i).post([self, outstanding](ChannelEngine&) {
        if (outstanding->fetch_sub(1) != 1) return;
        QMetaObject::invokeMethod(self.data(), [self, outstanding] {
          if (self && self->outstanding_ == outstanding) self->finish();
        }, Qt::QueuedConnection);
      });
      if (!posted) outstanding_->fetch_sub(1);
    }
  }
  // The last probe has been answered by every channel.
  bool answered() const { return answered_; }

 private:
  void finish() {
    answered_ = true;
    if (done_) std::exchange(done_, {})();
  }

  Workspace& ws_;
  std::shared_ptr<std::atomic<int>> outstanding_;
  bool answered_ = false;
  std::function<void()> done_;
};

QString ready_status(Workspace& ws) {
  int open = 0;
  for (int i = 0; i < ws.channel_count(); ++i)
    if (ws.channel(i).snapshot().port_open) ++open;
  return QStringLiteral("%1 machine(s), %2 port(s) open").arg(ws.channel_count()).arg(open);
}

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
  using FileCommand = bool (Channel::*)(const QString&, const QString&);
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
      (ws.channel(index).*with_file)(file, kOriginCommandLine);
    } else {
      ws.channel(index).receive(kOriginCommandLine);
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

  ServiceLink service;
  g_service = &service;
  NoteLog notes(service);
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
  std::shared_ptr<void> recorders;
  if (options.recorders) recorders = options.recorders(ws, [](const QString& line) { print_line(line); });
  if (ws.multi_machine()) {
    notes.set_names(ws.machine_names());
    ws.open_all_ports();
  } else {
    notes.set_single_name(ws.machine_names().value(ws.current_machine_index()));
    ws.take_port(0);
  }
  if (!options.file_name.isEmpty() && ws.channel_count() > 0) ws.channel(0).load_file(options.file_name);

  std::shared_ptr<void> front_ends;
  if (options.front_ends) front_ends = options.front_ends(ws, [](const QString& line) { print_line(line); });

  for (const QString& action : start_actions(ws, options.start_actions, options.data_folder))
    print_line(QStringLiteral("lathmere: start action not understood: ") + action);

  // Ready for systemd once every channel has carried out its port opening (queued before
  // the probe, so it has run when the probe answers).
  ChannelProbe probe(ws);
  probe.send([&] { service.ready(ready_status(ws)); });
  QTimer watchdog;
  if (service.watchdog_interval().count() > 0) {
    watchdog.setInterval(std::max<int>(1, int(service.watchdog_interval().count() / 2000)));
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      if (!probe.answered()) return;
      service.watchdog_ping();
      probe.send({});
    });
    watchdog.start();
  }

  QSocketNotifier notifier(g_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char buf[16];
    [[maybe_unused]] const ssize_t n = ::read(g_signal_pipe[0], buf, sizeof buf);
    notifier.setEnabled(false);
    QCoreApplication::quit();
  });
  const int rc = QCoreApplication::exec();
  watchdog.stop();
  service.stopping();
  front_ends.reset();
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
  recorders.reset();
  if (!closed) print_line(error);
  g_service = nullptr;
  ::close(g_signal_pipe[0]);
  ::close(g_signal_pipe[1]);
  g_signal_pipe[0] = g_signal_pipe[1] = -1;
  return rc;
}

}  // namespace lathmere
