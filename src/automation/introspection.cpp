/*
 * Reads the introspection XML from the program's resources and cuts out the body of one named
 * node, giving empty text when the resource or node is missing.
 */
#include "automation/introspection.h"

#include <QFile>

namespace lathmere {

QString automation_introspection_file() {
  QFile f(QStringLiteral(":/automation/org.lathmere.Lathmere.xml"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

QString automation_interfaces(const QString& name) {
  const QString xml = automation_introspection_file();
  const QString open = QStringLiteral("<node name=\"%1\">").arg(name);
  const qsizetype start = xml.indexOf(open);
  if (start < 0) return {};
  // The body starts just past the opening tag, so the tag itself is not returned.
  const qsizetype body = start + open.size();
  const qsizetype end = xml.indexOf(QStringLiteral("</node>"), body);
  return end < 0 ? QString() : xml.mid(body, end - body);
}

}  // namespace lathmere
