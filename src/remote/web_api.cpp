/*
 * Serves the JSON API, its event stream, its OpenAPI document and the dashboard's compiled-in
 * files for the embedded server. takes() claims a request by its path, and answer() then checks in
 * a fixed order: the HTTPS redirect or refusal first, then dashboard files with no token, then the
 * token, then the event stream, the OpenAPI document and finally ApiV1. The token is cached with a
 * stamp of its file, so the file is read again only when it changes.
 */
#include "remote/web_api.h"

#include "app/workspace.h"
#include "remote/api_token.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// The dashboard's files, compiled in (dashboard/dashboard.qrc).
static void init_dashboard_resources() { Q_INIT_RESOURCE(dashboard); }

namespace lathmere {

namespace {

// Sent with each dashboard file but not with API replies or the 404: no caching, no framing, and
// scripts, styles and connections from the same origin only, with data: images allowed.
const QList<QPair<QByteArray, QByteArray>> kPageHeaders = {
    {"Cache-Control", "no-cache"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; "
     "frame-ancestors 'none'"},
};

bool is_page(const QString& path) {
  return path == QLatin1String("/dashboard") || path.startsWith(QLatin1String("/dashboard/"));
}

}  // namespace

// api_ is declared before streams_, so it is already built when streams_ is given the lambda that
// asks it for a state.
WebApi::WebApi(Workspace& ws) : api_(ws), streams_(ws.events(), [this](int m) { return api_.state_of(m); }) {
  init_dashboard_resources();
}

WebApi::~WebApi() = default;

void WebApi::set_token_file(const QString& path) {
  token_path_ = path;
  token_stamp_.clear();
  token_.clear();
}

const QByteArray& WebApi::token() {
  // A new token is written beside the file and renamed over it: a new inode.
  struct stat st {};
  // A path that cannot be stat'ed empties the token, and an empty token makes answer() refuse
  // every API request with 503.
  if (::stat(QFile::encodeName(token_path_).constData(), &st) != 0) {
    token_.clear();
    token_stamp_.clear();
    return token_;
  }
  // Inode, modification seconds and nanoseconds, and size, e.g. "12:34:5:44"; a change in any one
  // of them makes the next call read the file again.
  const QByteArray stamp = QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) +
                           ':' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qlonglong(st.st_size));
  if (stamp != token_stamp_) {
    QFile f(token_path_);
    token_ = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    token_stamp_ = stamp;
  }
  return token_;
}

// "/" is claimed only for a browser: no query and an Accept header containing text/html, so
// "/?x=1" or a request without HTML in Accept stays with the app.
bool WebApi::takes(const WebRequest& r) const {
  if (r.path == QLatin1String("/api/v1") || r.path.startsWith(QLatin1String("/api/v1/"))) return true;
  if (is_page(r.path)) return true;
  return r.path == QLatin1String("/") && r.query.isEmpty() && r.accept.contains("text/html");
}

std::optional<WebReply> WebApi::answer(const WebRequest& r, QTcpSocket* socket) {
  const bool api = r.path.startsWith(QLatin1String("/api/v1"));
  if (tls_port_ != 0 && !r.tls) {
    QByteArray host = r.host;
    const qsizetype colon = host.lastIndexOf(':');
    // Only a port after the last colon is cut: "[::1]:8082" becomes "[::1]", while a bare "[::1]"
    // ends in ']' and is kept whole.
    if (colon > 0 && !host.endsWith(']')) host.truncate(colon);
    if (host.isEmpty()) host = "localhost";
    const QByteArray https = "https://" + host + ':' + QByteArray::number(tls_port_);
    if (api) return json_error(403, QStringLiteral("Use HTTPS: %1/api/v1/").arg(QString::fromLatin1(https)));
    WebReply moved;
    moved.status = 301;
    moved.content_type = "text/plain; charset=utf-8";
    moved.body = "Moved to " + https + "/\n";
    moved.headers.emplace_back("Location", https + "/");
    return moved;
  }
  if (api && tls_configured_ && tls_port_ == 0)
    return json_error(503, QStringLiteral("HTTPS is configured but not running (see the program's log): "
                                          "the API waits for it rather than take the token in clear"));
  if (!api) return dashboard_file(r);

  if (token().isEmpty())
    return json_error(503, QStringLiteral("The API token cannot be read; `lathmere token` makes a new one"));
  if (!token_matches(r.authorization, token_)) {
    WebReply denied = json_error(401, QStringLiteral("A valid API token is needed (Authorization: Bearer ...; "
                                                     "`lathmere token` prints it)"));
    denied.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"lathmere\"");
    return denied;
  }
  if (r.path == QLatin1String("/api/v1/events")) {
    if (r.method != "GET") return json_error(405, QStringLiteral("GET only"));
    // When streams_ takes the socket, the empty result tells the server to write nothing and mark
    // the connection a stream.
    if (!streams_.take(socket)) {
      WebReply full = json_error(503, QStringLiteral("Too many event streams are open (at most %1)").arg(EventStreams::kMaxStreams));
      full.headers.emplace_back("Retry-After", "5");
      return full;
    }
    return std::nullopt;
  }
  if (r.path == QLatin1String("/api/v1/openapi.json")) {
    QFile f(QStringLiteral(":/dashboard/openapi.json"));
    f.open(QIODevice::ReadOnly);
    WebReply doc;
    doc.body = f.readAll();
    return doc;
  }
  return api_.answer(r);
}

WebReply WebApi::dashboard_file(const WebRequest& r) const {
  if (r.method != "GET" && r.method != "HEAD") return json_error(405, QStringLiteral("GET only"));
  // "/", "/dashboard" and "/dashboard/" mean index.html; otherwise the name is what follows
  // "/dashboard/", e.g. "/dashboard/icon.svg" gives "icon.svg".
  QString name = r.path == QLatin1String("/") || r.path == QLatin1String("/dashboard") ||
                         r.path == QLatin1String("/dashboard/")
                     ? QStringLiteral("index.html")
                     : r.path.mid(QStringLiteral("/dashboard/").size());
  // Only these exact names are served, so any other name, including one with slashes or "..", gets
  // the 404 below.
  static const QStringList kFiles = {"index.html", "dashboard.css", "dashboard.js", "icon.svg"};
  WebReply reply;
  if (!kFiles.contains(name)) {
    reply.status = 404;
    reply.content_type = "text/plain; charset=utf-8";
    reply.body = "Not found\n";
    return reply;
  }
  QFile f(QStringLiteral(":/dashboard/") + name);
  f.open(QIODevice::ReadOnly);
  reply.body = f.readAll();
  reply.content_type = name.endsWith(QLatin1String(".html"))  ? "text/html; charset=utf-8"
                       : name.endsWith(QLatin1String(".css")) ? "text/css; charset=utf-8"
                       : name.endsWith(QLatin1String(".svg")) ? "image/svg+xml"
                                                              : "text/javascript; charset=utf-8";
  reply.headers = kPageHeaders;
  return reply;
}

}  // namespace lathmere
