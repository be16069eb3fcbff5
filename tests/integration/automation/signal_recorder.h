// Listens to the service's event signals on a bus and keeps them in arrival order, each as
// its name and its arguments joined by "|" ("AfterSend|Lathe").
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

namespace lathmere::test {

class SignalRecorder final : public QObject {
  Q_OBJECT

 public:
  explicit SignalRecorder(QDBusConnection bus) : bus_(std::move(bus)) {
    for (const char* name : {"AfterReceive", "AfterSend", "OnGetFile", "OnBeforeSendLine"})
      ok_ = bus_.connect(QStringLiteral("org.lathmere.Lathmere"), QStringLiteral("/LathmereE"),
                         QStringLiteral("org.lathmere.LathmereEEvents"), QString::fromLatin1(name), this,
                         SLOT(take(QDBusMessage))) && ok_;
  }
  bool ok() const { return ok_; }
  const QStringList& seen() const { return seen_; }

 public slots:
  void take(const QDBusMessage& m) {
    QStringList parts{m.member()};
    for (const QVariant& v : m.arguments()) parts << v.toString();
    seen_ << parts.join(QLatin1Char('|'));
  }

 private:
  QDBusConnection bus_;
  QStringList seen_;
  bool ok_ = true;
};

}  // namespace lathmere::test
