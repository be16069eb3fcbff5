// The mounted volumes a shop's files can be on: what the file browser's drives view lists
// and what the mobile app sees as its drives.
//
// Threading: any thread. Nothing here fails; the list is read from the system at each call.
#pragma once

#include <QStringList>

namespace lathmere {

// Each volume's root with a trailing "/": "/" first, then the others in the system's order
// (pseudo file systems such as proc, sysfs, tmpfs and cgroup left out).
QStringList mounted_volume_roots();

}  // namespace lathmere
