/*
 * Implements the /Lathmerex D-Bus object. handleMessage accepts method calls for its interface, or
 * calls naming no interface, and moves them to the object's thread. There dispatch looks the
 * member up in a table built once and checks the D-Bus signature before running it. Most members
 * post a closure to the current machine's channel through on_channel, which answers the call from
 * the channel's thread with the closure's Outcome. when_idle adds a refusal while the channel's
 * buttons are disabled. shown_names_ lets SetMachines replace the names that GetMachines and
 * machine selection use.
 */
#include "automation/lathmerex_object.h"

#include "app/workspace.h"
#include "automation/event_relay.h"
#include "automation/introspection.h"
#include "automation/setting_members.h"
#include "editor/renumber.h"
#include "engine/channel_engine.h"
#include "scripting/script_environment.h"
#include "settings/atomic_file.h"
#include "settings/language.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <map>

namespace lathmere {

namespace {

using Outcome = LathmerexObject::Outcome;

// Invalid value plus a non-empty error, which on_channel answers as a failure.
Outcome failed(const QString& text) { return {QVariant(), text}; }

// The lines of a text a client gives: CR LF, LF or CR end a line; a break at the end
// ends the last line and starts none.
QStringList text_lines(const QString& text) {
  // Compiled once; CR LF is tried first so "\r\n" counts as one break, not two. Example:
  // "A\r\nB\n" splits into "A", "B" and "", and the trailing empty piece is dropped, leaving two
  // lines.
  static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
  QStringList lines = text.split(breaks);
  // An empty text splits into one empty string, which the size guard keeps, so callers test for
  // empty text themselves.
  if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The D-Bus signature letter a Set member expects for its setting's type.
QString type_signature(SettingType t) {
  switch (t) {
    case SettingType::Text: return QStringLiteral("s");
    case SettingType::Integer: return QStringLiteral("i");
    case SettingType::Boolean: return QStringLiteral("b");
  }
  return {};
}

}  // namespace

LathmerexObject::LathmerexObject(Workspace& ws, AutomationService::FrontEnd front_end)
    : ws_(ws), front_end_(std::move(front_end)) {}

// The path is ignored: any path gets the same interfaces.
QString LathmerexObject::introspect(const QString&) const { return automation_interfaces(QStringLiteral("Lathmerex")); }

bool LathmerexObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  // Returning false leaves signals, replies and calls for other interfaces unhandled by this
  // object.
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  const QString iface = message.interface();
  if (!iface.isEmpty() && iface != QLatin1String("org.lathmere.Lathmerex")) return false;
  // The lambda captures a copy of the call, so the queued call can still be answered after
  // handleMessage returns.
  const BusCall call(message, connection);
  // The workspace belongs to this object's thread: a call taken elsewhere goes there.
  if (QThread::currentThread() != thread())
    QMetaObject::invokeMethod(this, [this, call] { dispatch(call); }, Qt::QueuedConnection);
  else
    dispatch(call);
  // The message counts as taken even when it runs later; the answer comes from dispatch.
  return true;
}

// Names are positional: set_current_machine treats a name's index in this list as the workspace's
// machine index.
QStringList LathmerexObject::names() const { return shown_names_.isEmpty() ? ws_.machine_names() : shown_names_; }

void LathmerexObject::on_channel(const BusCall& call, std::function<Outcome(ChannelEngine&)> fn) {
  // With no channel, the call fails at once and nothing is posted.
  if (ws_.channel_count() == 0) return call.fail(QStringLiteral("No machine is configured"));
  // The closure runs on the channel's thread, so it answers the call from there; the call and fn
  // are carried inside it.
  const bool posted = ws_.current_channel().post([call, fn = std::move(fn)](ChannelEngine& e) {
    const Outcome o = fn(e);
    if (o.error.isEmpty())
      call.done(o.value);
    else
      call.fail(o.error);
  });
  // post returning false means the channel took nothing; the call is answered here so the client
  // is not left waiting.
  if (!posted) call.fail(QStringLiteral("The machine's channel is closing"));
}

void LathmerexObject::when_idle(const BusCall& call, const QString& what, std::function<Outcome(ChannelEngine&)> fn) {
  on_channel(call, [what, fn = std::move(fn)](ChannelEngine& e) {
    // The idle test runs when the closure reaches the channel's thread, not when the call arrived.
    if (!e.buttons_are_enabled())
      return failed(QStringLiteral("%1: a transfer is running on %2; stop it or wait for its end")
                        .arg(what, e.rec().global_machinename));
    return fn(e);
  });
}

void LathmerexObject::dispatch(const BusCall& call) {
  using Run = std::function<void(LathmerexObject&, const BusCall&)>;
  struct Member {
    QString signature;
    Run run;
  };
  // Built on the first dispatch and shared by every later call; each entry maps a member name to
  // its expected signature and its handler.
  static const std::map<QString, Member> members = [] {
    std::map<QString, Member> m;
    // "none" is the empty signature of members without arguments; "is" is an integer followed by a
    // text.
    const QString none, s = QStringLiteral("s"), i = QStringLiteral("i"), is = QStringLiteral("is");
    m["LoadFile"] = {s, [](LathmerexObject& o, const BusCall& c) {
      const QString path = c.arg(0).toString();
      o.when_idle(c, lang(T_LOAD), [path](ChannelEngine& e) {
        // The empty path is tested after the idle test, so a busy channel reports the transfer
        // first.
        if (path.isEmpty()) return failed(QStringLiteral("LoadFile needs a file name"));
        if (!e.load_file_into_editor(path))
          return failed(QStringLiteral("Cannot load %1: %2").arg(path, e.status_text()));
        return Outcome{};
      });
    }};
    m["SaveFile"] = {s, [](LathmerexObject& o, const BusCall& c) {
      const QString path = c.arg(0).toString();
      // on_channel, not when_idle: saving is allowed while a transfer runs.
      o.on_channel(c, [path](ChannelEngine& e) {
        if (path.isEmpty()) return failed(QStringLiteral("SaveFile needs a file name"));
        QByteArray bytes;
        // Each line is written as Latin-1 and ends with CR LF, the last line included.
        for (const QString& line : e.buffer().lines()) bytes += line.toLatin1() + "\r\n";
        QString error;
        if (!write_file_atomically(path, bytes, &error))
          return failed(QStringLiteral("Cannot save %1: %2").arg(path, error));
        return Outcome{};
      });
    }};
    m["Send"] = {none, [](LathmerexObject& o, const BusCall& c) {
      // The channel is taken when the call arrives, the same channel the closure is posted to.
      Channel* ch = &o.ws_.current_channel();
      o.when_idle(c, lang(T_SEND), [ch](ChannelEngine& e) {
        // An empty program is refused before anything is sent.
        if (e.buffer().is_empty_program()) return failed(lang(T_NOTHING_IN_EDIT_WINDOW));
        ch->send(kOriginDbus);
        return Outcome{};
      });
    }};
    m["Receive"] = {none, [](LathmerexObject& o, const BusCall& c) {
      Channel* ch = &o.ws_.current_channel();
      o.when_idle(c, lang(T_RECEIVE), [ch](ChannelEngine&) {
        ch->receive(kOriginDbus);
        return Outcome{};
      });
    }};
    m["Abort"] = {none, [](LathmerexObject& o, const BusCall& c) {
      o.on_channel(c, [](ChannelEngine& e) {
        // What is queued for the machine goes with the port; then the channel stops as
        // Stop does and the port is set up again.
        e.stop_script_abort();
        // The port is closed before stopping, and afterwards it is reopened only if it is still
        // shut. Buttons are enabled last so that when_idle members are accepted again.
        e.close_port();
        e.stop_button();
        if (!e.port_open()) e.open_comm_port();
        e.enable_buttons();
        return Outcome{};
      });
    }};
    m["Renumber"] = {none, [](LathmerexObject& o, const BusCall& c) {
      o.when_idle(c, lang(T_RENUMBER), [](ChannelEngine& e) {
        QStringList lines = e.buffer().lines();
        // Renumbering works on a copy; the buffer is replaced and marked modified only when some
        // line changed.
        if (renumber_lines(lines, renumber_options(e.rec())).changed) {
          e.buffer().set_lines(lines);
          e.buffer().set_memo_modified(true);
        }
        return Outcome{};
      });
    }};
    m["Clear"] = {none, [](LathmerexObject& o, const BusCall& c) {
      o.when_idle(c, lang(T_CLEAR), [](ChannelEngine& e) {
        e.buffer().clear_editor();
        // The cleared editor is marked unmodified and its file name is dropped.
        e.buffer().set_memo_modified(false);
        e.clear_filename();
        return Outcome{};
      });
    }};
    // The answer goes out before the program closes.
    m["Close"] = {none, [](LathmerexObject& o, const BusCall& c) { o.close_program(c); }};
    m["Save"] = {none, [](LathmerexObject& o, const BusCall& c) {
      Channel* ch = &o.ws_.current_channel();
      o.when_idle(c, lang(T_SAVE), [ch](ChannelEngine& e) {
        if (e.buffer().is_empty_program()) return failed(lang(T_NOTHING_IN_EDIT_WINDOW));
        ch->save();
        return Outcome{};
      });
    }};
    m["Note"] = {s, [](LathmerexObject& o, const BusCall& c) {
      const QString text = c.arg(0).toString();
      o.on_channel(c, [text](ChannelEngine& e) {
        e.note(text);
        return Outcome{};
      });
    }};
    m["SendLine"] = {s, [](LathmerexObject& o, const BusCall& c) {
      const QString line = c.arg(0).toString();
      // The signal goes on the call's connection: the relay may be gone by the time the
      // channel takes the line (the program closing).
      const QDBusConnection bus = c.bus();
      // The line and the connection are captured by value, because the closure may run after this
      // handler has returned.
      o.when_idle(c, lang(T_SEND), [line, bus](ChannelEngine& e) {
        // A closed port is opened first, and a port that fails to open is reported with the
        // channel's status text.
        if (!e.port_open() && !e.open_comm_port())
          return failed(QStringLiteral("SendLine: the port of %1 does not open: %2")
                            .arg(e.rec().global_machinename, e.status_text()));
        // The signal is sent before the line goes out, even when the send then fails.
        EventRelay::send_signal(bus, "OnBeforeSendLine", {line, e.rec().global_machinename});
        // A result of 0 counts as sent, 2 as a running transfer, and any other value as stopped.
        const int sent = e.send_single_line(line);
        if (sent == 2) return failed(QStringLiteral("SendLine: a transfer is running on %1").arg(e.rec().global_machinename));
        if (sent != 0) return failed(QStringLiteral("SendLine: the line was stopped before it went out"));
        // A valid empty text, unlike the invalid value the other action members answer with.
        return Outcome{QString(), QString()};
      });
    }};
    m["GetNumberOfLines"] = {none, [](LathmerexObject& o, const BusCall& c) {
      o.on_channel(c, [](ChannelEngine& e) { return Outcome{e.buffer().editor_line_count(), {}}; });
    }};
    m["GetCurrentMachine"] = {none, [](LathmerexObject& o, const BusCall& c) { o.current_machine(c); }};
    m["SetCurrentMachine"] = {s, [](LathmerexObject& o, const BusCall& c) { o.set_current_machine(c); }};
    // Answered on the object's thread without touching a channel. Each name is followed by CR LF,
    // the last one included: A and B give "A\r\nB\r\n".
    m["GetMachines"] = {none, [](LathmerexObject& o, const BusCall& c) {
      QString text;
      for (const QString& n : o.names()) text += n + QStringLiteral("\r\n");
      c.done(text);
    }};
    m["SetMachines"] = {s, [](LathmerexObject& o, const BusCall& c) {
      const QString text = c.arg(0).toString();
      // An empty text clears the list and brings back the workspace's names; "A\r\nB\r\n" sets A
      // and B.
      o.shown_names_ = text.isEmpty() ? QStringList() : text_lines(text);
      c.done();
    }};
    m["GetEditorText"] = {none, [](LathmerexObject& o, const BusCall& c) {
      o.on_channel(c, [](ChannelEngine& e) { return Outcome{e.buffer().editor_text(), {}}; });
    }};
    m["SetEditorText"] = {s, [](LathmerexObject& o, const BusCall& c) {
      const QString text = c.arg(0).toString();
      o.when_idle(c, QStringLiteral("SetEditorText"), [text](ChannelEngine& e) {
        // An empty text gives no lines at all rather than one empty line.
        e.buffer().set_lines(text.isEmpty() ? QStringList() : text_lines(text));
        e.buffer().set_memo_modified(true);
        return Outcome{};
      });
    }};
    m["GetLine"] = {i, [](LathmerexObject& o, const BusCall& c) {
      // Indexes are 1-based, and anything below 1 is raised to 1. The upper end is left to the
      // buffer.
      const int index = std::max(1, c.arg(0).toInt());
      o.on_channel(c, [index](ChannelEngine& e) { return Outcome{e.buffer().line(index), {}}; });
    }};
    m["SetLine"] = {is, [](LathmerexObject& o, const BusCall& c) {
      const int index = c.arg(0).toInt();
      const QString text = c.arg(1).toString();
      o.when_idle(c, QStringLiteral("SetLine"), [index, text](ChannelEngine& e) {
        const int count = e.buffer().editor_line_count();
        // SetLine only replaces existing lines: with 10 lines, index 11 or 0 fails.
        if (index < 1 || index > count)
          return failed(QStringLiteral("SetLine: line %1 is outside the editor's %2 line(s)").arg(index).arg(count));
        e.buffer().put_editor_line(index, text);
        e.buffer().set_memo_modified(true);
        return Outcome{};
      });
    }};
    m["GetStatus"] = {none, [](LathmerexObject& o, const BusCall& c) {
      // After every note given before it.
      o.on_channel(c, [](ChannelEngine& e) { return Outcome{e.status_text(), {}}; });
    }};
    m["SetStatus"] = {s, [](LathmerexObject& o, const BusCall& c) {
      const QString text = c.arg(0).toString();
      o.on_channel(c, [text](ChannelEngine& e) {
        // Does the same as Note.
        e.note(text);
        return Outcome{};
      });
    }};
    m["GetFileName"] = {none, [](LathmerexObject& o, const BusCall& c) {
      o.on_channel(c, [](ChannelEngine& e) { return Outcome{e.rec().nc_filename, {}}; });
    }};
    m["SetFileName"] = {s, [](LathmerexObject& o, const BusCall& c) {
      const QString name = c.arg(0).toString();
      o.on_channel(c, [name](ChannelEngine& e) {
        e.set_and_display_filename(name);
        return Outcome{};
      });
    }};
    m["GetWindowHandle"] = {none, [](LathmerexObject& o, const BusCall& c) {
      // Answered as a 32-bit integer; 0 when the front end gives no window handle.
      c.done(static_cast<qint32>(o.front_end_.window_handle ? o.front_end_.window_handle() : 0));
    }};
    m["GetSelectedFilename"] = {none, [](LathmerexObject& o, const BusCall& c) {
      const QStringList selected = ScriptEnvironment::shared(o.ws_.data_folder()).file_list().selected_paths();
      // Only a single selected file is answered; no selection or several files give an empty text.
      c.done(selected.size() == 1 ? selected.first() : QString());
    }};
    m["FinishedSending"] = {none, [](LathmerexObject& o, const BusCall& c) {
      o.on_channel(c, [](ChannelEngine& e) {
        e.finished_sending();
        return Outcome{};
      });
    }};
    // Each setting gives two members. For BaudRate these are GetBaudRate, which takes no
    // arguments, and SetBaudRate, which takes "i".
    for (const SettingMember& sm : setting_members()) {
      const QString name = QString::fromLatin1(sm.name);
      m["Get" + name] = {none, [name](LathmerexObject& o, const BusCall& c) {
        o.on_channel(c, [name](ChannelEngine& e) { return Outcome{read_setting(e.rec(), name), {}}; });
      }};
      m["Set" + name] = {type_signature(sm.type),
                         [name](LathmerexObject& o, const BusCall& c) { o.set_setting(c, name); }};
    }
    return m;
  }();

  const auto it = members.find(call.member());
  // An unknown member gets the standard UnknownMethod error.
  if (it == members.end())
    return call.fail(QDBusError::UnknownMethod,
                     QStringLiteral("org.lathmere.Lathmerex has no member %1").arg(call.member()));
  // The signature must match exactly: SetLine called with "si" is refused as InvalidArgs.
  if (call.signature() != it->second.signature)
    return call.fail(QDBusError::InvalidArgs, QStringLiteral("%1 takes the arguments \"%2\", not \"%3\"")
                                                  .arg(call.member(), it->second.signature, call.signature()));
  // The handler gets this object, which lets the table's lambdas reach the private members.
  it->second.run(*this, call);
}

void LathmerexObject::current_machine(const BusCall& call) {
  // value() gives an empty text when the index is past the list, for example when a shorter list
  // was set with SetMachines.
  call.done(names().value(ws_.current_machine_index()));
}

void LathmerexObject::set_current_machine(const BusCall& call) {
  // A name not in the list leaves the selection alone.
  const int index = static_cast<int>(names().indexOf(call.arg(0).toString()));
  // An unknown name, or the machine already selected, changes nothing, and the call still
  // succeeds.
  if (index >= 0 && index != ws_.current_machine_index()) {
    // In multi-machine mode, an index with no channel is refused instead of being selected.
    if (index >= ws_.channel_count() && ws_.multi_machine())
      return call.fail(QStringLiteral("%1 has no channel: restart the program to create it").arg(call.arg(0).toString()));
    // The front end's selection is used when it provides one, otherwise the workspace selects
    // directly.
    if (front_end_.select_machine)
      front_end_.select_machine(index);
    else
      ws_.select_machine(index);
  }
  call.done();
}

void LathmerexObject::set_setting(const BusCall& call, const QString& name) {
  const QVariant value = call.arg(0);
  when_idle(call, QStringLiteral("Set") + name, [name, value](ChannelEngine& e) {
    // The edit works on a copy, so a failed write or apply leaves the channel's record as it was.
    MachineSettingsRecord edited = e.rec();
    QString error;
    if (!write_setting(edited, name, value, &error) || !e.apply_settings(edited, &error))
      return failed(QStringLiteral("Set%1: %2").arg(name, error));
    return Outcome{};
  });
}

void LathmerexObject::close_program(const BusCall& call) {
  call.done();
  // After the answer has gone out: the program closes in order (the window's close, or
  // the headless runner's).
  QTimer::singleShot(0, this, [this] {
    // The front end's close is used when given; otherwise the application's event loop is told to
    // quit.
    if (front_end_.close_program)
      front_end_.close_program();
    else
      QCoreApplication::quit();
  });
}

}  // namespace lathmere
