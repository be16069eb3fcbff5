// One running program per data folder, unless MultiInstance is set: a lock file and a
// local socket in the user's runtime folder. The first start holds the lock and listens;
// a second start finds the lock taken, hands its command line to the first over the
// socket (the first restores and raises its window and opens what it was given) and ends.
//
// A lock left by a program that crashed is stale (its process is gone): the next start
// takes it over. A first instance that holds the lock but does not answer within the
// time given (hung, or still starting) does not stop a new start: start() then returns
// Alone and the new program runs anyway.
//
// Desktop messages: besides a later start's command line, other programs of the user may
// ask the running program, on the same socket, to open a file (optionally on a named
// machine) and for the current machine's name. One request a line, a JSON object (UTF-8),
// one answer a line:
//   {"args": [ARG, ...], "cwd": DIR}                  a later start   -> ok
//   {"open": FILE, "machine": NAME, "cwd": DIR}       open a file     -> ok
//     (a relative FILE is taken in DIR; "machine" may be left out)
//   {"ask": "current-machine"}                        the current machine's name
//                                                     -> {"current_machine": NAME}
// Anything else is answered with {"error": TEXT}. The socket is the user's own (mode
// 0700 folder, user-only socket): only the user's programs reach it.
//
// Threading: a SingleInstance lives on the thread that made it (the GUI's); forwarded()
// is emitted there while its event loop runs. Errors are not raised: start() says what
// happened and error() why forwarding did not work.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;

namespace lathmere {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  // The lock file and socket are `folder`/`key`.lock and `folder`/`key`.sock.
  SingleInstance(QString folder, QString key, QObject* parent = nullptr);
  ~SingleInstance() override;

  enum class Start {
    First,      // this is the running program: it holds the lock and listens
    Forwarded,  // another program runs and took `args`: end this one
    Alone       // another program holds the lock but did not answer: run anyway
  };
  // Becomes the first instance, or forwards `args` and the working folder to it, waiting
  // at most `timeout_ms` for its answer. Call once.
  Start start(const QStringList& args, int timeout_ms = 3000);
  QString error() const { return error_; }

  // The current machine's name for the "current-machine" request (called on this
  // object's thread); without it the answer is an empty name.
  void set_current_machine_name(std::function<QString()> name) { current_machine_ = std::move(name); }

  // A desktop message to the program running on `folder`/`key` (see above): `request`
  // sent, the answer's line returned in *answer (without its line end). False (and
  // *error) when no program answers within `timeout_ms`.
  static bool send_message(const QString& folder, const QString& key, const QByteArray& request, QByteArray* answer,
                           QString* error, int timeout_ms = 3000);

  // The user's runtime folder ($XDG_RUNTIME_DIR, else the temporary folder).
  static QString runtime_folder();
  // The key of a data folder: one program per data folder and user.
  static QString key_for(const QString& data_folder);

 signals:
  // A later start's command line (arguments without the program name) and the folder it
  // was started in (relative file names are taken there).
  void forwarded(const QStringList& args, const QString& working_folder);
  // Another program asks to open `file` (a full path), on the machine named `machine`
  // when not empty.
  void open_requested(const QString& file, const QString& machine);

 private:
  bool listen();
  void take_connection();
  Start forward(const QStringList& args, int timeout_ms);

  QString lock_path_;
  QString socket_path_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
  QString error_;
  std::function<QString()> current_machine_;
};

}  // namespace lathmere
