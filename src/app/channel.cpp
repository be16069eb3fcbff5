/*
 * Runs one machine's ChannelEngine and everything attached to it on a dedicated high-priority
 * QThread, and gives other threads a thread-safe front to it. Callers queue closures with post or
 * command; these run on the channel thread, where the first queued event builds the Worker. The
 * engine reports back through the observer methods at the bottom, which copy its state into a
 * mutex-guarded snapshot and emit signals from events_. Commands that arrive while a Lua script
 * runs are kept in held_ and released in order once the script goes idle. Closing runs retire,
 * then close_on_thread, which waits for scripts to halt, destroys the Worker on its own thread and
 * quits; shutdown also waits for the thread to end.
 */
#include "app/channel.h"

#include "editor/check_file.h"
#include "editor/renumber.h"
#include "engine/background_file_saver.h"
#include "engine/binary_transfer.h"
#include "engine/direct_file_transfer.h"
#include "engine/line_walk_transfer.h"
#include "engine/mazatrol_link.h"
#include "ports/port.h"
#include "ports/port_factory.h"
#include "settings/language.h"
#include "serving/auto_serve.h"
#include "serving/subprograms.h"
#include "ports/timer_service.h"
#include "scripting/lua_host.h"
#include "scripting/script_environment.h"
#include "scripting/script_interrupt.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace lathmere {

// Everything that lives on the channel thread; built by the constructor's first queued event and
// destroyed by close_on_thread on that same thread. Members are destroyed in reverse declaration
// order, so their order matters.
struct Channel::Worker {
  // The same object is passed to the engine and to the port maker for both of their timer-service
  // parameters.
  std::unique_ptr<QtTimerService> timers;
  std::unique_ptr<QTimer> marks;  // sends the last active-line and caret moves
  // Declared before the attached helpers below, so it outlives every one of them.
  std::unique_ptr<ChannelEngine> engine;
  // Declared after the engine, so destroyed before it: they detach from it.
  std::unique_ptr<AutoServe> serve;
  std::unique_ptr<SubprogramExpander> subprograms;
  // Transfer modes held by value; the engine only reaches them through the Attachments kept in
  // modes.
  BinaryTransfer binary;
  DirectFileTransfer direct;
  LineWalkTransfer walk;
  std::unique_ptr<MazatrolLink> mazatrol;
  std::vector<Attachment> modes;  // declared after the modes: detached before they go
  std::unique_ptr<LuaScriptHost> scripts;
  // Last, so destroyed first: queued saves are written before anything else goes.
  std::unique_ptr<BackgroundFileSaver> saver;
};

