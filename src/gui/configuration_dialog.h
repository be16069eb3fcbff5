// The Configuration dialog: one machine's settings on pages chosen from a tree (Serial
// Format, Files, Machine, Start and End, Auto Serve, Editor, Scripts, Advanced).
//
// Every field is named by its DNC.ini key (objectName), so a field, its key and its
// record field are one name. Save runs the workspace's save flow (the save rules, the
// refusals, one atomic write of the section, the running channel set up again); a value
// that cannot work is shown in red beside its field and nothing is written. The dialog
// keeps no copy of the record: show_machine_settings fills the controls, Save reads them.
//
// Threading: GUI thread only. The workspace must outlive the dialog.
#pragma once

#include "app/workspace.h"

#include <QDialog>
#include <QHash>

class QButtonGroup;
class QComboBox;
class QLabel;
class QStackedWidget;
class QTreeWidget;

namespace lathmere::gui {

class ConfigurationDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit ConfigurationDialog(Workspace& workspace, QWidget* parent = nullptr);

  // Fills the controls from the settings of the workspace's channel `channel` (its record
  // as loaded or last saved) and clears the problems shown.
  void show_machine_settings(int channel);

  // The Save button: the "Cancel Send?" question while the machine transfers (unless it
  // serves automatically or its auto-serve box was clicked here; Yes resets the machine
  // first), then save_machine_settings.
  void save_clicked();
  // Reads the controls, applies the save rules and, when no value is refused, writes the
  // section and hands the settings to the channel; the dialog then closes. Returns false
  // when something was refused (shown beside its field; DNC.ini unchanged) or the file
  // could not be written (a message says why).
  bool save_machine_settings();

  // ---- for tests and tools ----
  int channel() const { return channel_; }
  // The control of a DNC.ini key (a QLineEdit, QComboBox, QCheckBox or, for a choice, the
  // QButtonGroup's checked button's parent group box); null for an unknown key.
  QWidget* field(const QString& key) const;
  QButtonGroup* choice(const QString& key) const { return choices_.value(key); }
  // The red text beside a field; empty when its value is accepted.
  QString problem(const QString& key) const;
  QTreeWidget* tree() const { return tree_; }
  QStackedWidget* pages() const { return pages_; }
  // The port list's entries (device names) and their adapter hints.
  QComboBox* port_box() const { return port_; }
  // Fills the port list again: the devices present with their adapter names as hints.
  void list_serial_ports();

 signals:
  // After a save was written: the channel and the settings it now has.
  void saved(int channel);
  // The channel's answer to the new settings: "" when applied, else why not.
  void applied(int channel, const QString& outcome);

 private:
  void build();
  void show_problems(const QList<ConfigProblem>& problems);
  MachineSettingsRecord read_controls(QList<ConfigProblem>* problems) const;
  void file_type_changed(int type);

  Workspace& ws_;
  int channel_ = 0;
  bool auto_serve_clicked_ = false;
  QTreeWidget* tree_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QComboBox* port_ = nullptr;
  QLabel* machine_label_ = nullptr;
  QHash<QString, QWidget*> fields_;
  QHash<QString, QButtonGroup*> choices_;
  QHash<QString, QLabel*> problems_;
};

}  // namespace lathmere::gui
