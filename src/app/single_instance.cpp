/*
 * Keeps one program running per lock and socket pair. start() tries the lock file without waiting;
 * the holder listens on a user-only local socket, and a later start connects to that socket and
 * sends its arguments and working folder as one JSON line. take_connection() answers each client
 * on this object's thread, turning a request line into a forwarded() or open_requested() signal or
 * a direct reply. send_message() is the client side for other programs and speaks the same
 * one-line protocol as forward(). The lock is taken before listen() removes and recreates the
 * socket file, so only the lock holder replaces it.
 */
#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace lathmere {

namespace {

// One request a line: {"args": [...], "cwd": "..."}; the answer is "ok\n".
constexpr qint64 kMaxRequest = 1 << 20;

}  // namespace

// Both paths come from the same folder and key, so send_message() given the same pair reaches the
// socket this object listens on.
SingleInstance::SingleInstance(QString folder, QString key, QObject* parent)
    : QObject(parent),
      lock_path_(QDir(folder).filePath(key + QStringLiteral(".lock"))),
      socket_path_(QDir(folder).filePath(key + QStringLiteral(".sock"))) {}

SingleInstance::~SingleInstance() {
  // Closing the server refuses new clients; the lock is released when lock_ is destroyed with the
  // object.
  if (server_) server_->close();
}

QString SingleInstance::runtime_folder() {
  QString f = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // Falls back to the temporary folder when Qt reports no runtime location.
  if (f.isEmpty()) f = QDir::tempPath();
  return f;
}

QString SingleInstance::key_for(const QString& data_folder) {
  // The path is cleaned first, so "a/b/" and "a/b" give the same key: "lathmere-" followed by the
  // first 12 hex digits of the SHA-1 of the cleaned path's UTF-8 bytes.
  const QByteArray h = QCryptographicHash::hash(QDir::cleanPath(data_folder).toUtf8(), QCryptographicHash::Sha1);
  return QStringLiteral("lathmere-") + QString::fromLatin1(h.toHex().left(12));
}

SingleInstance::Start SingleInstance::start(const QStringList& args, int timeout_ms) {
  lock_ = std::make_unique<QLockFile>(lock_path_);
  lock_->setStaleLockTime(0);  // only a lock whose process is gone is stale
  // A zero timeout makes tryLock return at once; failure means a live process holds the lock.
  if (lock_->tryLock(0)) {
    listen();  // without the socket the lock alone still keeps later starts out
    return Start::First;
  }
  // The lock object is dropped on failure, so a Forwarded or Alone start holds nothing.
  lock_.reset();
  return forward(args, timeout_ms);
}

bool SingleInstance::listen() {
  // A socket file left by a crashed program is in the way; the lock says it is ours now.
  QLocalServer::removeServer(socket_path_);
  server_ = std::make_unique<QLocalServer>();
  // Restricts connections to the user who owns the socket.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_path_)) {
    error_ = server_->errorString();
    return false;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::take_connection);
  return true;
}

void SingleInstance::take_connection() {
  // One newConnection signal may stand for several clients, so every pending connection is
  // drained.
  while (QLocalSocket* s = server_->nextPendingConnection()) {
    // Each socket deletes itself once it disconnects, so nothing else has to own it.
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QLocalSocket::readyRead, this, [this, s] {
      // A request may arrive in pieces: without a whole line the handler waits for the next
      // readyRead, but a client whose unfinished line exceeds kMaxRequest (1 MiB) is cut off.
      if (!s->canReadLine()) {
        if (s->bytesAvailable() > kMaxRequest) s->abort();
        return;
      }
      // Text that is not a JSON object gives an empty object, which falls through to the error
      // reply.
      const QJsonObject o = QJsonDocument::fromJson(s->readLine(kMaxRequest)).object();
      // Every branch answers through this, and it disconnects after writing, so each connection
      // ends after its first answered request.
      const auto answer = [s](const QByteArray& line) {
        s->write(line + '\n');
        s->flush();
        s->disconnectFromServer();
      };
      if (o.contains(QStringLiteral("args"))) {
        QStringList args;
        for (const QJsonValue& v : o.value(QStringLiteral("args")).toArray()) args << v.toString();
        // The "ok" is written and flushed before the signal's slots run.
        answer("ok");
        emit forwarded(args, o.value(QStringLiteral("cwd")).toString());
      } else if (o.value(QStringLiteral("open")).isString() && !o.value(QStringLiteral("open")).toString().isEmpty()) {
        // A relative FILE is taken inside "cwd"; an absolute FILE is kept as it is.
        const QString file = QDir(o.value(QStringLiteral("cwd")).toString()).absoluteFilePath(o.value(QStringLiteral("open")).toString());
        answer("ok");
        emit open_requested(QDir::cleanPath(file), o.value(QStringLiteral("machine")).toString());
      } else if (o.value(QStringLiteral("ask")).toString() == QLatin1String("current-machine")) {
        QJsonObject reply;
        reply.insert(QStringLiteral("current_machine"), current_machine_ ? current_machine_() : QString());
        answer(QJsonDocument(reply).toJson(QJsonDocument::Compact));
      } else {
        QJsonObject reply;
        reply.insert(QStringLiteral("error"), QStringLiteral("not a request this program knows"));
        answer(QJsonDocument(reply).toJson(QJsonDocument::Compact));
      }
    });
  }
}

// Each wait below has its own timeout_ms, so a slow answer can take several times timeout_ms in
// all; the request is trimmed so a caller's own line end is not doubled.
bool SingleInstance::send_message(const QString& folder, const QString& key, const QByteArray& request, QByteArray* answer,
                                  QString* error, int timeout_ms) {
  QLocalSocket s;
  s.connectToServer(QDir(folder).filePath(key + QStringLiteral(".sock")));
  if (!s.waitForConnected(timeout_ms)) {
    if (error) *error = QStringLiteral("no Lathmere runs for this data folder (%1)").arg(s.errorString());
    return false;
  }
  s.write(request.trimmed() + '\n');
  if (!s.waitForBytesWritten(timeout_ms)) {
    if (error) *error = s.errorString();
    return false;
  }
  // waitForReadyRead may return with part of a line, so it loops until a whole line is there.
  while (!s.canReadLine()) {
    if (!s.waitForReadyRead(timeout_ms)) {
      if (error) *error = QStringLiteral("the running program did not answer");
      return false;
    }
  }
  if (answer) *answer = s.readLine().trimmed();
  return true;
}

// Any failure to connect, write or read returns Alone with error_ set; an answer other than "ok"
// also gives Alone, but leaves error_ unchanged.
SingleInstance::Start SingleInstance::forward(const QStringList& args, int timeout_ms) {
  QLocalSocket s;
  s.connectToServer(socket_path_);
  if (!s.waitForConnected(timeout_ms)) {
    error_ = s.errorString();
    return Start::Alone;
  }
  QJsonObject o;
  o.insert(QStringLiteral("args"), QJsonArray::fromStringList(args));
  o.insert(QStringLiteral("cwd"), QDir::currentPath());
  s.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
  if (!s.waitForBytesWritten(timeout_ms)) {
    error_ = s.errorString();
    return Start::Alone;
  }
  while (!s.canReadLine()) {
    if (!s.waitForReadyRead(timeout_ms)) {
      error_ = QStringLiteral("the running program did not answer");
      return Start::Alone;
    }
  }
  return s.readLine().trimmed() == "ok" ? Start::Forwarded : Start::Alone;
}

}  // namespace lathmere