// Runs on the calling thread: it only seeds the snapshot, starts the thread and queues work, and
// it does not wait for the engine to exist.
Channel::Channel(int machine, const QString& name, MachineSettingsRecord record, ProgramState& program,
                 PortMaker make_port, Prompter* prompter)
    : machine_(machine), make_port_(make_port), program_(program), prompter_(prompter), script_interrupt_(std::make_shared<ScriptInterrupt>()) {
  // Seeded here so that name() and snapshot() answer before the engine is built.
  snap_.machine_name = name;
  // These reads of record must come before the capture below moves it into the build lambda.
  snap_.auto_serve = record.auto_dnc_flag;
  snap_.file_type = record.file_type;
  snap_.port_line = lang(T_NOT_CONNECTED);
  thread_ = std::make_unique<QThread>();
  thread_->setObjectName(QStringLiteral("channel-%1").arg(machine));
  events_ = std::make_unique<ChannelEvents>();
  // With its thread affinity changed, closures queued on events_ run on the channel thread, and
  // its signals are emitted from there.
  events_->moveToThread(thread_.get());
  thread_->start(QThread::HighPriority);
  {
    // Mutable so the captured record can be changed and then moved into the engine.
    auto build = [this, machine, name, rec = std::move(record), make_port, prompter]() mutable {
      // Created on the channel thread, so the QTimer objects inside get that thread's affinity.
      worker_ = std::make_unique<Worker>();
      worker_->timers = std::make_unique<QtTimerService>();
      worker_->marks = std::make_unique<QTimer>();
      // Single-shot: the first pending move starts it, and it fires flush_marks once
      // kMarksIntervalMs later. A later move does not restart it while it is active.
      worker_->marks->setSingleShot(true);
      worker_->marks->setInterval(kMarksIntervalMs);
      QObject::connect(worker_->marks.get(), &QTimer::timeout, [this] { flush_marks(); });
      // The engine's own record carries the machine name from here on.
      rec.global_machinename = name;
      worker_->engine =
          std::make_unique<ChannelEngine>(machine, std::move(rec), program_, *worker_->timers, *worker_->timers);
      ChannelEngine& e = *worker_->engine;
      // The saver is declared last in Worker, so it is destroyed first even though the engine
      // holds a raw pointer to it.
      worker_->saver = std::make_unique<BackgroundFileSaver>();
      e.set_file_saver(worker_->saver.get());
      // From here the engine calls this Channel's observer methods (status_note, buffer_changed,
      // progress and the rest) on the channel thread.
      e.set_observer(this);
      e.set_prompter(prompter);
      // Used during blocking waits: it sleeps 1 ms and then runs events for up to 5 ms. Because of
      // this, queued commands can reach post in the middle of a script, which is why held_ exists.
      auto pump = [] {
        QThread::msleep(1);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      };
      e.set_event_pump(pump);
      // Auto serve, loops and subprograms work in the channel's read folder, or the data
      // folder when the machine has none.
      auto folder = [this] { return program_.data_folder; };
      worker_->serve = std::make_unique<AutoServe>(e, *worker_->timers);
      worker_->serve->set_browser_folder(folder);
      worker_->serve->attach();
      worker_->subprograms = std::make_unique<SubprogramExpander>(e, *worker_->timers);
      worker_->subprograms->set_browser_folder(folder);
      worker_->subprograms->attach();
      worker_->modes.push_back(e.attach_transfer_mode(worker_->binary));
      worker_->modes.push_back(e.attach_transfer_mode(worker_->direct));
      worker_->modes.push_back(e.attach_transfer_mode(worker_->walk));
      worker_->mazatrol = std::make_unique<MazatrolLink>(e);
      worker_->mazatrol->attach();
      // The machine's scripts; commands given while one runs wait for its end.
      worker_->scripts = std::make_unique<LuaScriptHost>(e, ScriptEnvironment::shared(program_.data_folder),
                                                         script_interrupt_);
      worker_->scripts->set_event_pump(pump);
      // When a script ends, the commands queued behind it are released.
      worker_->scripts->set_on_idle([this] { release_held_commands(); });
      worker_->scripts->attach();
      // Without a port maker the engine is left without a port.
      if (make_port) e.set_port(make_port(e.rec(), *worker_->timers, *worker_->timers));
    };
    // The thread's first event: every command given later finds the engine built.
    QMetaObject::invokeMethod(events_.get(), std::move(build), Qt::QueuedConnection);
  }
  // Timers and port events change the engine's flags without an event: the snapshot
  // takes them each time the thread has run out of work.
  QMetaObject::invokeMethod(
      events_.get(),
      [this] {
        // Must run on the channel thread, because it picks up that thread's dispatcher. It is
        // queued after build, so the engine exists. The direct connection runs refresh_flags on
        // the channel thread just before it sleeps.
        QObject::connect(QThread::currentThread()->eventDispatcher(), &QAbstractEventDispatcher::aboutToBlock,
                         events_.get(), [this] { refresh_flags(); }, Qt::DirectConnection);
      },
      Qt::QueuedConnection);
}

// Blocks until the channel thread has finished. It must not run on the channel thread, because
// wait_ended asserts this.
Channel::~Channel() {
  shutdown();
  // The thread has ended: nothing runs on the events object any more.
  events_.reset();
}

// Read under the mutex because the snapshot is shared with the channel thread.
QString Channel::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snap_.machine_name;
}

bool Channel::on_channel_thread() const { return QThread::currentThread() == thread_.get(); }

// Returns a copy taken under the mutex, so the caller sees one consistent state.
ChannelSnapshot Channel::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snap_;
}

// True only means the closure was queued. It does nothing after retire, and a queued closure is
// silently dropped once the Worker is gone.
bool Channel::post(std::function<void(ChannelEngine&)> fn) {
  if (retired_) return false;
  QMetaObject::invokeMethod(
      events_.get(),
      [this, fn = std::move(fn)] {
        if (worker_ && worker_->engine) {
          // A script waiting (Wait, ProcessMessages) lets the loop run: the command waits
          // for the script's end, behind the commands held before it.
          if (worker_->scripts && (worker_->scripts->running() || !held_.empty())) {
            held_.push_back(fn);
            // No script is running, so a release is queued to run A and then B in order.
            if (!worker_->scripts->running()) release_held_commands();
            return;
          }
          fn(*worker_->engine);
          // The snapshot follows each command at once, without waiting for the dispatcher to
          // block.
          refresh_flags();
        }
      },
      Qt::QueuedConnection);
  return true;
}

// ---------------------------------------------------------------- commands

