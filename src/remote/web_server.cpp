/*
 * Runs the plain and TLS listeners and turns each parsed request into either a WebService reply or
 * a RemoteHandler call. Each accepted socket gets a RequestGuard before the HTTP server reads it;
 * the guard peeks at the raw bytes, enforces the header, method and body limits and the timers,
 * and on a breach answers and closes. Socket properties are the shared state: the guard marks its
 * socket guarded, mark_stream() marks a stream, and the accept overrides count guarded,
 * non-stream, connected sockets against kMaxConnections. handleRequest() offers each request to
 * the service first and hands the rest to the handler as decoded query pairs.
 */
#include "remote/web_server.h"

#include "remote/remote_protocol.h"
#include "remote/web_service.h"
#include "settings/ini_file.h"
#include "settings/language.h"
#include "settings/machine_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkInterface>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <unistd.h>

namespace lathmere {

namespace {

// Dynamic property names set on sockets; guarded_connections() reads both to decide which sockets
// count.
const char* const kGuardProperty = "lathmere_guarded";
const char* const kStreamProperty = "lathmere_stream";

// Watches one connection's incoming bytes before the HTTP parser sees them: each request's
// line and headers are checked against the server's limits, and a request outside them
// is answered with its error status and the connection closed (its bytes are taken away
// so the parser never sees them). Also closes a connection that is idle too long or whose
// headers do not arrive in time. A child of its socket.
class RequestGuard final : public QObject {
 public:
  // Parented to the socket, so the guard and its timers are destroyed with it.
  explicit RequestGuard(QTcpSocket* socket) : QObject(socket), socket_(socket) {
    socket->setProperty(kGuardProperty, true);
    idle_.setSingleShot(true);
    idle_.setInterval(WebServer::kIdleTimeoutMs);
    deadline_.setSingleShot(true);
    deadline_.setInterval(WebServer::kHeaderDeadlineMs);
    // The idle timer aborts the socket outright with no reply, whereas the header deadline answers
    // 408.
    connect(&idle_, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connect(&deadline_, &QTimer::timeout, this, [this] { reject(408, "Request Timeout"); });
    connect(socket, &QIODevice::readyRead, this, &RequestGuard::on_ready_read);
    // Writing also restarts the idle timer, so a long reply or stream output keeps the connection
    // open.
    connect(socket, &QIODevice::bytesWritten, this, [this] { idle_.start(); });
    idle_.start();
  }

 private:
  void on_ready_read() {
    idle_.start();
    // After a rejection every later byte is thrown away, so nothing more reaches the parser.
    if (rejected_) {
      socket_->readAll();
      return;
    }
    // peek() leaves the bytes in the socket for the HTTP server to read afterwards.
    const QByteArray data = socket_->peek(socket_->bytesAvailable());
    for (qsizetype i = 0; i < data.size() && !rejected_;) {
      // Bytes of a declared body are skipped rather than scanned as header: with Content-Length
      // 10, the next 10 bytes pass and the byte after them starts a new request.
      if (body_left_ > 0) {
        const qsizetype n = std::min<qsizetype>(body_left_, data.size() - i);
        body_left_ -= n;
        i += n;
        continue;
      }
      if (header_.isEmpty()) deadline_.start();
      header_ += data[i++];
      if (header_.size() > WebServer::kMaxHeaderBytes) {
        reject(431, "Request Header Fields Too Large");
        return;
      }
      if (header_.endsWith("\r\n\r\n") || header_.endsWith("\n\n")) {
        // Blank lines before a request line are allowed (and skipped).
        if (header_.trimmed().isEmpty()) {
          header_.clear();
          deadline_.stop();
          continue;
        }
        check_header();
        header_.clear();
        deadline_.stop();
      }
    }
  }

  void check_header() {
    QList<QByteArray> lines = header_.trimmed().split('\n');
    for (QByteArray& l : lines)
      if (l.endsWith('\r')) l.chop(1);
    // Exactly three space-separated parts, e.g. "GET /api/v1/state HTTP/1.1"; an absolute-URL
    // target, a double space or any other version fails.
    const QList<QByteArray> request_line = lines.value(0).split(' ');
    if (request_line.size() != 3 || request_line[0].isEmpty() || !request_line[1].startsWith('/') ||
        (request_line[2] != "HTTP/1.1" && request_line[2] != "HTTP/1.0")) {
      reject(400, "Bad Request");
      return;
    }
    if (lines.size() - 1 > WebServer::kMaxHeaderLines) {
      reject(431, "Request Header Fields Too Large");
      return;
    }
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      // A line with no colon, or one that starts with it (an empty name), is malformed.
      if (colon <= 0) {
        reject(400, "Bad Request");
        return;
      }
      const QByteArray name = lines[i].left(colon).trimmed().toLower();
      const QByteArray value = lines[i].mid(colon + 1).trimmed();
      // Any Transfer-Encoding is refused, so a body's length can only come from Content-Length.
      if (name == "transfer-encoding") {
        reject(400, "Bad Request");
        return;
      }
      if (name == "content-length") {
        bool ok = false;
        // If Content-Length repeats, each value is checked and the last one decides the length.
        length = value.toLongLong(&ok);
        if (!ok || length < 0) {
          reject(400, "Bad Request");
          return;
        }
      }
    }
    // The JSON API takes POST for its actions; everything else is GET only.
    if (request_line[0] != "GET" && !(request_line[0] == "POST" && request_line[1].startsWith("/api/v1/"))) {
      reject(405, "Method Not Allowed");
      return;
    }
    if (length > WebServer::kMaxBodyBytes) {
      reject(413, "Content Too Large");
      return;
    }
    // Set only after every check has passed, so on_ready_read() skips exactly this many bytes
    // before looking for the next header.
    body_left_ = length;
  }

