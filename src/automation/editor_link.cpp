#include "automation/editor_link.h"

#include "app/workspace.h"
#include "engine/channel_engine.h"
#include "settings/language.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QRegularExpression>

namespace lathmere {

// ---------------------------------------------------------------- the D-Bus client

std::unique_ptr<DbusEditorLink> DbusEditorLink::connect(const QDBusConnection& bus, QString* error) {
  if (!bus.isConnected()) {
    if (error) *error = QStringLiteral("no session bus");
    return nullptr;
  }
  // Checking the registration first gives a plain error when no editor runs; a connection without
  // a bus interface also counts as no editor.
  if (!bus.interface() || !bus.interface()->isServiceRegistered(QString::fromLatin1(kService)).value()) {
    if (error) *error = QStringLiteral("no editor offers %1 on the session bus").arg(QString::fromLatin1(kService));
    return nullptr;
  }
  return std::unique_ptr<DbusEditorLink>(new DbusEditorLink(bus));
}

bool DbusEditorLink::call(const char* member, const QVariantList& args, QVariant* value, QString* error) {
  QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                  QString::fromLatin1(kInterface), QString::fromLatin1(member));
  m.setArguments(args);
  // QDBus::Block waits on the calling thread for up to kCallTimeoutMs, which is why the commands
  // make their calls on a channel's thread.
  const QDBusMessage r = bus_.call(m, QDBus::Block, kCallTimeoutMs);
  // An error reply or a timeout becomes false with the bus's message. A reply with no arguments
  // yields an invalid QVariant, which the getters below turn into an empty text, 0 or false.
  if (r.type() != QDBusMessage::ReplyMessage) {
    if (error) *error = QStringLiteral("The editor's %1 failed: %2").arg(QString::fromLatin1(member), r.errorMessage());
    return false;
  }
  if (value) *value = r.arguments().value(0);
  return true;
}

bool DbusEditorLink::get_text(QString* text, QString* error) {
  QVariant v;
  if (!call("GetText", {}, &v, error)) return false;
  *text = v.toString();
  return true;
}
bool DbusEditorLink::set_text(const QString& text, QString* error) { return call("SetText", {text}, nullptr, error); }
bool DbusEditorLink::get_file_name(QString* name, QString* error) {
  QVariant v;
  if (!call("GetFileName", {}, &v, error)) return false;
  *name = v.toString();
  return true;
}
bool DbusEditorLink::set_file_name(const QString& name, QString* error) {
  return call("SetFileName", {name}, nullptr, error);
}
bool DbusEditorLink::prepare_dnc(const QString& text, QString* error) {
  return call("PrepareDnc", {text}, nullptr, error);
}
bool DbusEditorLink::control_kind(int* kind, QString* error) {
  QVariant v;
  if (!call("ControlKind", {}, &v, error)) return false;
  *kind = v.toInt();
  return true;
}
bool DbusEditorLink::go_to_line(int line, QString* error) { return call("GoToLine", {line}, nullptr, error); }
bool DbusEditorLink::at_end(bool* end, QString* error) {
  QVariant v;
  if (!call("AtEnd", {}, &v, error)) return false;
  *end = v.toBool();
  return true;
}
bool DbusEditorLink::current_line(QString* line, QString* error) {
  QVariant v;
  if (!call("CurrentLine", {}, &v, error)) return false;
  *line = v.toString();
  return true;
}
bool DbusEditorLink::next_line(QString* error) { return call("NextLine", {}, nullptr, error); }

// ---------------------------------------------------------------- the walk

bool EditorWalk::is_subprogram_line(const QString& line, int kind) {
  // Matching is by substring. For example, "N20 M98 P1000" is left out for kind 0 but sent for
  // kind 2. Every kind other than 2, including 0 before begin() has run, uses M98/M99.
  if (kind == 2) return line.contains(QLatin1String("CALL")) || line.contains(QLatin1String("RTS"));
  return line.contains(QLatin1String("M99")) || line.contains(QLatin1String("M98"));
}

bool EditorWalk::begin(QString* error) { return link_->control_kind(&kind_, error) && link_->go_to_line(0, error); }

LineWalk::Step EditorWalk::next(QString* line, QString* error) {
  bool end = false;
  // at_end is asked before the line is read, so nothing past the last line is read. The line is
  // read before next_line() advances, so each line is taken once.
  if (!link_->at_end(&end, error)) return Step::Error;
  if (end) return Step::End;
  QString text;
  if (!link_->current_line(&text, error) || !link_->next_line(error)) return Step::Error;
  // A skipped line still leaves the walk advanced, because next_line() has already run.
  if (text.isEmpty() || is_subprogram_line(text, kind_)) return Step::Skip;
  *line = text;
  return Step::Line;
}