namespace {

// The note shown when a command that needs the buttons enabled finds them off.
QString refused_note(const QString& what) {
  return what + QStringLiteral(" not carried out: a transfer is running");
}

// Only a normal-type machine that is not in direct-file mode and has an empty program counts as
// having nothing to send.
bool nothing_to_send(ChannelEngine& e) {
  return e.rec().file_type == kFileNormal && !e.rec().direct_file && e.buffer().is_empty_program();
}

void send_now(ChannelEngine& e) {
  if (nothing_to_send(e)) {
    e.note(lang(T_NOTHING_IN_EDIT_WINDOW));
    return;
  }
  e.send_button();
}

}  // namespace

// Uses the buttons state of the snapshot as the test for whether no transfer is running.
bool Channel::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snap_.buttons_enabled;
}

// Adds an idle check to post. origin_ is set only while fn runs, so a transfer that fn starts
// synchronously sees it through running_origin.
bool Channel::command(const QString& what, bool needs_idle, std::function<void(ChannelEngine&)> fn,
                      const QString& origin) {
  return post([this, what, needs_idle, origin, fn = std::move(fn)](ChannelEngine& e) {
    // The snapshot's buttons state is the engine's: only this thread writes it.
    if (needs_idle && !idle()) {
      e.note(refused_note(what));
      return;
    }
    origin_ = origin;
    fn(e);
    origin_.clear();
  });
}

// Picks one of three ways to send. The result tells the caller which one ran, and NotLoaded means
// the file could not be put in the editor.
Channel::SendPath Channel::send_path(ChannelEngine& e, const QString& path) {
  // A binary machine sends the file itself, byte for byte.
  if (e.rec().file_type == kFileBinary) {
    worker_->binary.send_file(e, path);
    return SendPath::Binary;
  }
  // A Mazatrol machine sends the file itself, as the file browser's selection.
  if (worker_->mazatrol && worker_->mazatrol->carries(e.rec())) {
    worker_->mazatrol->select_file(path);
    e.send_button();
    return SendPath::Mazatrol;
  }
  if (!e.load_file_into_editor(path)) return SendPath::NotLoaded;
  send_now(e);
  return SendPath::Text;
}

// An empty path only produces a note; nothing is loaded.
bool Channel::load_file(const QString& path) {
  return command(lang(T_LOAD), true, [path](ChannelEngine& e) {
    if (path.isEmpty()) {
      e.note(lang(T_NO_FILE_SELECTED));
      return;
    }
    e.load_file_into_editor(path);
  });
}

// With no prompter, or with one that is not interactive, the engine's unattended save runs.
bool Channel::save() {
  return command(lang(T_SAVE), true, [this](ChannelEngine& e) {
    if (e.buffer().is_empty_program()) {
      e.note(lang(T_NOTHING_IN_EDIT_WINDOW));
      return;
    }
    // Without an operator to name the file it is kept under a new name in the save folder.
    if (!prompter_ || !prompter_->interactive())
      e.save_unattended();
    else
      e.save_button_click();
  });
}

// It writes the editor to path and then loads that file back into the editor.
bool Channel::save_as(const QString& path) {
  return command(lang(T_SAVE_AS), true, [path](ChannelEngine& e) {
    if (path.isEmpty()) {
      e.note(lang(T_NO_FILE_SELECTED));
      return;
    }
    if (e.buffer().is_empty_program()) {
      e.note(lang(T_NOTHING_IN_EDIT_WINDOW));
      return;
    }
    QString error;
    if (!e.buffer().save_editor_to_file(path, &error)) {
      e.note_error(lang(T_SAVE) + QStringLiteral(": ") + error);
      return;
    }
    // Loading what was written shows the new name and clears the modified state.
    if (e.load_file_into_editor(path)) e.note(lang(T_FILE_SAVED));
  });
}

// send_now is a plain function and converts to the std::function that command takes.
bool Channel::send(const QString& origin) { return command(lang(T_SEND), true, send_now, origin); }

bool Channel::send_file(const QString& path, const QString& origin) {
  return command(
      lang(T_SEND), true,
      [this, path](ChannelEngine& e) {
        if (path.isEmpty()) {
          e.note(lang(T_NO_FILE_SELECTED));
          return;
        }
        send_path(e, path);
      },
      origin);
}

bool Channel::send_direct(const QString& path, const QString& origin) {
  return command(
      lang(T_SEND_TEXT), true, [this, path](ChannelEngine& e) { worker_->direct.send_text(e, path); }, origin);
}

bool Channel::send_walk(std::shared_ptr<LineWalk> walk, const QString& waiting_note, const QString& origin) {
  return command(
      lang(T_SEND), true, [this, walk, waiting_note](ChannelEngine& e) { worker_->walk.send_walk(e, walk, waiting_note); },
      origin);
}