  // Drains what has arrived, writes a complete response with its own Content-Length and
  // Connection: close, then disconnects once the write is flushed; rejected_ stops later data from
  // being scanned.
  void reject(int status, const char* reason) {
    rejected_ = true;
    deadline_.stop();
    socket_->readAll();
    const QByteArray text = QByteArray(reason) + "\r\n";
    socket_->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                   "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                   QByteArray::number(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
    socket_->disconnectFromHost();
  }

  QTcpSocket* socket_;
  QTimer idle_;
  QTimer deadline_;
  QByteArray header_;
  qint64 body_left_ = 0;
  bool rejected_ = false;
};

// Counts this server's sockets that carry a guard, are not streams and are still connected;
// findChildren searches recursively, so sockets parented further below the server count too.
int guarded_connections(const QObject& server) {
  int n = 0;
  for (const QTcpSocket* s : server.findChildren<QTcpSocket*>())
    if (s->property(kGuardProperty).toBool() && !s->property(kStreamProperty).toBool() &&
        s->state() != QAbstractSocket::UnconnectedState)
      ++n;
  return n;
}

// Plain HTTP: each connection guarded before the HTTP server reads from it.
class GuardedTcpServer final : public QTcpServer {
 protected:
  // When the limit is reached, the descriptor is closed with no reply before any socket object
  // exists.
  void incomingConnection(qintptr handle) override {
    if (guarded_connections(*this) >= WebServer::kMaxConnections) {
      ::close(int(handle));
      return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
      delete socket;
      return;
    }
    // The guard is attached before addPendingConnection(), so it is in place before the HTTP
    // server reads from the socket.
    new RequestGuard(socket);
    addPendingConnection(socket);
  }
};

// HTTPS: the TLS server makes the socket and shakes hands; the guard is on it before the
// HTTP server gets it (after the handshake).
class GuardedSslServer final : public QSslServer {
 protected:
  void incomingConnection(qintptr handle) override {
    if (guarded_connections(*this) >= WebServer::kMaxConnections) {
      ::close(int(handle));
      return;
    }
    // The base class makes the TLS socket, and the loop then guards every child socket not yet
    // marked, which includes the new one; the property keeps older sockets from getting a second
    // guard.
    QSslServer::incomingConnection(handle);
    for (QSslSocket* s : findChildren<QSslSocket*>())
      if (!s->property(kGuardProperty).toBool()) new RequestGuard(s);
  }
};

// E.g. reason "x" with advice "y" gives "DNC Remote\r\nx\r\ny"; empty advice adds no second line.
QString remote_message(const QString& reason, const QString& advice) {
  QString m = QStringLiteral("DNC Remote\r\n") + reason;
  if (!advice.isEmpty()) m += QStringLiteral("\r\n") + advice;
  return m;
}

// Empty and absolute names are kept; a relative name is joined by plain concatenation, so folder
// must end with its separator: "/data/" and "cert.pem" give "/data/cert.pem".
QString in_folder(const QString& name, const QString& folder) {
  if (name.isEmpty() || QFileInfo(name).isAbsolute()) return name;
  return folder + name;
}

}  // namespace

WebServerSettings read_web_server_settings(const IniDocument& ini, const QString& data_folder) {
  WebServerSettings s;
  const QString section = QString::fromLatin1(kAppSection);
  s.Remote = ini.readBool(section, QStringLiteral("Remote"), false);
  s.IPAddress = ini.readString(section, QStringLiteral("IPAddress"), QString()).trimmed();
  // Held as an unsigned 16-bit value, as the setting always was.
  s.IPPort = quint16(ini.readInt(section, QStringLiteral("IPPort"), 8082));
  s.TLSPort = quint16(ini.readInt(section, QStringLiteral("TLSPort"), 443));
  s.TLSCertFile = in_folder(ini.readString(section, QStringLiteral("TLSCertFile"), QStringLiteral("996")), data_folder);
  s.TLSKeyFile = in_folder(ini.readString(section, QStringLiteral("TLSKeyFile"), QStringLiteral("995")), data_folder);
  s.ApiActions = ini.readBool(section, QStringLiteral("ApiActions"), true);
  return s;
}

QStringList list_adapter_addresses() {
  QStringList out;
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const QString hw = nic.hardwareAddress();
    if (hw.isEmpty() || hw == QLatin1String("00:00:00:00:00:00")) continue;
    const QList<QNetworkAddressEntry> entries = nic.addressEntries();
    if (entries.isEmpty() || entries.first().ip().toString().contains(QLatin1String("0.0.0.0"))) continue;
    for (const QNetworkAddressEntry& e : entries) out << e.ip().toString();
  }
  return out;
}

