/*
 * Answers the /api/v1/ JSON requests. answer() splits the path and dispatches to the machine list,
 * to machine_request(), or to journal(). machine_request() routes further to a machine's status,
 * its POST actions, or its folder listings and file views. Signals from the workspace's channel
 * events keep last_, each machine's most recent transfer summary, and both machine_json() and
 * state_of() read it. The journal store is opened at the first query and dropped after any error
 * or a path change, so the next request opens it again.
 */
#include "remote/api_v1.h"

#include "app/workspace.h"
#include "journal/journal_cli.h"
#include "journal/journal_recorder.h"
#include "journal/journal_store.h"
#include "remote/api_files.h"
#include "settings/data_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace lathmere {

namespace {

// Times go out in the same text form as journal rows.
QString iso(const QDateTime& t) { return journal_time(t); }

// The parameters of a POST (a JSON object body) and of the query, the body's first.
QString param(const WebRequest& r, const QString& name) {
  if (!r.body.trimmed().isEmpty()) {
    const QJsonDocument d = QJsonDocument::fromJson(r.body);
    if (d.isObject() && d.object().contains(name)) return d.object().value(name).toString();
  }
  return r.query.queryItemValue(name, QUrl::FullyDecoded);
}

}  // namespace

// Bodies are compact JSON, and "Cache-Control: no-store" keeps the answer from being cached.
WebReply json_reply(int status, const QJsonObject& body) {
  WebReply r;
  r.status = status;
  r.content_type = "application/json";
  r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

WebReply json_error(int status, const QString& text) { return json_reply(status, QJsonObject{{"error", text}}); }

// Order of precedence: sending, then receiving, then the last transfer's outcome, then whether the
// port is open. The outcome is cleared whenever a transfer starts.
QString machine_state(const ChannelSnapshot& s, const QString& last_outcome) {
  if (s.punching) return QStringLiteral("sending");
  if (s.receiving) return QStringLiteral("receiving");
  if (!last_outcome.isEmpty()) return last_outcome;
  return s.port_open ? QStringLiteral("ready") : QStringLiteral("closed");
}

// Red, and any value not listed, gives "red".
QString colour_name(NoteColour c) {
  switch (c) {
    case NoteColour::Blue: return QStringLiteral("blue");
    case NoteColour::Green: return QStringLiteral("green");
    case NoteColour::Purple: return QStringLiteral("purple");
    case NoteColour::Red: break;
  }
  return QStringLiteral("red");
}

// This is the journal row's JSON form without its "id" field.
QJsonObject transfer_end_json(const TransferEnd& end) {
  QJsonObject o = journal_row_json(journal_row(end));
  o.remove(QStringLiteral("id"));
  return o;
}

// A start erases the machine's last summary, so its state follows the running transfer. An end
// stores the new summary. Both connections use context_ as their context object.
ApiV1::ApiV1(Workspace& ws) : ws_(ws) {
  ChannelEvents& ev = ws_.events();
  QObject::connect(&ev, &ChannelEvents::transfer_started, &context_,
                   [this](int machine, TransferKind, const QString&, const QString&) { last_.erase(machine); });
  QObject::connect(&ev, &ChannelEvents::transfer_ended, &context_,
                   [this](int machine, const TransferEnd& end) { last_[machine] = transfer_end_json(end); });
}

ApiV1::~ApiV1() = default;

// Dropping the open store makes the next journal query open the new path.
void ApiV1::set_journal_path(const QString& path) {
  journal_path_ = path;
  journal_.reset();
}

// The state is derived exactly as machine_json() derives it.
QString ApiV1::state_of(int index) {
  const auto it = last_.find(index);
  const QString outcome = it == last_.end() ? QString() : it->second.value(QStringLiteral("outcome")).toString();
  return machine_state(ws_.channel(index).snapshot(), outcome);
}

QJsonObject ApiV1::machine_json(int index) {
  Workspace& ws = ws_;
  const ChannelSnapshot s = ws.channel(index).snapshot();
  const MachineSettingsRecord& r = ws.machine_settings(index);
  const auto it = last_.find(index);
  QJsonObject o;
  o.insert("index", index);
  o.insert("name", s.machine_name.isEmpty() ? ws.channel(index).name() : s.machine_name);
  o.insert("state", machine_state(s, it == last_.end() ? QString() : it->second.value("outcome").toString()));
  o.insert("status", s.status);
  o.insert("colour", colour_name(s.colour));
  // Example: note_rgb 0xff gives "#0000FF", padded to six upper-case hex digits.
  o.insert("colour_rgb", QStringLiteral("#%1").arg(note_rgb(s.colour), 6, 16, QLatin1Char('0')).toUpper());
  o.insert("file", s.file_name);
  o.insert("port_line", s.port_line);
  o.insert("port_open", s.port_open);
  o.insert("xon", s.xon);
  o.insert("progress", s.progress);
  o.insert("progress_visible", s.progress_visible);
  o.insert("sending", s.punching);
  o.insert("receiving", s.receiving);
  o.insert("auto_serve", s.auto_serve);
  o.insert("file_type", s.file_type);
  o.insert("buttons_enabled", s.buttons_enabled);
  // The folders are given as resolved against the data folder.
  o.insert("read_folder", resolve_in_data_folder(r.DefaultReadDirectory, ws.data_folder()));
  o.insert("save_folder", resolve_in_data_folder(r.DefaultSaveDirectory, ws.data_folder()));
  o.insert("default_extension", r.DefaultExtension);
  // This is null until a transfer has ended, and again from the moment the next one starts.
  o.insert("last_transfer", it == last_.end() ? QJsonValue(QJsonValue::Null) : QJsonValue(it->second));
  return o;
}

WebReply ApiV1::answer(const WebRequest& request) {
  // Example: "/api/v1/machines/2/files/read/" becomes "machines/2/files/read" after the prefix and
  // trailing slashes are cut, then the parts "machines", "2", "files", "read".
  QString path = request.path.mid(QStringLiteral("/api/v1/").size());
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  const QStringList parts = path.split(QLatin1Char('/'));
  const bool post = request.method == "POST";

  if (parts.value(0) == QLatin1String("machines")) {
    if (parts.size() == 1) {
      if (post) return json_error(405, QStringLiteral("GET only"));
      QJsonArray a;
      for (int i = 0; i < ws_.channel_count(); ++i) a.append(machine_json(i));
      return json_reply(200, QJsonObject{{"machines", a}, {"actions", actions_}});
    }
    bool ok = false;
    // The index must parse as an integer within [0, channel_count).
    const int index = parts[1].toInt(&ok);
    if (!ok || index < 0 || index >= ws_.channel_count())
      return json_error(404, QStringLiteral("No machine %1 (machines are numbered from 0)").arg(parts[1]));
    return machine_request(index, parts.mid(2), request);
  }
  // "journal" must be the whole path; anything below it falls through to 404.
  if (parts.value(0) == QLatin1String("journal") && parts.size() == 1) {
    if (post) return json_error(405, QStringLiteral("GET only"));
    return journal(request);
  }
  return json_error(404, QStringLiteral("No such API path: %1").arg(request.path));
}

WebReply ApiV1::machine_request(int index, const QStringList& rest, const WebRequest& request) {
  const bool post = request.method == "POST";
  static const QStringList kActions = {"send", "receive", "stop", "reset"};
  if (rest.isEmpty()) {
    if (post) return json_error(405, QStringLiteral("GET only"));
    return json_reply(200, machine_json(index));
  }
  // A GET on an action name gets 405 with an Allow header.
  if (rest.size() == 1 && kActions.contains(rest[0])) {
    if (!post) {
      WebReply r = json_error(405, QStringLiteral("%1 is an action: use POST").arg(rest[0]));
      r.headers.emplace_back("Allow", "POST");
      return r;
    }
    return action(index, rest[0], request);
  }
  // "folders" lists a folder and "files" views one file. Both take "read" or "save".
  if (rest.size() == 2 && (rest[0] == QLatin1String("folders") || rest[0] == QLatin1String("files"))) {
    if (post) return json_error(405, QStringLiteral("GET only"));
    if (rest[1] != QLatin1String("read") && rest[1] != QLatin1String("save"))
      return json_error(404, QStringLiteral("The folders are \"read\" and \"save\", not \"%1\"").arg(rest[1]));
    return folder(index, rest[1], request, rest[0] == QLatin1String("files"));
  }
  return json_error(404, QStringLiteral("No such API path: %1").arg(request.path));
}

// A blank setting gives "", which folder() turns into 404 and confined_path() refuses.
QString ApiV1::folder_of(int index, const QString& which) const {
  const MachineSettingsRecord& r = ws_.machine_settings(index);
  const QString f = which == QLatin1String("read") ? r.DefaultReadDirectory : r.DefaultSaveDirectory;
  if (f.trimmed().isEmpty()) return {};
  return resolve_in_data_folder(f, ws_.data_folder());
}

WebReply ApiV1::action(int index, const QString& what, const WebRequest& request) {
  // With actions off, every action is refused, stop and reset included.
  if (!actions_)
    return json_error(403, QStringLiteral("Actions are turned off on this PC (ApiActions=0): the dashboard is read-only"));
  Channel& c = ws_.channel(index);
  const ChannelSnapshot s = c.snapshot();
  QJsonObject accepted{{"machine", index}, {"name", c.name()}, {"action", what}};
  // Stop and reset go through even while the machine is busy. A false return from the channel
  // means it is closing.
  if (what == QLatin1String("stop") || what == QLatin1String("reset")) {
    if (!(what == QLatin1String("stop") ? c.stop() : c.reset()))
      return json_error(503, QStringLiteral("%1 is closing").arg(c.name()));
    return json_reply(202, accepted);
  }
  // Send and Receive: the buttons are disabled while a transfer runs.
  if (s.punching || s.receiving || !s.buttons_enabled)
    return json_error(409, QStringLiteral("%1 is busy: %2").arg(c.name(), s.status));
  const QString name = param(request, QStringLiteral("file")).trimmed();
  if (what == QLatin1String("send")) {
    if (name.isEmpty()) return json_error(400, QStringLiteral("Send needs a file: {\"file\": \"NAME\"}"));
    // Relative names in the read folder; an absolute one in the read or the save folder.
    QString path = confined_path(folder_of(index, QStringLiteral("read")), name);
    if (path.isEmpty() && QFileInfo(name).isAbsolute()) path = confined_path(folder_of(index, QStringLiteral("save")), name);
    if (path.isEmpty())
      return json_error(403, QStringLiteral("%1 is not in the machine's read or save folder").arg(name));
    if (!QFileInfo(path).isFile()) return json_error(404, QStringLiteral("File not found: %1").arg(path));
    if (!c.send_file(path, kOriginWeb)) return json_error(503, QStringLiteral("%1 is closing").arg(c.name()));
    accepted.insert("file", path);
    return json_reply(202, accepted);
  }
  // Receive: into a name in the save folder when one is given, else as the button does.
  if (name.isEmpty()) {
    if (!c.receive(kOriginWeb)) return json_error(503, QStringLiteral("%1 is closing").arg(c.name()));
    return json_reply(202, accepted);
  }
  QString file = name;
  const MachineSettingsRecord& r = ws_.machine_settings(index);
  // Example: "part7" with DefaultExtension ".nc" becomes "part7.nc". An extension containing '*'
  // is never appended.
  if (QFileInfo(file).suffix().isEmpty() && !r.DefaultExtension.isEmpty() && !r.DefaultExtension.contains(QLatin1Char('*')))
    file += r.DefaultExtension;
  const QString path = confined_path(folder_of(index, QStringLiteral("save")), file);
  if (path.isEmpty()) return json_error(403, QStringLiteral("%1 is not in the machine's save folder").arg(name));
  if (!c.remote_receive(path)) return json_error(503, QStringLiteral("%1 is closing").arg(c.name()));
  accepted.insert("file", path);
  return json_reply(202, accepted);
}

// An empty or missing "path" query gives the folder itself, because confined_path() cleans root +
// "/" back to the root.
WebReply ApiV1::folder(int index, const QString& which, const WebRequest& request, bool file_view) {
  const QString root = folder_of(index, which);
  if (root.isEmpty()) return json_error(404, QStringLiteral("The machine has no %1 folder").arg(which));
  const QString sub = request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
  const QString path = confined_path(root, sub);
  if (path.isEmpty()) return json_error(403, QStringLiteral("%1 is not in the machine's %2 folder").arg(sub, which));
  QString error;
  // "path" echoes the client's text, and "full_path" is the confined absolute path.
  QJsonObject o{{"machine", index}, {"folder", which}, {"root", QDir::cleanPath(root)}, {"path", sub}, {"full_path", path}};
  if (file_view) {
    QString text;
    qint64 size = 0;
    bool truncated = false;
    // Any failure to view, not only a missing file, is answered with 404.
    if (!view_file(path, kViewLimit, &text, &size, &truncated, &error)) return json_error(404, error);
    o.insert("size", size);
    o.insert("modified", iso(QFileInfo(path).lastModified().toUTC()));
    o.insert("truncated", truncated);
    o.insert("text", text);
    return json_reply(200, o);
  }
  QString mask = request.query.queryItemValue(QStringLiteral("mask"), QUrl::FullyDecoded);
  if (mask.isEmpty()) mask = QStringLiteral("*");
  std::vector<FolderEntry> entries;
  bool truncated = false;
  if (!list_folder(path, mask, kListLimit, &entries, &truncated, &error)) return json_error(404, error);
  QJsonArray a;
  for (const FolderEntry& e : entries) {
    // "size" is given for files only.
    QJsonObject x{{"name", e.name}, {"type", e.folder ? "folder" : "file"}, {"modified", iso(e.modified)}};
    if (!e.folder) x.insert("size", e.size);
    a.append(x);
  }
  o.insert("entries", a);
  o.insert("truncated", truncated);
  return json_reply(200, o);
}

// Builds a JournalFilter from the query. An unreadable since or until, or a limit that is not a
// non-negative integer, gets 400; limit 0 is accepted. When no journal path is set, or the file
// does not exist yet, the answer is 200 with an empty "rows".
WebReply ApiV1::journal(const WebRequest& request) {
  const QUrlQuery& q = request.query;
  auto value = [&](const char* name) { return q.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded); };
  JournalFilter f;
  f.machine = value("machine");
  f.kind = value("kind");
  f.file_pattern = value("file");
  f.sha256 = value("sha256").toLower();
  for (const char* bound : {"since", "until"}) {
    const QString text = value(bound);
    if (text.isEmpty()) continue;
    const QDateTime t = parse_journal_date(text);
    if (!t.isValid())
      return json_error(400, QStringLiteral("%1 needs a date such as 2026-12-01 or 2026-12-01T14:30, not \"%2\"")
                                 .arg(QString::fromLatin1(bound), text));
    (QByteArray(bound) == "since" ? f.since : f.until) = t;
  }
  f.limit = kJournalDefaultLimit;
  if (q.hasQueryItem(QStringLiteral("limit"))) {
    bool ok = false;
    f.limit = value("limit").toInt(&ok);
    if (!ok || f.limit < 0) return json_error(400, QStringLiteral("limit needs a number, not \"%1\"").arg(value("limit")));
  }
  QJsonArray rows;
  if (!journal_path_.isEmpty() && QFileInfo::exists(journal_path_)) {
    QString error;
    if (!journal_) {
      journal_ = std::make_unique<JournalStore>();
      if (!journal_->open(journal_path_, true, &error)) {
        journal_.reset();
        return json_error(503, QStringLiteral("The journal cannot be read: %1").arg(error));
      }
    }
    const std::vector<JournalRow> found = journal_->query(f, &error);
    // Any error drops the store, so the next request opens it afresh instead of reusing one that
    // failed.
    if (!error.isEmpty()) {
      journal_.reset();
      return json_error(503, QStringLiteral("The journal cannot be read: %1").arg(error));
    }
    for (const JournalRow& r : found) rows.append(journal_row_json(r));
  }
  return json_reply(200, QJsonObject{{"rows", rows}});
}

}  // namespace lathmere
