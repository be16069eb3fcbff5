// The embedded HTTP(S) server of the mobile app: plain HTTP on `IPPort` and, when a
// certificate is configured, HTTPS (TLS 1.2 or later) on `TLSPort`, both on the address
// chosen in `IPAddress`. Every GET request goes to a RemoteHandler; the reply is plain
// text, UTF-8.
//
// Limits for a shop network (a request outside them gets its error status and the
// connection is closed; nothing reaches the handler):
//   - a request's line and headers: at most kMaxHeaderBytes and kMaxHeaderLines (431),
//     the request line "METHOD TARGET HTTP/1.x" (400), GET or HEAD only (405), a body of
//     at most kMaxBodyBytes (413), no chunked body (400);
//   - a request's headers must be complete within kHeaderDeadlineMs of its first byte,
//     and a connection with nothing to do is closed after kIdleTimeoutMs;
//   - at most kMaxConnections at once (more are closed at once); event streams, which
//     stay open, are counted apart by the service that holds them (web_service.h).
// Paths of a WebService (the JSON API under /api/v1/, which also takes POST, and the
// dashboard) are answered by it; every other request is the app's.
//
// Threading: lives on the thread of the workspace (the GUI's or the headless main) and
// hands each request to the handler there, one at a time. It never waits for a channel.
// Errors: start() returns the messages of what could not be started (a port that cannot
// be bound, a certificate that cannot be read); the rest goes on without it.
#pragma once

#include <QAbstractHttpServer>
#include <QString>
#include <QStringList>

#include <memory>

class QTcpServer;

namespace lathmere {

class IniDocument;
class RemoteHandler;
class WebService;

// The [Lathmere] keys of the server.
struct WebServerSettings {
  bool Remote = false;        // "Use Remote Mobile App"
  QString IPAddress;          // the address to listen on; empty: no server
  quint16 IPPort = 8082;      // plain HTTP
  quint16 TLSPort = 443;      // HTTPS, when the certificate and key can be read
  QString TLSCertFile;        // PEM; default "996" in the data folder
  QString TLSKeyFile;         // PEM; default "995" in the data folder
  bool ApiActions = true;     // the JSON API and the dashboard may send, receive, stop, reset
};

// Reads the keys; relative certificate and key names are taken in `data_folder`.
WebServerSettings read_web_server_settings(const IniDocument& ini, const QString& data_folder);

// The addresses the server may listen on, for the address list of the settings: for each
// network interface in the system's order whose hardware address is not all zeros (the
// loopback's is) and whose first address is not 0.0.0.0, each of its IP addresses. An
// interface list the system cannot give is an empty list.
QStringList list_adapter_addresses();

class WebServer final : public QAbstractHttpServer {
 public:
  static constexpr int kMaxHeaderBytes = 8192;
  static constexpr int kMaxHeaderLines = 64;
  static constexpr int kMaxBodyBytes = 4096;
  static constexpr int kHeaderDeadlineMs = 10000;
  static constexpr int kIdleTimeoutMs = 60000;
  static constexpr int kMaxConnections = 64;

  // `handler` must outlive the server.
  explicit WebServer(RemoteHandler& handler, QObject* parent = nullptr);
  ~WebServer() override;

  // The service asked first for every request (null: none); it must outlive the server.
  void set_service(WebService* service) { service_ = service; }
  // Marks a connection the service took for a stream: it no longer counts against
  // kMaxConnections, and its idle limit is kept by what the stream writes.
  static void mark_stream(QTcpSocket* socket);

  // Listens as `settings` say. Returns the messages of the bindings that failed, each
  // "DNC Remote" CR LF, the system's reason, CR LF and what to do. With IPAddress empty
  // nothing is started and nothing is said.
  QStringList start(const WebServerSettings& settings);
  // Stops listening and closes every connection.
  void stop();
  // Whether a binding listens.
  bool active() const;
  // The ports listened on (plain first), for tests that ask for port 0.
  quint16 http_port() const;
  quint16 https_port() const;

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  RemoteHandler& handler_;
  WebService* service_ = nullptr;
  std::unique_ptr<QTcpServer> http_;
  std::unique_ptr<QTcpServer> https_;
};

}  // namespace lathmere