bool Channel::receive_direct(const QString& path, const QString& origin) {
  return command(
      lang(T_RECEIVE_TEXT), true, [this, path](ChannelEngine& e) { worker_->direct.receive_text(e, path); }, origin);
}

bool Channel::send_binary(const QString& path, const QString& origin) {
  return command(
      lang(T_SEND), true, [this, path](ChannelEngine& e) { worker_->binary.send_file(e, path); }, origin);
}

bool Channel::receive_binary(const QString& path, const QString& origin) {
  return command(
      lang(T_RECEIVE), true, [this, path](ChannelEngine& e) { worker_->binary.receive_file(e, path); }, origin);
}

bool Channel::receive(const QString& origin) {
  return command(lang(T_RECEIVE), true, [](ChannelEngine& e) { e.receive_button(); }, origin);
}

// The halt is requested directly and not queued, because a queued cancel would sit in held_ behind
// the running script. With needs_idle false it also runs during a transfer.
bool Channel::stop() {
  script_interrupt_->request_halt();
  return command(lang(T_CANCEL), false, [](ChannelEngine& e) { e.stop_button(); });
}

// Same reason as stop: the script has to halt first, or the queued reset waits behind it.
bool Channel::reset() {
  script_interrupt_->request_halt();
  return command(lang(T_RESET), false, [](ChannelEngine& e) { e.reset_button_click(); });
}

bool Channel::clear() {
  return command(lang(T_CLEAR), false, [](ChannelEngine& e) { e.clear_button_click(); });
}

// Goes through post, so it waits behind a running script like any other command.
bool Channel::run_script(const QString& path) {
  return post([this, path](ChannelEngine&) { worker_->scripts->run_utility(path); });
}

// release_posted_ keeps at most one release queued, however often scripts go idle.
void Channel::release_held_commands() {
  if (held_.empty() || release_posted_) return;
  release_posted_ = true;
  QMetaObject::invokeMethod(
      events_.get(),
      [this] {
        release_posted_ = false;
        // The loop stops when a released command starts a new script. Whatever remains stays held
        // until that script calls the idle hook again.
        while (!held_.empty() && worker_ && worker_->engine && !worker_->scripts->running()) {
          const auto fn = std::move(held_.front());
          held_.pop_front();
          fn(*worker_->engine);
          refresh_flags();
        }
      },
      Qt::QueuedConnection);
}

// The reply runs on context's thread with an empty string on success, or with the engine's reason
// on failure. It is dropped if context is destroyed first.
bool Channel::apply_settings(MachineSettingsRecord edited, QObject* context, std::function<void(QString)> reply) {
  QPointer<QObject> guard(context);
  auto answer = [guard, reply](const QString& outcome) {
    if (!guard) return;
    QMetaObject::invokeMethod(
        guard.data(), [guard, reply, outcome] { if (guard) reply(outcome); }, Qt::QueuedConnection);
  };
  return post([this, edited = std::move(edited), answer](ChannelEngine& e) {
    // moved, was_serving and serve_wait are worked out before apply_settings can change the
    // record.
    const MachineSettingsRecord& before = e.rec();
    // Display names are compared, so an edit that gives the same device and port name does not
    // count as a move and keeps the port.
    const bool moved = port_display_name(before.CommDevice, before.comm_port) !=
                       port_display_name(edited.CommDevice, edited.comm_port);
    const bool was_serving = before.auto_dnc_flag;
    // Waiting for the machine's command is a reception that never ends by itself: it is
    // ended here and started again below. A served file being sent is not ended.
    const bool serve_wait = was_serving && !before.punching && !before.punch_thread_run;
    // Serving is switched off before the reset so the reset does not go straight back into
    // waiting.
    if (serve_wait) {
      // Reset alone would wait again at once: auto serve is off until the settings say.
      e.context().rec().auto_dnc_flag = false;
      e.reset_button_click();
    }
    QString reason;
    // When the settings are refused, a wait that was ended above is started again and the old
    // state is restored.
    if (!e.apply_settings(edited, &reason)) {
      if (serve_wait) {
        e.context().rec().auto_dnc_flag = true;
        e.enter_serve_wait();
      }
      answer(reason);
      return;
    }
    // The port is set up again; serving goes on (or stops) as the new settings say.
    auto reopen = [this, &e, answer, serve_wait, was_serving] {
      if (!e.port_open()) e.open_comm_port();
      // Examples: serving and waiting, still on, means waiting again; not serving, now on, means
      // waiting starts; serving while a file goes out, now off, means a reset; serving while
      // sending and still on means nothing changes.
      if (e.rec().auto_dnc_flag && (serve_wait || !was_serving))
        e.enter_serve_wait();
      else if (!e.rec().auto_dnc_flag && was_serving && !serve_wait)
        e.reset_button_click();
      refresh_flags();
      answer(QString());
    };
    // A moved port is replaced at once, and reopen then opens the new one.
    if (moved && make_port_) {
      e.close_port();
      e.set_port(make_port_(e.rec(), *worker_->timers, *worker_->timers));
    } else if (e.rec().always_init_comm && e.port_open()) {
      // A port closed for setting up again rests before it opens (adapters that need it).
      e.close_port();
      e.context().timers().single_shot(kPortRestMs, reopen);
      return;
    }
    reopen();
  });
}

