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
// Threading: a SingleInstance lives on the thread that made it (the GUI's); forwarded()
// is emitted there while its event loop runs. Errors are not raised: start() says what
// happened and error() why forwarding did not work.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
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

  // The user's runtime folder ($XDG_RUNTIME_DIR, else the temporary folder).
  static QString runtime_folder();
  // The key of a data folder: one program per data folder and user.
  static QString key_for(const QString& data_folder);

 signals:
  // A later start's command line (arguments without the program name) and the folder it
  // was started in (relative file names are taken there).
  void forwarded(const QStringList& args, const QString& working_folder);

 private:
  bool listen();
  void take_connection();
  Start forward(const QStringList& args, int timeout_ms);

  QString lock_path_;
  QString socket_path_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
  QString error_;
};

}  // namespace lathmere
