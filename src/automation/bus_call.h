// One method call that arrived on the bus, answered later from any thread: the service's
// members read and change a channel on the channel's own thread and answer from there, so
// neither the window's thread nor the caller's bus connection waits for a channel.
//
// Threading: a BusCall is a value (the message and the connection); copies may be
// answered from any thread. Each call is answered once: by done() or by fail().
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

namespace lathmere {

// The error name of every failure of a member ("org.lathmere.Lathmere.Error").
inline constexpr const char kAutomationError[] = "org.lathmere.Lathmere.Error";

class BusCall {
 public:
  BusCall(QDBusMessage message, QDBusConnection bus) : message_(std::move(message)), bus_(std::move(bus)) {}

  QString member() const { return message_.member(); }
  // The D-Bus signature of the arguments ("si" for a text and an integer).
  QString signature() const { return message_.signature(); }
  QVariant arg(int i) const { return message_.arguments().value(i); }
  // The connection the call came on (thread-safe to use from any thread).
  const QDBusConnection& bus() const { return bus_; }

  // Answers with `value` (an invalid QVariant: no value).
  void done(const QVariant& value = {}) const {
    bus_.send(value.isValid() ? message_.createReply(value) : message_.createReply());
  }
  // Answers with the error kAutomationError and `text`.
  void fail(const QString& text) const {
    bus_.send(message_.createErrorReply(QString::fromLatin1(kAutomationError), text));
  }
  // Answers with a standard error (QDBusError::InvalidArgs, UnknownMethod ...).
  void fail(QDBusError::ErrorType type, const QString& text) const { bus_.send(message_.createErrorReply(type, text)); }

 private:
  QDBusMessage message_;
  QDBusConnection bus_;
};

}  // namespace lathmere
