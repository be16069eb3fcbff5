// Folders as the mobile app sees them. The app knows Windows drives: a folder always ends
// in a separator, and the single character "\" is the drives level above every drive. Here
// the separator is "/", a "drive" is a mounted volume ("/" first, then e.g. "/media/usb/"),
// and "\" stays the drives level. Names from the app may use either separator.
//
// Threading: any thread. Nothing here fails; the volume list is read from the system at
// each call.
#pragma once

#include <QString>
#include <QStringList>

namespace lathmere {

// The drives level.
inline const QString kDrivesLevel = QStringLiteral("\\");

// A folder named by the app: "\" stays the drives level; otherwise "\" becomes "/" and a
// trailing "/" is added. An empty text stays empty.
QString normalize_remote_folder(const QString& folder);

// Whether `folder` (normalized) is the root of a mounted volume ("/" included).
bool is_drive_root(const QString& folder);

// The mounted volumes a shop's files can be on, each as its root with a trailing "/":
// "/" first, then the others in the system's order (pseudo file systems such as proc,
// sysfs, tmpfs and cgroup left out).
QStringList drive_roots();

// The folder above `folder` (normalized, not a drive root): "/home/nc/" gives "/home/".
QString parent_folder(const QString& folder);

}  // namespace lathmere
