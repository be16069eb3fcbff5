// The mobile app's protocol: one GET request with query parameters in, one plain-text
// reply out (lines "key=value" ending in CR LF, two small HTML fragments). The reply bytes
// are fixed by the app.
//
// RemoteHandler keeps the remote state all clients share (the machine, folder, file and
// mask the last request named, and the action waiting to be carried out) and reads and
// drives the program through RemoteProgram: the machines' status and settings, the
// machine selection, and the actions (reset, receive, send) started after the reply.
//
// Threading: a RemoteHandler and its RemoteProgram are used on one thread (the thread of
// the workspace: the GUI's or the headless main), one request at a time; the server hands
// requests over to it there, so the shared remote state needs no lock and no request sees
// another half done. Nothing here waits for a channel: the program's side reads snapshots
// and queues commands.
// Errors: a request never fails; what cannot be done is said in the reply, as the app
// expects ("File not found", the busy reply, an empty body).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace lathmere {

enum class RemoteCommand { None, Reset, Receive, Send };

// What the protocol reads of one machine.
struct RemoteMachineView {
  QString status;            // the status line as shown
  bool punching = false;     // a send runs
  bool auto_serve = false;
  int file_type = 0;         // 1 binary
  QString nc_filename;       // the file the editor shows
  QString default_extension;
  QString default_read_dir;
  QString default_save_dir;
  bool filter_files = false;
};

// The program as the protocol sees it (implemented over the workspace).
class RemoteProgram {
 public:
  virtual ~RemoteProgram() = default;
  virtual QStringList machine_names() const = 0;
  // The machine selected in the machine list (-1 when none).
  virtual int selected_machine() const = 0;
  virtual bool multi_machine() const = 0;
  virtual RemoteMachineView machine(int index) const = 0;
  // The folder the file browser shows ("" when none).
  virtual QString browser_folder() const = 0;
  // Shows that machine's page (the selection changes; the rest follows later).
  virtual void select_machine(int index) = 0;
  // A status note on a machine.
  virtual void note(int index, const QString& text) = 0;
  // Opens the machine's port when closed, else writes its ready note.
  virtual void comm_ready(int index) = 0;
  // Switches the file browser to the drives view.
  virtual void show_drives() = 0;
  // Carries out `command` on the machine a few milliseconds after the reply has gone out
  // (`file`: the resolved file name for receive and send).
  virtual void schedule_action(int index, RemoteCommand command, const QString& file) = 0;
};

// The query parameters as the server decoded them once, in request order.
using RemoteQuery = QList<QPair<QString, QString>>;

class RemoteHandler {
 public:
  explicit RemoteHandler(RemoteProgram& program) : program_(program) {}

  // The reply body of one request.
  QByteArray handle(const RemoteQuery& query);

  // The shared state, as the last request left it (for tests and the action step).
  const QString& machine_name() const { return machine_name_; }
  int machine_index() const { return machine_index_; }
  const QString& folder() const { return folder_; }
  const QString& filename() const { return filename_; }
  const QString& mask() const { return mask_; }

 private:
  int current() const;
  RemoteMachineView current_machine() const { return program_.machine(current()); }
  void set_mask(const QString& value);
  QString default_mask(const RemoteMachineView& m) const;
  void set_folder(QString folder);
  void home_folder();
  QString resolve_file_name(const QString& name) const;

  QByteArray status_block(const QString& status_text) const;
  QByteArray folder_block() const;
  QByteArray file_block() const;
  QByteArray machine_block() const;
  QByteArray short_status() const;
  QByteArray busy_reply() const;
  QByteArray file_view(const QString& name) const;
  QByteArray folders_reply(const QString& status_text) const;
  void folders_fallback(const QString& candidate);

  RemoteProgram& program_;
  QString machine_name_;
  int machine_index_ = -1;
  QString folder_ = QStringLiteral("\\");
  QString filename_;
  QString mask_ = QStringLiteral("*");
};

// "M/D/YYYY;H:MMAM": a file's time in the file block (12-hour clock, no leading zeros but
// the minute's).
QString remote_file_time(const QDateTime& local_time);

// The most entries a folder or file block lists, and the most bytes a file view shows.
inline constexpr int kRemoteListLimit = 151;
inline constexpr qint64 kRemoteViewLimit = 50000;

}  // namespace lathmere