WebServer::WebServer(RemoteHandler& handler, QObject* parent) : QAbstractHttpServer(parent), handler_(handler) {}

WebServer::~WebServer() = default;

QStringList WebServer::start(const WebServerSettings& settings) {
  // Stopping first makes a second start() replace the bindings rather than add to them.
  stop();
  QStringList messages;
  if (settings.IPAddress.isEmpty()) return messages;
  const QHostAddress address(settings.IPAddress);
  // A string that does not parse as an address gives one message and starts nothing, not even
  // HTTPS.
  if (address.isNull()) {
    messages << remote_message(QStringLiteral("\"%1\" is not an IP address").arg(settings.IPAddress),
                               lang(T_BAD_IP_ADDRESS_OR_ALREADY_IN_USE));
    return messages;
  }

  auto plain = std::make_unique<GuardedTcpServer>();
  // A failed plain binding is reported but does not stop the HTTPS attempt below.
  if (plain->listen(address, settings.IPPort)) {
    bind(plain.get());
    http_ = std::move(plain);
  } else {
    messages << remote_message(QStringLiteral("%1:%2: %3").arg(settings.IPAddress).arg(settings.IPPort).arg(plain->errorString()),
                               lang(T_BAD_IP_ADDRESS_OR_ALREADY_IN_USE));
  }

  // HTTPS when a certificate is configured: both files present.
  if (QFileInfo::exists(settings.TLSCertFile) || QFileInfo::exists(settings.TLSKeyFile)) {
    // Either file existing is enough to try, so a missing partner ends in the cannot-read message
    // rather than silence.
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(settings.TLSCertFile, QSsl::Pem);
    QFile key_file(settings.TLSKeyFile);
    QSslKey key;
    if (key_file.open(QIODevice::ReadOnly)) {
      const QByteArray pem = key_file.readAll();
      // The key is tried as RSA, then as EC; any other key stays null and is reported below.
      key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
      if (key.isNull()) key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    }
    if (!QSslSocket::supportsSsl()) {
      messages << remote_message(QStringLiteral("TLS is not available: %1").arg(QSslSocket::sslLibraryVersionString()),
                                 QStringLiteral("Need OpenSSL (libssl3) for HTTPS"));
    } else if (certs.isEmpty() || key.isNull()) {
      messages << remote_message(
          QStringLiteral("Cannot read the certificate %1 or the key %2").arg(settings.TLSCertFile, settings.TLSKeyFile),
          QStringLiteral("Need a PEM certificate (TLSCertFile) and its private key (TLSKeyFile)"));
    } else {
      QSslConfiguration config = QSslConfiguration::defaultConfiguration();
      config.setLocalCertificate(certs.first());
      config.setPrivateKey(key);
      config.setProtocol(QSsl::TlsV1_2OrLater);
      config.setPeerVerifyMode(QSslSocket::VerifyNone);
      auto tls = std::make_unique<GuardedSslServer>();
      tls->setSslConfiguration(config);
      if (tls->listen(address, settings.TLSPort)) {
        // bind() hands the listener to QAbstractHttpServer, which from then on takes its pending
        // connections.
        bind(tls.get());
        https_ = std::move(tls);
      } else {
        messages << remote_message(
            QStringLiteral("%1:%2: %3").arg(settings.IPAddress).arg(settings.TLSPort).arg(tls->errorString()),
            lang(T_BAD_IP_ADDRESS_OR_ALREADY_IN_USE));
      }
    }
  }
  return messages;
}

