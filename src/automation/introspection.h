// The service's introspection data: org.lathmere.Lathmere.xml, built into the program
// (and installed for clients' code generators). One file describes both objects.
// Threading: any thread. Errors: none; an unknown object gives an empty text.
#pragma once

#include <QString>

namespace lathmere {

// The whole file.
QString automation_introspection_file();
// The interfaces of the object `name` ("Lathmerex", "LathmereE") as
// QDBusVirtualObject::introspect returns them: the <interface> elements of its node.
QString automation_interfaces(const QString& name);

}  // namespace lathmere