// Queued with no idle check.
bool Channel::start_auto_serve() {
  return post([](ChannelEngine& e) { e.enter_serve_wait(); });
}

// The remote-request flag is set only for the time of the clear and the filename reset.
bool Channel::remote_reset() {
  return post([](ChannelEngine& e) {
    e.program().set_remote_request(true);
    e.clear_button_click();
    e.clear_filename();
    e.program().set_remote_request(false);
  });
}

// With needs_idle false it runs during a transfer, and transfers it starts are marked as coming
// from the web.
bool Channel::remote_receive(const QString& file) {
  return command(
      QString(), false,
      [file](ChannelEngine& e) {
        e.program().set_remote_request(true);
        e.clear_button_click();
        // The file name is set before receive_button, so the reception that button starts sees it.
        e.context().rec().global_filename = file;
        e.receive_button();
        e.set_and_display_filename(file);
      },
      kOriginWeb);
}

bool Channel::remote_send(const QString& file) {
  return command(
      QString(), false,
      [this, file](ChannelEngine& e) {
        e.program().set_remote_request(true);
        e.context().rec().global_filename = file;
        // Only a text send asks anything (and clears the flag when it ends); binary and
        // Mazatrol senders, and a file that did not load, need the flag no longer.
        if (send_path(e, file) != SendPath::Text) e.program().set_remote_request(false);
      },
      kOriginWeb);
}

// ---------------------------------------------------------------- the editor view

namespace {

QString edits_dropped_note() {
  return QStringLiteral("Edits not kept: the program changed while they were made");
}

}  // namespace

// Checks that the view edited the current text. Example: a view reads revision 10 and commits, and
// the buffer becomes 11, so view_base_ is 10 and view_revision_ is 11. A second commit naming 10
// is kept while the buffer is still at 11, but not after some other change moves it to 12.
bool Channel::commit_edits(const QStringList& lines, std::uint64_t base_revision) {
  return post([this, lines, base_revision](ChannelEngine& e) {
    ProgramBuffer& b = e.buffer();
    // Edits to a read-only buffer are dropped without a note.
    if (b.read_only()) return;
    // A view that commits again before it has seen its previous commit still names the
    // revision that commit started from.
    const bool same_view_text = base_revision == view_base_ && b.revision() == view_revision_;
    if (b.revision() != base_revision && !same_view_text) {
      e.note(edits_dropped_note());
      return;
    }
    const int caret = b.editor_cursor_line();
    const int active = b.active_line();
    // While this is set, buffer_changed sends every change straight away and marks its drawing as
    // coming from the view.
    committing_view_edits_ = true;
    b.set_lines(lines);
    const int last = std::max(1, b.editor_line_count());
    b.set_cursor_line(std::min(caret, last));
    if (active > 0) b.highlight_line(std::min(active, last));
    // Both the buffer's flag and the record's flag are set, so each reader sees the text as
    // modified.
    b.set_memo_modified(true);
    e.context().rec().memo_modified = true;
    committing_view_edits_ = false;
    view_base_ = base_revision;
    view_revision_ = b.revision();
  });
}

bool Channel::editor_click(int line) {
  return post([line](ChannelEngine& e) {
    ProgramBuffer& b = e.buffer();
    if (b.read_only() || e.rec().global_ignore_editor_click) return;
    const int l = std::clamp(line, 1, std::max(1, b.editor_line_count()));
    b.set_cursor_line(l);
    if (e.rec().SelectStart) b.highlight_line(l);
    e.context().rec().global_line_index = l;
  });
}

bool Channel::set_select_start(bool on) {
  return post([on](ChannelEngine& e) {
    e.set_select_start_menu(on);
    e.context().rec().SelectStart = on;
  });
}