// ---------------------------------------------------------------- the commands

EditorLinkCommands::EditorLinkCommands(Workspace& ws, Message message, LinkMaker make)
    : ws_(ws), message_(std::move(message)), make_(std::move(make)) {
  // Without a maker, each command connects to the session bus anew, so an editor started later is
  // still found.
  if (!make_)
    make_ = [](QString* error) -> std::unique_ptr<EditorLink> {
      return DbusEditorLink::connect(QDBusConnection::sessionBus(), error);
    };
}

std::shared_ptr<EditorLink> EditorLinkCommands::link(bool second) {
  QString error;
  // The unique_ptr becomes shared because both the posted work and a DNC walk outlive this call.
  std::shared_ptr<EditorLink> l = make_(&error);
  if (!l) {
    message_(lang(T_THIS_FEATURE_REQUIRES_VANTOR_EDITOR_TO_BE_INSTALLED), QString());
    // DNC passes false, so it shows only the first message.
    if (second) message_(lang(T_UNABLE_TO_LINK_TO_VANTOR), error);
  }
  return l;
}

namespace {

// The lines of an editor's text: CR LF, LF or CR end a line.
QStringList text_lines(const QString& text) {
  static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
  QStringList lines = text.split(breaks);
  // A trailing break leaves one empty last element, and that element is dropped. "A\nB\n" gives
  // ["A","B"], while "\n" gives [""], one empty line.
  if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Runs fn on the current machine's channel while no transfer runs there; otherwise notes
// that `what` waits for the transfer's end.
void when_idle(Workspace& ws, const QString& what, std::function<void(ChannelEngine&)> fn) {
  // With no machines, nothing is posted and no note is made.
  if (ws.channel_count() == 0) return;
  ws.current_channel().post([what, fn = std::move(fn)](ChannelEngine& e) {
    // The check runs on the channel's thread when the work is taken up. A transfer that started
    // after posting therefore still blocks it.
    if (!e.buttons_are_enabled()) {
      e.note(what + QStringLiteral(": a transfer is running"));
      return;
    }
    fn(e);
  });
}

}  // namespace

void EditorLinkCommands::load_from_editor() {
  std::shared_ptr<EditorLink> l = link(true);
  if (!l) return;
  when_idle(ws_, lang(T_LOAD_FROM_VANTOR), [l](ChannelEngine& e) {
    QString text, name, error;
    if (!l->get_text(&text, &error) || !l->get_file_name(&name, &error)) {
      e.show_program_message(lang(T_LOAD_FROM_VANTOR), error, 0);
      return;
    }
    // Empty text gives an empty buffer rather than the single empty line a split would produce.
    e.buffer().set_lines(text.isEmpty() ? QStringList() : text_lines(text));
    // Loaded text counts as unmodified; the text it replaces is overwritten without a question.
    e.buffer().set_memo_modified(false);
    e.set_and_display_filename(name);
    e.note(lang(T_LOADED_FROM_VANTOR));
  });
}

void EditorLinkCommands::send_to_editor() {
  std::shared_ptr<EditorLink> l = link(true);
  if (!l) return;
  when_idle(ws_, lang(T_SEND_TO_VANTOR), [l](ChannelEngine& e) {
    QString error;
    // If set_text fails, set_file_name is not tried and the first error is shown.
    if (!l->set_text(e.buffer().editor_text(), &error) || !l->set_file_name(e.rec().nc_filename, &error))
      e.show_program_message(lang(T_SEND_TO_VANTOR), error, 0);
  });
}

void EditorLinkCommands::dnc_from_editor() {
  std::shared_ptr<EditorLink> l = link(false);
  // current_channel() is only asked for once a channel exists.
  if (!l || ws_.channel_count() == 0) return;
  // The channel is taken when the command is given; when_idle posts to that same current channel.
  Channel* channel = &ws_.current_channel();
  when_idle(ws_, lang(T_DNC_FROM_VANTOR), [l, channel](ChannelEngine& e) {
    QString error;
    if (!l->prepare_dnc(QString(), &error)) {
      e.show_program_message(lang(T_DNC_FROM_VANTOR), error, 0);
      return;
    }
    // The walk shares the link, which keeps the editor connection alive for the whole send after
    // this lambda returns.
    channel->send_walk(std::make_shared<EditorWalk>(l), lang(T_VANTOR_DNC_WAITING_FOR_START), kOriginButton);
  });
}

}  // namespace lathmere
