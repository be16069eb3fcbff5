// The JSON API, version 1: the machines with their live state, the actions of their
// buttons, their folders and files, and the transfer journal. Paths below /api/v1/
// (openapi.json documents them; the event stream is event_stream.h):
//
//   GET  machines                         every machine (machine_json)
//   GET  machines/{i}                     one machine, by its 0-based index
//   POST machines/{i}/send                {"file": NAME}: Send of a file of the machine's folders
//   POST machines/{i}/receive             {"file": NAME} (optional): Receive, saved under NAME
//   POST machines/{i}/stop                Stop
//   POST machines/{i}/reset               Reset
//   GET  machines/{i}/folders/{read|save}?path=SUB&mask=GLOB   a folder's entries
//   GET  machines/{i}/files/{read|save}?path=SUB/NAME          a file's text
//   GET  journal?machine=&since=&until=&kind=&file=&sha256=&limit=   rows, as `lathmere journal`
//
// Actions go through the channel's command API (origin "web"), under the buttons' rules:
// Send and Receive are refused while a transfer runs (409), Stop and Reset never are; an
// accepted action answers 202 before it runs, and what it does is told by the machine's
// events. With actions turned off (ApiActions=0) every action answers 403. Names from
// a client stay inside the machine's read and save folders (api_files.h).
//
// Threading: on the workspace's thread, like RemoteAccess; nothing waits for a channel.
// The journal is read with a read-only connection of this thread.
// Errors: a reply with an HTTP status and {"error": text}; nothing is changed by a refused
// request.
#pragma once

#include "app/channel.h"
#include "remote/web_service.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace lathmere {

class JournalStore;
class Workspace;

// A machine's state word: "sending", "receiving", else the outcome of its last transfer
// ("finished", "cancelled", "failed", "port-lost") until the next one starts, else
// "ready" (port open) or "closed".
QString machine_state(const ChannelSnapshot& s, const QString& last_outcome);

// A transfer's end as the API and the event stream show it: the journal row it makes
// (`lathmere journal --json`), without the row id.
QJsonObject transfer_end_json(const TransferEnd& end);

// The colour names of the status note ("red", "blue", "green", "purple") and their RGB.
QString colour_name(NoteColour c);

class ApiV1 {
 public:
  static constexpr int kListLimit = 2000;        // folder entries
  static constexpr qint64 kViewLimit = 1 << 20;  // bytes of a file view
  static constexpr int kJournalDefaultLimit = 100;

  explicit ApiV1(Workspace& ws);
  ~ApiV1();

  void set_actions_allowed(bool on) { actions_ = on; }
  bool actions_allowed() const { return actions_; }
  void set_journal_path(const QString& path);

  // The reply to a request whose path is below /api/v1/ (the token already checked).
  WebReply answer(const WebRequest& request);

  // A machine as the API shows it (also in the event stream).
  QJsonObject machine_json(int index);
  // The state word of a machine now.
  QString state_of(int index);

 private:
  WebReply machine_request(int index, const QStringList& rest, const WebRequest& request);
  WebReply action(int index, const QString& what, const WebRequest& request);
  WebReply folder(int index, const QString& which, const WebRequest& request, bool file_view);
  WebReply journal(const WebRequest& request);
  QString folder_of(int index, const QString& which) const;

  Workspace& ws_;
  bool actions_ = true;
  QString journal_path_;
  std::unique_ptr<JournalStore> journal_;
  // The last transfer's end of each machine since the program started (its outcome and
  // record), cleared when the next transfer starts.
  std::map<int, QJsonObject> last_;
  QObject context_;
};

// A JSON reply: {"error": text} with `status`.
WebReply json_error(int status, const QString& text);
WebReply json_reply(int status, const QJsonObject& body);

}  // namespace lathmere