// direct_file is cleared first. When serving, the serve state is cleared before loading and
// afterwards switched to sending the loaded file; a failed load leaves it cleared.
void Channel::load_and_serve(ChannelEngine& e, const QString& path) {
  e.context().rec().direct_file = false;
  const bool serving = e.rec().auto_dnc_flag;
  if (serving) e.clear_button_click();
  if (!e.load_file_into_editor(path)) return;
  e.set_editor_writable(true);
  if (serving && worker_->serve) {
    e.context().rec().receive_or_send = kServeSend;
    worker_->serve->set_receive_or_send();
  }
}

void Channel::show_mazatrol_file(ChannelEngine& e, const QString& path) {
  if (!worker_->mazatrol || !worker_->mazatrol->carries(e.rec())) return;
  worker_->mazatrol->select_file(path);
  worker_->mazatrol->show_mazatrol_listing(path);
}

// No idle check, and only normal-type machines take the file.
bool Channel::drop_file(const QString& path) {
  return post([this, path](ChannelEngine& e) {
    if (e.rec().file_type != kFileNormal) return;  // Mazatrol files go to their loader
    load_and_serve(e, path);
  });
}

bool Channel::browser_load(const QString& path) {
  // While the machine serves automatically its buttons are off, waiting for the next
  // command: Load clears that wait. A program going out is never cut off by it.
  return command(lang(T_LOAD), false, [this, path](ChannelEngine& e) {
    // While serving, only a running send refuses the load; otherwise the buttons must be enabled.
    if (e.rec().auto_dnc_flag ? e.rec().punching : !idle()) {
      e.note(refused_note(lang(T_LOAD)));
      return;
    }
    // Binary machines ignore a load from the browser.
    if (e.rec().file_type == kFileBinary) return;
    if (e.rec().file_type != kFileNormal) {
      show_mazatrol_file(e, path);
      return;
    }
    load_and_serve(e, path);
  });
}

// A result of 2 from check_if_file_saved stops the load; an empty path does nothing on a normal
// machine.
bool Channel::menu_load(const QString& path) {
  return command(lang(T_LOAD), false, [this, path](ChannelEngine& e) {
    if (e.rec().auto_dnc_flag) {
      e.note(lang(T_MUST_TURN_OFF_AUTOSERVE_TO_LOAD_FILE));
      return;
    }
    if (!idle()) {
      e.note(refused_note(lang(T_LOAD)));
      return;
    }
    if (e.rec().file_type != kFileNormal) {
      if (!path.isEmpty()) show_mazatrol_file(e, path);
      return;
    }
    if (path.isEmpty()) return;
    if (e.check_if_file_saved() == 2) return;
    if (e.load_file_into_editor(path)) e.set_editor_writable(true);
  });
}

// Same checks as menu_load, except that non-normal machines ignore the drop.
bool Channel::list_drop(const QString& path) {
  return command(lang(T_LOAD), false, [this, path](ChannelEngine& e) {
    if (e.rec().file_type != kFileNormal) return;
    if (e.rec().auto_dnc_flag) {
      e.note(lang(T_MUST_TURN_OFF_AUTOSERVE_TO_LOAD_FILE));
      return;
    }
    if (!idle()) {
      e.note(refused_note(lang(T_LOAD)));
      return;
    }
    if (e.check_if_file_saved() == 2) return;
    if (e.load_file_into_editor(path)) e.set_editor_writable(true);
  });
}

bool Channel::renumber() {
  return command(lang(T_RENUMBER), true, [](ChannelEngine& e) {
    e.context().rec().abort2 = false;
    QStringList lines = e.buffer().lines();
    const RenumberResult r = renumber_lines(lines, renumber_options(e.rec()));
    if (r.changed) e.buffer().set_lines(lines);
    e.buffer().highlight_line(1);
    if (r.changed) {
      e.buffer().set_memo_modified(true);
      e.context().rec().memo_modified = true;
    }
  });
}

bool Channel::check_file(const QString& path, QObject* context,
                         std::function<void(CheckOutcome, const QString&)> reply) {
  QPointer<QObject> to(context);
  return post([to, path, reply = std::move(reply)](ChannelEngine& e) {
    CheckOutcome outcome;
    QString error;
    // No lines, or a single empty line, counts as no text, and no file is read.
    if (e.buffer().editor_line_count() == 0 ||
        (e.buffer().editor_line_count() == 1 && e.buffer().line(1).isEmpty())) {
      outcome = CheckOutcome::NoText;
    } else {
      switch (check_editor_against_file(e.buffer().lines(), path, &error)) {
        case CheckFileResult::Same: outcome = CheckOutcome::Same; break;
        case CheckFileResult::Different: outcome = CheckOutcome::Different; break;
        // Any other result of the file check is reported as unreadable.
        default: outcome = CheckOutcome::Unreadable; break;
      }
    }
    if (outcome == CheckOutcome::Different) e.note(QString::fromLatin1(kFilesAreDifferentNote));
    // The different-files note is posted even when nobody is left to take the reply.
    if (!to) return;
    QMetaObject::invokeMethod(
        to.data(), [to, reply, outcome, error] {
          if (to) reply(outcome, error);
        },
        Qt::QueuedConnection);
  });
}

