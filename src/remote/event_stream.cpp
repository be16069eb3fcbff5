/*
 * Bridges the channels' forwarded events to Server-Sent Events clients. Each signal's lambda
 * builds a small JSON object and hands it to publish, which adds the machine index, the machine's
 * current state word and a running id, frames the event and passes it to write_all. write_all is
 * the only writer to the kept sockets, and the keep-alive timer uses it too; it drops sockets that
 * have closed or fallen behind, and it stops the timer once none remain. take admits new sockets
 * and starts the timer, and close_all aborts them all.
 */
#include "remote/event_stream.h"

#include "app/channel_events.h"
#include "remote/api_v1.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace lathmere {

EventStreams::EventStreams(ChannelEvents& ev, std::function<QString(int)> state_of) : state_of_(std::move(state_of)) {
  connect(&ev, &ChannelEvents::status_note, this,
          [this](int m, const QString& text, NoteColour colour, NoteLevel level) {
            publish(m, "note", {{"text", text}, {"colour", colour_name(colour)},
                                {"level", level == NoteLevel::Error ? "error" : "info"}});
          });
  connect(&ev, &ChannelEvents::progress, this,
          [this](int m, int percent, bool visible) { publish(m, "progress", {{"percent", percent}, {"visible", visible}}); });
  connect(&ev, &ChannelEvents::transfer_started, this,
          [this](int m, TransferKind kind, const QString& file, const QString& origin) {
            publish(m, "transfer-started",
                    {{"kind", kind == TransferKind::Send ? "send" : "receive"}, {"file", file}, {"origin", origin}});
          });
  connect(&ev, &ChannelEvents::transfer_ended, this,
          [this](int m, const TransferEnd& end) {
            // The row's "machine" is the name; in an event "machine" is the index.
            QJsonObject row = transfer_end_json(end);
            // The row's name moves to "name" before publish inserts the index under "machine";
            // without the take, that insert would overwrite the name.
            row.insert("name", row.take("machine"));
            publish(m, "transfer-ended", row);
          });
  connect(&ev, &ChannelEvents::file_name, this, [this](int m, const QString& file) { publish(m, "file", {{"file", file}}); });
  connect(&ev, &ChannelEvents::port_line, this, [this](int m, const QString& text, bool open) {
    publish(m, "port", {{"port_line", text}, {"port_open", open}});
  });
  connect(&ev, &ChannelEvents::buttons_enabled, this,
          [this](int m, bool enabled) { publish(m, "buttons", {{"enabled", enabled}}); });
  keep_alive_.setInterval(kKeepAliveMs);
  // SSE clients ignore lines starting with ':'. Sending the keep-alive through write_all also
  // prunes dead or stalled streams between events.
  connect(&keep_alive_, &QTimer::timeout, this, [this] { write_all(": keep-alive\n\n"); });
}

EventStreams::~EventStreams() { close_all(); }

int EventStreams::count() const {
  int n = 0;
  // streams_ may still hold closed sockets until the next write or take, so only connected ones
  // are counted.
  for (const QPointer<QTcpSocket>& s : streams_)
    if (s && s->state() == QAbstractSocket::ConnectedState) ++n;
  return n;
}

bool EventStreams::take(QTcpSocket* socket) {
  // Pruning before the limit check keeps closed sockets from holding slots toward kMaxStreams.
  std::erase_if(streams_, [](const QPointer<QTcpSocket>& s) { return !s || s->state() != QAbstractSocket::ConnectedState; });
  if (int(streams_.size()) >= kMaxStreams) return false;
  // "retry: 2000" asks the client to wait 2000 ms before reconnecting. "X-Accel-Buffering: no"
  // keeps an nginx proxy from buffering the stream.
  socket->write(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Connection: close\r\nX-Accel-Buffering: no\r\n\r\n"
      "retry: 2000\n: lathmere events\n\n");
  streams_.emplace_back(socket);
  // The timer runs only while at least one stream is kept; write_all and close_all stop it.
  if (!keep_alive_.isActive()) keep_alive_.start();
  return true;
}

void EventStreams::close_all() {
  for (const QPointer<QTcpSocket>& s : streams_)
    if (s) s->abort();
  streams_.clear();
  keep_alive_.stop();
}

void EventStreams::publish(int machine, const char* kind, QJsonObject data) {
  // With no listener, no JSON is built and state_of_ is not called. next_id_ does not advance
  // either, so ids count only events that went out.
  if (streams_.empty()) return;
  data.insert("machine", machine);
  // An empty state_of_ leaves "state" out of the event.
  if (state_of_) data.insert("state", state_of_(machine));
  const QByteArray bytes = "id: " + QByteArray::number(next_id_++) + "\nevent: " + kind +
                           "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
  write_all(bytes);
}

void EventStreams::write_all(const QByteArray& bytes) {
  bool gone = false;
  for (QPointer<QTcpSocket>& s : streams_) {
    if (!s || s->state() != QAbstractSocket::ConnectedState) {
      gone = true;
      continue;
    }
    // bytesToWrite is what Qt still buffers for the socket. Past kMaxBacklog (1 MiB) the client is
    // treated as not reading, and abort drops its buffer at once rather than growing it.
    if (s->bytesToWrite() > kMaxBacklog) {
      s->abort();
      gone = true;
      continue;
    }
    s->write(bytes);
  }
  // The vector is rescanned only when a socket was seen gone, which keeps the usual path to one
  // pass.
  if (gone)
    std::erase_if(streams_, [](const QPointer<QTcpSocket>& s) { return !s || s->state() != QAbstractSocket::ConnectedState; });
  if (streams_.empty()) keep_alive_.stop();
}

}  // namespace lathmere