void WebServer::stop() {
  // Closes each listener, aborts its remaining sockets (streams included) and destroys it; a
  // binding that does not exist is skipped.
  for (std::unique_ptr<QTcpServer>* s : {&http_, &https_}) {
    if (!*s) continue;
    (*s)->close();
    for (QTcpSocket* socket : (*s)->findChildren<QTcpSocket*>()) socket->abort();
    s->reset();
  }
}

bool WebServer::active() const { return (http_ && http_->isListening()) || (https_ && https_->isListening()); }

quint16 WebServer::http_port() const { return http_ ? http_->serverPort() : 0; }

quint16 WebServer::https_port() const { return https_ ? https_->serverPort() : 0; }

void WebServer::mark_stream(QTcpSocket* socket) { socket->setProperty(kStreamProperty, true); }

bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (service_) {
    WebRequest r;
    switch (request.method()) {
      case QHttpServerRequest::Method::Get: r.method = "GET"; break;
      case QHttpServerRequest::Method::Head: r.method = "HEAD"; break;
      case QHttpServerRequest::Method::Post: r.method = "POST"; break;
      default: r.method = "OTHER"; break;
    }
    r.path = request.url().path();
    r.query = QUrlQuery(request.url());
    r.body = request.body();
    // Header names are compared case-insensitively; if a header repeats, the last value wins.
    for (const auto& [name, value] : request.headers()) {
      const QByteArray n = name.toLower();
      if (n == "authorization") r.authorization = value;
      else if (n == "accept") r.accept = value;
      else if (n == "host") r.host = value;
    }
    // Only a socket from the HTTPS binding is a QSslSocket, and that is how a request is marked as
    // TLS.
    r.tls = qobject_cast<QSslSocket*>(socket) != nullptr;
    if (service_->takes(r)) {
      const std::optional<WebReply> reply = service_->answer(r, socket);
      // No reply means the service took the socket for a stream; marking it removes the socket
      // from the connection count.
      if (!reply) {
        mark_stream(socket);
        return true;
      }
      // The response is written by hand, e.g. "HTTP/1.1 404 Not Found", followed by the reply's
      // extra headers in their given order.
      QByteArray out = "HTTP/1.1 " + QByteArray::number(reply->status) + ' ' + http_reason(reply->status) + "\r\n";
      out += "Content-Type: " + reply->content_type + "\r\nContent-Length: " + QByteArray::number(reply->body.size()) +
             "\r\n";
      for (const auto& [name, value] : reply->headers) out += name + ": " + value + "\r\n";
      out += "\r\n";
      // For HEAD, Content-Length still gives the body's size, but the body itself is left out.
      if (r.method != "HEAD") out += reply->body;
      socket->write(out);
      return true;
    }
  }
  // The app's protocol is read from the query only, so a POST the service did not take gets 405.
  if (request.method() == QHttpServerRequest::Method::Post) {
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::MethodNotAllowed);
    return true;
  }
  // Query values are form-encoded: "+" is a blank, as the app's HTTP library writes it.
  QString encoded = request.url().query(QUrl::FullyEncoded);
  // E.g. "name=a+b" decodes to "a b", while a plus sent as %2B stays "+".
  encoded.replace(QLatin1Char('+'), QLatin1String("%20"));
  RemoteQuery query;
  for (const auto& [key, value] : QUrlQuery(encoded).queryItems(QUrl::FullyDecoded)) query.append({key, value});
  // The handler gets the pairs in request order, duplicates included, and its bytes are sent back
  // as the plain-text body.
  const QByteArray body = handler_.handle(query);
  makeResponder(request, socket).write(body, QByteArrayLiteral("text/plain; charset=utf-8"));
  return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

// Statuses not listed get the generic phrase "Status", so the status line keeps its three parts.
QByteArray http_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 421: return "Misdirected Request";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace lathmere
