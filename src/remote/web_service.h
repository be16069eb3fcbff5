// What the embedded server serves beside the mobile app's protocol: the JSON API and the
// dashboard. The server asks the service first whether a request is its own (by path);
// the app's requests never reach it.
//
// Threading: called on the server's thread (the workspace's), one request at a time.
// Ownership: the service must outlive the server's use of it (WebServer::set_service).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <optional>

class QTcpSocket;

namespace lathmere {

// One request as the service sees it (the server's limits already checked).
struct WebRequest {
  QByteArray method;         // GET, HEAD or POST (POST only under /api/v1/)
  QString path;              // the URL's path, percent-decoded
  QUrlQuery query;           // decoded values
  QByteArray body;           // at most WebServer::kMaxBodyBytes
  QByteArray authorization;  // the Authorization header, as sent
  QByteArray accept;         // the Accept header
  QByteArray host;           // the Host header
  bool tls = false;          // came over the HTTPS binding
};

struct WebReply {
  int status = 200;
  QByteArray content_type = "application/json";
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;  // beyond Content-Type and Content-Length
};

class WebService {
 public:
  virtual ~WebService() = default;
  // Whether the request is the service's (the rest goes to the app's protocol).
  virtual bool takes(const WebRequest& request) const = 0;
  // The reply; or none when the service has taken `socket` over for a stream (it then
  // writes the whole response itself and the server marks the connection a stream).
  virtual std::optional<WebReply> answer(const WebRequest& request, QTcpSocket* socket) = 0;
};

// The reason phrase of an HTTP status ("OK", "Not Found", ...).
QByteArray http_reason(int status);

}  // namespace lathmere