// The lines are copied on the channel thread and delivered on context's thread.
bool Channel::read_lines(QObject* context, std::function<void(const QStringList&)> reply) {
  QPointer<QObject> to(context);
  return post([to, reply = std::move(reply)](ChannelEngine& e) {
    const QStringList lines = e.buffer().lines();
    if (!to) return;
    QMetaObject::invokeMethod(
        to.data(), [to, reply, lines] {
          if (to) reply(lines);
        },
        Qt::QueuedConnection);
  });
}

// Same pattern: the engine's result goes to context's thread, or nowhere if context has gone.
bool Channel::check_if_file_saved(QObject* context, std::function<void(int)> reply) {
  QPointer<QObject> to(context);
  return post([to, reply = std::move(reply)](ChannelEngine& e) {
    const int result = e.check_if_file_saved();
    if (!to) return;
    QMetaObject::invokeMethod(
        to.data(), [to, reply, result] {
          if (to) reply(result);
        },
        Qt::QueuedConnection);
  });
}

// ---------------------------------------------------------------- closing

void Channel::retire() {
  // exchange makes a second retire return at once, and post refuses work from here on.
  if (retired_.exchange(true)) return;
  script_interrupt_->request_halt();
  close_on_thread();
}

// While a script runs, the close queues itself again and asks for a halt on each pass. It
// continues only once the script has stopped.
void Channel::close_on_thread() {
  QMetaObject::invokeMethod(
      events_.get(),
      [this] {
        // A script that waits lets the loop run: the channel closes once it has halted.
        if (worker_ && worker_->scripts && worker_->scripts->running()) {
          script_interrupt_->request_halt();
          close_on_thread();
          return;
        }
        // The final refresh and flush must come before the reset, because both return early once
        // the Worker is gone.
        if (worker_ && worker_->engine) {
          worker_->engine->close_for_exit();
          refresh_flags();
          flush_marks();
        }
        // Destroys the Worker on its own thread, so its timers and QObjects go away where they
        // live.
        worker_.reset();
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
}

// Waiting here for one's own thread would never return.
void Channel::wait_ended() {
  Q_ASSERT(!on_channel_thread());
  thread_->wait();
}

bool Channel::ended() const { return thread_->isFinished(); }

void Channel::shutdown() {
  retire();
  wait_ended();
}

// ---------------------------------------------------------------- events

// The engine's flags into the snapshot: after every command and before every event.
void Channel::refresh_flags() {
  // It can run from the dispatcher hook after the Worker is gone, and it then does nothing.
  if (!worker_ || !worker_->engine) return;
  // as_const picks the const rec() overload, which only reads the record.
  const MachineSettingsRecord& r = std::as_const(*worker_->engine).rec();
  std::lock_guard<std::mutex> lock(mutex_);
  // A send counts as running while either of the engine's two punch flags is set.
  snap_.punching = r.punching || r.punch_thread_run;
  snap_.receiving = r.receiving_flag;
  snap_.auto_serve = r.auto_dnc_flag;
  snap_.file_type = r.file_type;
  snap_.xon = r.xon;
  snap_.text_modified = worker_->engine->buffer().is_memo_modified();
}

void Channel::status_note(int machine, const QString& text, NoteColour colour) {
  publish_note(machine, text, colour, NoteLevel::Info);
}

void Channel::error_note(int machine, const QString& text, NoteColour colour) {
  publish_note(machine, text, colour, NoteLevel::Error);
}

// Pending moves are flushed first, so views get them before the note. The snapshot is updated
// before the signal is emitted.
void Channel::publish_note(int machine, const QString& text, NoteColour colour, NoteLevel level) {
  flush_marks();
  refresh_flags();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.status = text;
    snap_.colour = colour;
  }
  emit events_->status_note(machine, text, colour, level);
}

// Outside view commits, active-line and caret moves are batched; every other change flushes them
// first so the order is kept.
void Channel::buffer_changed(int machine, const BufferChange& change) {
  if (!worker_ || !worker_->engine) return;
  // A send moves the active line (or the caret) at every line: the views get the last
  // move at most every kMarksIntervalMs, and always before the channel's next other event.
  const bool mark = change.kind == BufferChange::ActiveLine || change.kind == BufferChange::Caret;
  if (mark && !committing_view_edits_) {
    (change.kind == BufferChange::ActiveLine ? pending_active_ : pending_caret_) = change.first;
    if (!worker_->marks->isActive()) worker_->marks->start();
    return;
  }
  flush_marks();
  BufferDrawing drawing = buffer_drawing(worker_->engine->buffer(), change);
  drawing.from_view = committing_view_edits_;
  emit events_->buffer_changed(machine, change, drawing);
}

// -1 marks a slot as empty. The timer is stopped so it does not fire again with nothing to send.
void Channel::flush_marks() {
  if (!worker_ || !worker_->engine) return;
  if (pending_active_ < 0 && pending_caret_ < 0 && pending_progress_ < 0) return;
  worker_->marks->stop();
  const ProgramBuffer& b = worker_->engine->buffer();
  for (auto [kind, first] : {std::pair{BufferChange::ActiveLine, pending_active_}, std::pair{BufferChange::Caret, pending_caret_}}) {
    if (first < 0) continue;
    // A move sent as a change of the first field, with the third field 0.
    const BufferChange change{kind, first, 0};
    emit events_->buffer_changed(machine_, change, buffer_drawing(b, change));
  }
  pending_active_ = pending_caret_ = -1;
  if (pending_progress_ >= 0) {
    const int percent = pending_progress_;
    pending_progress_ = -1;
    emit events_->progress(machine_, percent, progress_shown_);
  }
}

// Example: showing the bar at 0 goes out at once, values 1 to 99 wait with the moves, and hiding
// flushes the last value before it goes out.
void Channel::progress(int machine, int percent, bool visible) {
  refresh_flags();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.progress = percent;
    snap_.progress_visible = visible;
  }
  // A new value of a bar already shown waits with the moves; showing or hiding goes at once.
  if (worker_ && worker_->marks && visible && progress_shown_) {
    pending_progress_ = percent;
    if (!worker_->marks->isActive()) worker_->marks->start();
    return;
  }
  flush_marks();
  progress_shown_ = visible;
  emit events_->progress(machine, percent, visible);
}

