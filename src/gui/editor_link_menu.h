// The File > Vantor menu: "Load From Vantor", "Send To Vantor" and "DNC From Vantor", the
// commands of the external editor link (automation/editor_link.h) on the current machine.
// Threading: the GUI thread. Ownership: the commands live as long as the menu.
#pragma once

#include <QString>
#include <functional>

class QMenu;

namespace lathmere {
class Workspace;
}

namespace lathmere::gui {

// Adds the three items to `menu`. `before` runs before each command (the window hands the
// operator's edits to the channel); `message` shows a message box (title, text).
void add_editor_link_actions(QMenu* menu, Workspace& ws, std::function<void()> before,
                             std::function<void(const QString&, const QString&)> message);

}  // namespace lathmere::gui
