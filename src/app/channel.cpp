#include "app/channel.h"

#include "ports/port.h"
#include "settings/language.h"
#include "serving/auto_serve.h"
#include "serving/subprograms.h"
#include "ports/timer_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace lathmere {

struct Channel::Worker {
  std::unique_ptr<QtTimerService> timers;
  std::unique_ptr<ChannelEngine> engine;
  // Declared after the engine: they take their hooks out of it when destroyed.
  std::unique_ptr<AutoServe> serve;
  std::unique_ptr<SubprogramExpander> subprograms;
  ~Worker() {
    subprograms.reset();
    serve.reset();
    engine.reset();
    timers.reset();
  }
};

Channel::Channel(int machine, const QString& name, MachineSettingsRecord record, ProgramState& program,
                 PortMaker make_port, ChannelObserver* sink, Prompter* prompter)
    : machine_(machine), program_(program), sink_(sink) {
  snap_.machine_name = name;
  snap_.auto_serve = record.auto_dnc_flag;
  snap_.file_type = record.file_type;
  snap_.port_line = lang(T_NOT_CONNECTED);
  thread_ = std::make_unique<QThread>();
  thread_->setObjectName(QStringLiteral("channel-%1").arg(machine));
  context_ = new QObject;
  context_->moveToThread(thread_.get());
  QObject::connect(thread_.get(), &QThread::finished, context_, &QObject::deleteLater);
  thread_->start(QThread::HighPriority);
  {
    auto build = [this, machine, name, rec = std::move(record), make_port, prompter]() mutable {
      worker_ = std::make_unique<Worker>();
      worker_->timers = std::make_unique<QtTimerService>();
      rec.global_machinename = name;
      worker_->engine =
          std::make_unique<ChannelEngine>(machine, std::move(rec), program_, *worker_->timers, *worker_->timers);
      ChannelEngine& e = *worker_->engine;
      e.set_observer(this);
      e.set_prompter(prompter);
      e.set_event_pump([] {
        QThread::msleep(1);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      });
      // Auto serve, loops and subprograms work in the channel's read folder, or the data
      // folder when the machine has none.
      auto folder = [this] { return program_.data_folder; };
      worker_->serve = std::make_unique<AutoServe>(e, *worker_->timers);
      worker_->serve->set_browser_folder(folder);
      worker_->serve->attach();
      worker_->subprograms = std::make_unique<SubprogramExpander>(e, *worker_->timers);
      worker_->subprograms->set_browser_folder(folder);
      worker_->subprograms->attach();
      if (make_port) e.set_port(make_port(e.rec(), *worker_->timers, *worker_->timers));
    };
    QMetaObject::invokeMethod(context_, build, Qt::BlockingQueuedConnection);
  }
}

Channel::~Channel() { shutdown(); }

QString Channel::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snap_.machine_name;
}

bool Channel::on_channel_thread() const { return QThread::currentThread() == thread_.get(); }

void Channel::post(std::function<void(ChannelEngine&)> fn) {
  if (stopped_) return;
  QMetaObject::invokeMethod(
      context_,
      [this, fn = std::move(fn)] {
        if (worker_ && worker_->engine) {
          fn(*worker_->engine);
          refresh_flags();
        }
      },
      Qt::QueuedConnection);
}

void Channel::call(const std::function<void(ChannelEngine&)>& fn) {
  if (stopped_) return;
  if (on_channel_thread()) {
    if (worker_ && worker_->engine) fn(*worker_->engine);
    refresh_flags();
    return;
  }
  QMetaObject::invokeMethod(
      context_,
      [this, &fn] {
        if (worker_ && worker_->engine) {
          fn(*worker_->engine);
          refresh_flags();
        }
      },
      Qt::BlockingQueuedConnection);
}

void Channel::start_auto_serve() {
  call([](ChannelEngine& e) { e.enter_serve_wait(); });
}

ChannelSnapshot Channel::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snap_;
}

void Channel::shutdown() {
  if (stopped_) return;
  call([](ChannelEngine& e) { e.close_for_exit(); });
  stopped_ = true;
  QMetaObject::invokeMethod(
      context_, [this] { worker_.reset(); }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

void Channel::refresh_flags() {
  if (!worker_ || !worker_->engine) return;
  const MachineSettingsRecord& r = worker_->engine->rec();
  std::lock_guard<std::mutex> lock(mutex_);
  snap_.punching = r.punching || r.punch_thread_run;
  snap_.receiving = r.receiving_flag;
  snap_.auto_serve = r.auto_dnc_flag;
  snap_.file_type = r.file_type;
  snap_.xon = r.xon;
}

void Channel::status_note(int machine, const QString& text, NoteColour colour) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.status = text;
    snap_.colour = colour;
  }
  if (sink_) sink_->status_note(machine, text, colour);
}

void Channel::buffer_changed(int machine, const BufferChange& change) {
  if (sink_) sink_->buffer_changed(machine, change);
}

void Channel::progress(int machine, int percent, bool visible) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.progress = percent;
    snap_.progress_visible = visible;
  }
  if (sink_) sink_->progress(machine, percent, visible);
}

void Channel::file_name(int machine, const QString& full_name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.file_name = full_name;
  }
  if (sink_) sink_->file_name(machine, full_name);
}

void Channel::xon_indicator(int machine, bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.xon = on;
  }
  if (sink_) sink_->xon_indicator(machine, on);
}

void Channel::buttons_enabled(int machine, bool enabled) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.buttons_enabled = enabled;
  }
  if (sink_) sink_->buttons_enabled(machine, enabled);
}

void Channel::port_line(int machine, const QString& text, bool open) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snap_.port_line = text;
    snap_.port_open = open;
  }
  if (sink_) sink_->port_line(machine, text, open);
}

}  // namespace lathmere