// The same order as the other events: pending moves, flags, snapshot, then the signal.
void Channel::file_name(int machine, const QString& full_name) {
  flush_marks();
  refresh_flags();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.file_name = full_name;
  }
  emit events_->file_name(machine, full_name);
}

void Channel::xon_indicator(int machine, bool on) {
  flush_marks();
  refresh_flags();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.xon = on;
  }
  emit events_->xon_indicator(machine, on);
}

void Channel::buttons_enabled(int machine, bool enabled) {
  flush_marks();
  refresh_flags();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.buttons_enabled = enabled;
  }
  emit events_->buttons_enabled(machine, enabled);
}

void Channel::port_line(int machine, const QString& text, bool open) {
  flush_marks();
  refresh_flags();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.port_line = text;
    snap_.port_open = open;
  }
  emit events_->port_line(machine, text, open);
}

// Priority: the origin of the command now running, then the origin the engine recorded, then auto
// serve if it is on, else the button.
QString Channel::running_origin() const {
  if (!origin_.isEmpty()) return origin_;
  if (worker_ && worker_->engine && !worker_->engine->starting_origin().isEmpty()) return worker_->engine->starting_origin();
  // Nothing was asked of the channel: the machine itself (auto serve) or the frame.
  return worker_ && worker_->engine && worker_->engine->rec().auto_dnc_flag ? kOriginAutoServe : kOriginButton;
}

// The origin is stored per direction, because transfer_ended can come long after origin_ has been
// cleared.
void Channel::transfer_started(int machine, TransferKind kind, const QString& file_name) {
  flush_marks();
  refresh_flags();
  const QString origin = running_origin();
  (kind == TransferKind::Send ? send_origin_ : receive_origin_) = origin;
  emit events_->transfer_started(machine, kind, file_name, origin);
}

void Channel::transfer_ended(int machine, const TransferEnd& end) {
  flush_marks();
  refresh_flags();
  TransferEnd told = end;
  told.machine_name = name();
  // A reference to the member, so the clear below empties the stored origin for that direction.
  QString& started_by = end.kind == TransferKind::Send ? send_origin_ : receive_origin_;
  // A valid start time means the transfer did start, so the origin stored at its start is used.
  if (end.started_utc.isValid() && !started_by.isEmpty())
    told.origin = started_by;
  else if (end.origin.isEmpty())  // it could not start: the command that ran, unless marked
    told.origin = running_origin();
  started_by.clear();
  emit events_->transfer_ended(machine, told);
}

}  // namespace lathmere
