// The Machines dialog: adds (a new machine, or a copy of the selected one), renames,
// deletes and reorders the machines, which are the sections of DNC.ini.
//
// Each change is one atomic replacement of DNC.ini (settings/machine_sections.h), after
// which the window rebuilds the channels from the file (machines_changed) without a
// restart. Nothing changes while a machine transfers or an editor holds a program not
// saved: a rebuild would end the transfer and empty the editors, so the dialog says which
// machine it is and leaves the file alone. Reordering is written when the dialog closes.
//
// Threading: GUI thread only. The workspace must outlive the dialog.
#pragma once

#include "app/workspace.h"
#include "settings/machine_sections.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;

namespace lathmere::gui {

class MachinesDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit MachinesDialog(Workspace& workspace, QWidget* parent = nullptr);

  // On showing: the list filled with the workspace's machines, both name boxes empty,
  // no reorder pending.
  void refresh();

  // The buttons. Each returns true when DNC.ini was changed. Refused (false, the reason
  // in message()) while a machine transfers, and for names the sections refuse.
  bool add();     // the "Add Machine Name" box; a copy of the selected machine, if any
  bool remove();  // the selected machine
  bool rename();  // the selected machine takes the "Edit Name" box's name
  // Moves the selected machine one place up (-1) or down (+1); written at close.
  void move_selected(int delta);
  // Close: a pending reorder is written (refused while a machine transfers: the dialog
  // then stays open with the message).
  void done(int result) override;

  QListWidget* list() const { return list_; }
  QLineEdit* add_box() const { return add_name_; }
  QLineEdit* edit_box() const { return edit_name_; }
  QString message() const;
  // Whether any editor holds typed text its machine has not yet taken (the window's).
  void set_edit_check(std::function<bool()> check) { editor_has_edits_ = std::move(check); }
  bool reorder_pending() const { return reordered_; }

 signals:
  // DNC.ini's machines changed: rebuild the channels and select `select` (a name).
  void machines_changed(const QString& select);

 private:
  // False (and the message shown) while a machine transfers.
  bool may_change();
  bool report(const SectionResult& r, const QString& name);
  void say(const QString& text);
  QStringList names() const;
  QString current_name() const;

  Workspace& ws_;
  QListWidget* list_;
  QLineEdit* add_name_;
  QLineEdit* edit_name_;
  QLabel* message_;
  bool reordered_ = false;
  std::function<bool()> editor_has_edits_;
};

}  // namespace lathmere::gui
