// A small external NC editor for the tests: the service org.lathmere.NcEditor on a bus,
// holding a program text, its file name and the lines of its walk in the order the walk
// goes (the editor has already followed the calls and returns), and the control kind.
// It answers on the thread that made it, while that thread runs its events.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

namespace lathmere::test {

class TestEditorService final : public QDBusVirtualObject {
  Q_OBJECT

 public:
  QString text;
  QString file_name;
  QStringList walk;
  int kind = 0;
  QStringList calls;  // every member called, in order ("PrepareDnc()", "GoToLine(0)")

  explicit TestEditorService(QDBusConnection bus) : bus_(std::move(bus)) {
    registered_ = bus_.registerVirtualObject(QStringLiteral("/NcEditor"), this) &&
                  bus_.registerService(QStringLiteral("org.lathmere.NcEditor"));
  }
  ~TestEditorService() override {
    bus_.unregisterService(QStringLiteral("org.lathmere.NcEditor"));
    bus_.unregisterObject(QStringLiteral("/NcEditor"));
  }
  bool registered() const { return registered_; }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    QStringList args;
    for (const QVariant& v : m.arguments()) args << v.toString();
    calls << m.member() + "(" + args.join(",") + ")";
    const QString name = m.member();
    QVariant out;
    if (name == "GetText") out = text;
    else if (name == "SetText") text = m.arguments().value(0).toString();
    else if (name == "GetFileName") out = file_name;
    else if (name == "SetFileName") file_name = m.arguments().value(0).toString();
    else if (name == "ControlKind") out = kind;
    else if (name == "GoToLine") position_ = m.arguments().value(0).toInt();
    else if (name == "AtEnd") out = position_ >= walk.size();
    else if (name == "CurrentLine") out = walk.value(position_);
    else if (name == "NextLine") ++position_;
    else if (name != "PrepareDnc") {
      c.send(m.createErrorReply(QDBusError::UnknownMethod, name));
      return true;
    }
    c.send(out.isValid() ? m.createReply(out) : m.createReply());
    return true;
  }

 private:
  QDBusConnection bus_;
  bool registered_ = false;
  int position_ = 0;
};

}  // namespace lathmere::test
