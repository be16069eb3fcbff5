// The JSON API's event stream (GET /api/v1/events, Server-Sent Events): every status
// note, progress step, transfer start and end, file name, port line and button state of
// every machine, as it happens, to each open stream.
//
// Each event is "id: N", "event: KIND" and "data: {json}" lines and a blank line; N counts
// up from 1 per program run. KIND and data (every data object has "machine", the index,
// and "state", the machine's state word after the event):
//   note              {"text", "colour", "level": "info" | "error"}
//   progress          {"percent", "visible"}
//   transfer-started  {"kind": "send" | "receive", "file", "origin"}
//   transfer-ended    the transfer's journal row (transfer_end_json), the machine's
//                     name in "name"
//   file              {"file"}
//   port              {"port_line", "port_open"}
//   buttons           {"enabled"}
// A comment line (": keep-alive") goes out every kKeepAliveMs, so proxies and the server's
// idle limit never close a healthy stream.
//
// Limits: at most kMaxStreams streams at once (the next is refused with 503), counted apart
// from the server's other connections so streams never crowd out the app. A client that
// does not read (more than kMaxBacklog bytes waiting) is closed; it may reconnect.
//
// Threading: on the workspace's thread; the channels' events arrive here queued (through
// the workspace's forwarded events), never by waiting on a channel.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QTcpSocket;

namespace lathmere {

class ChannelEvents;

class EventStreams final : public QObject {
 public:
  static constexpr int kMaxStreams = 64;
  static constexpr int kKeepAliveMs = 15000;
  static constexpr qint64 kMaxBacklog = 1 << 20;

  // `state_of` gives a machine's state word (called once per event).
  EventStreams(ChannelEvents& events, std::function<QString(int machine)> state_of);
  ~EventStreams() override;

  // Takes `socket` (a GET request just read) as a stream: writes the response head and
  // keeps it. False when kMaxStreams are open (nothing written).
  bool take(QTcpSocket* socket);
  int count() const;
  // Closes every stream.
  void close_all();

 private:
  void publish(int machine, const char* kind, QJsonObject data);
  void write_all(const QByteArray& bytes);

  std::function<QString(int)> state_of_;
  std::vector<QPointer<QTcpSocket>> streams_;
  QTimer keep_alive_;
  quint64 next_id_ = 1;
};

}  // namespace lathmere
