// The service beside the mobile app's protocol (web_service.h): the JSON API under
// /api/v1/ (api_v1.h), its event stream (event_stream.h), its OpenAPI document, and the
// dashboard page.
//
// Access: every /api/v1/ request needs "Authorization: Bearer <token>" (api_token.h); a
// wrong or missing token is answered 401 before anything is read or changed. The
// dashboard's files (/, /dashboard/...) hold no data and need no token; the page asks for
// it once and keeps it in the browser. `/` is the dashboard for a browser (a request
// without a query that accepts text/html); the app's requests to `/` carry a query or no
// HTML Accept header and stay the app's.
// With an HTTPS binding listening, the API and the page are served over it only: plain
// HTTP gets 403 (API) or a redirect (page), so the token never crosses the network in clear;
// with a certificate configured that could not be used, the API answers 503.
//
// Threading: on the workspace's thread, as RemoteAccess.
#pragma once

#include "remote/api_v1.h"
#include "remote/event_stream.h"
#include "remote/web_service.h"

namespace lathmere {

class Workspace;

class WebApi final : public WebService {
 public:
  explicit WebApi(Workspace& ws);
  ~WebApi() override;

  // The token file requests' tokens are compared with (api_token.h). It is read again
  // whenever it changes, so `lathmere token --new` takes effect at once; while it cannot
  // be read the API answers 503.
  void set_token_file(const QString& path);
  void set_actions_allowed(bool on) { api_.set_actions_allowed(on); }
  void set_journal_path(const QString& path) { api_.set_journal_path(path); }
  // Whether a certificate is configured, and the HTTPS port while that binding listens
  // (0: it does not). Configured but not listening, the API refuses plain HTTP too (503):
  // the token stays off the network until HTTPS works.
  void set_tls(bool configured, quint16 port) {
    tls_configured_ = configured;
    tls_port_ = port;
  }

  bool takes(const WebRequest& request) const override;
  std::optional<WebReply> answer(const WebRequest& request, QTcpSocket* socket) override;

  EventStreams& streams() { return streams_; }

 private:
  WebReply dashboard_file(const WebRequest& request) const;
  const QByteArray& token();

  ApiV1 api_;
  EventStreams streams_;
  QString token_path_;
  QByteArray token_stamp_;  // the file's inode, time and size when last read
  QByteArray token_;
  bool tls_configured_ = false;
  quint16 tls_port_ = 0;
};

}  // namespace lathmere
