/*
 * Adds the three editor-link commands to a menu as actions. Each action runs the optional `before`
 * callback and then one EditorLinkCommands member. All the actions share a single holder object,
 * which is a child of the menu.
 */
#include "gui/editor_link_menu.h"

#include "automation/editor_link.h"
#include "settings/language.h"

#include <QAction>
#include <QMenu>

namespace lathmere::gui {

namespace {

// Keeps the commands with the menu.
class EditorLinkHolder final : public QObject {
 public:
  EditorLinkHolder(QObject* parent, Workspace& ws, EditorLinkCommands::Message message)
      : QObject(parent), commands(ws, std::move(message)) {}
  EditorLinkCommands commands;
};

}  // namespace

void add_editor_link_actions(QMenu* menu, Workspace& ws, std::function<void()> before,
                             std::function<void(const QString&, const QString&)> message) {
  // The holder is parented to the menu, so Qt deletes it, and the commands inside it, together
  // with the menu.
  auto* holder = new EditorLinkHolder(menu, ws, std::move(message));
  const std::pair<LangKey, void (EditorLinkCommands::*)()> items[] = {
      {T_LOAD_FROM_VANTOR, &EditorLinkCommands::load_from_editor},
      {T_SEND_TO_VANTOR, &EditorLinkCommands::send_to_editor},
      {T_DNC_FROM_VANTOR, &EditorLinkCommands::dnc_from_editor},
  };
  for (const auto& [key, command] : items) {
    QAction* a = menu->addAction(lang(key));
    a->setObjectName(QStringLiteral("EditorLink%1Action").arg(int(key)));
    // The holder is the connection's context, so the connection ends when the holder is deleted.
    // `command = command` copies the structured binding because a C++17 lambda cannot capture one
    // directly.
    QObject::connect(a, &QAction::triggered, holder, [holder, before, command = command] {
      if (before) before();
      (holder->commands.*command)();
    });
  }
}

}  // namespace lathmere::gui
