/*
 * Builds the Machines dialog and carries out its add, rename, delete and reorder actions on the
 * machine sections of the data folder's DNC.ini. Each action first checks its input against the
 * list, then asks may_change whether a machine is transferring or holds unsaved text, then writes
 * through an IniFile and passes the result to report, which shows the message and decides success.
 * On success the dialog emits machines_changed with the name to keep selected and refills itself
 * from the workspace. Up and Down only reorder the list widget; done writes the whole order when
 * the dialog closes.
 */
#include "gui/machines_dialog.h"

#include "gui/language_texts.h"
#include "gui/message_dialog.h"
#include "settings/data_folder.h"
#include "settings/ini_file.h"
#include "settings/machine_sections.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace lathmere::gui {

MachinesDialog::MachinesDialog(Workspace& workspace, QWidget* parent) : QDialog(parent), ws_(workspace) {
  setObjectName(QStringLiteral("Machines"));
  tag(this, T_MACHINES);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("MachineNames"));
  // Clicking a machine copies its name into the Edit Name box, so a rename starts from the current
  // name.
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { edit_name_->setText(item->text()); });

  // A non-empty fixed text is shown as is and no language key is applied; Up and Down pass
  // kLangEntryCount for that reason. With auto-default off, no button becomes the default when it
  // takes focus, so Enter in a name box does not press it.
  auto button = [this](const char* name, LangKey key, const QString& fixed = {}) {
    auto* b = new QPushButton(fixed, this);
    b->setObjectName(QString::fromLatin1(name));
    if (fixed.isEmpty()) tag(b, key);
    b->setAutoDefault(false);
    return b;
  };
  auto* add_group = tag(new QGroupBox(this), T_ADD_MACHINE_NAME);
  add_name_ = new QLineEdit(add_group);
  add_name_->setObjectName(QStringLiteral("AddName"));
  add_name_->setToolTip(QStringLiteral("With a machine selected, the new machine is a copy of it"));
  QPushButton* add_button = button("AddButton", T_ADD);
  auto* add_row = new QHBoxLayout(add_group);
  add_row->addWidget(add_name_, 1);
  add_row->addWidget(add_button);

  auto* edit_group = tag(new QGroupBox(this), T_EDIT_NAME);
  edit_name_ = new QLineEdit(edit_group);
  edit_name_->setObjectName(QStringLiteral("EditName"));
  QPushButton* rename_button = button("RenameButton", T_RENAME);
  auto* edit_row = new QHBoxLayout(edit_group);
  edit_row->addWidget(edit_name_, 1);
  edit_row->addWidget(rename_button);

  auto* delete_group = tag(new QGroupBox(this), T_DELETE_MACHINE);
  QPushButton* delete_button = button("DeleteButton", T_DELETE);
  auto* delete_row = new QHBoxLayout(delete_group);
  delete_row->addWidget(delete_button);
  delete_row->addStretch(1);

  QPushButton* up = button("UpButton", kLangEntryCount, QStringLiteral("Up"));
  QPushButton* down = button("DownButton", kLangEntryCount, QStringLiteral("Down"));
  QPushButton* close_button = button("CloseButton", T_CLOSE);

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("MachinesMessage"));
  message_->setStyleSheet(QStringLiteral("color: #c00000;"));
  message_->setWordWrap(true);

  auto* left = new QVBoxLayout;
  left->addWidget(tag(new QLabel(this), T_MACHINE_FORMATS, QStringLiteral(":")));
  left->addWidget(list_, 1);
  auto* moves = new QHBoxLayout;
  moves->addWidget(up);
  moves->addWidget(down);
  left->addLayout(moves);
  auto* right = new QVBoxLayout;
  right->addWidget(add_group);
  right->addWidget(edit_group);
  right->addWidget(delete_group);
  right->addStretch(1);
  right->addWidget(close_button, 0, Qt::AlignRight);
  auto* body = new QHBoxLayout;
  body->addLayout(left, 1);
  body->addLayout(right, 1);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(body, 1);
  outer->addWidget(message_);

  connect(add_button, &QPushButton::clicked, this, &MachinesDialog::add);
  connect(rename_button, &QPushButton::clicked, this, &MachinesDialog::rename);
  connect(delete_button, &QPushButton::clicked, this, &MachinesDialog::remove);
  // Up is -1 and Down +1; move_selected ignores a move past either end of the list.
  connect(up, &QPushButton::clicked, this, [this] { move_selected(-1); });
  connect(down, &QPushButton::clicked, this, [this] { move_selected(1); });
  // accept ends in done, so closing with this button also writes a pending reorder.
  connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
  resize(560, 380);
}

// Clearing reordered_ here drops any move that was never written, together with the list's old
// order.
void MachinesDialog::refresh() {
  list_->clear();
  list_->addItems(ws_.machine_names());
  add_name_->clear();
  edit_name_->clear();
  message_->clear();
  reordered_ = false;
}

QString MachinesDialog::message() const { return message_->text(); }

void MachinesDialog::say(const QString& text) { message_->setText(text); }

// The names in displayed order, which differs from the workspace's order after moves; done writes
// exactly this order.
QStringList MachinesDialog::names() const {
  QStringList out;
  for (int i = 0; i < list_->count(); ++i) out.push_back(list_->item(i)->text());
  return out;
}

// Empty when the workspace's current index is outside its name list, because QStringList::value
// returns a default string.
QString MachinesDialog::current_name() const { return ws_.machine_names().value(ws_.current_machine_index()); }

// The busy check comes first, so a transfer is reported even when unsaved text also exists. When
// the workspace names no unsaved machine, the window's check may still find typed text, and the
// message then says only "A machine" because the check does not name one. Without a check set,
// typed text is not considered.
bool MachinesDialog::may_change() {
  const QString busy = ws_.busy_machine();
  if (!busy.isEmpty()) {
    say(QStringLiteral("%1 is transferring a program: the machines can be changed once it has finished "
                       "(changing them restarts every machine's channel).")
            .arg(busy));
    return false;
  }
  // Typed text not yet handed to its machine counts as unsaved too.
  QString unsaved = ws_.unsaved_machine();
  if (unsaved.isEmpty() && editor_has_edits_ && editor_has_edits_()) unsaved = QStringLiteral("A machine");
  if (!unsaved.isEmpty()) {
    say(QStringLiteral("%1 has a program that is not saved: save or clear it first (changing the machines "
                       "restarts every machine's channel and empties the editors).")
            .arg(unsaved));
    return false;
  }
  return true;
}

// Ok clears the message and is the only status that returns true; every other status leaves its
// reason in the message label.
bool MachinesDialog::report(const SectionResult& r, const QString& name) {
  switch (r.status) {
    case SectionStatus::Ok: say(QString()); return true;
    case SectionStatus::AlreadyExists: {
      say(lang(T_ALREADY_EXISTS) + QStringLiteral(": ") + name);
      // Besides the label, a non-modal box shows the duplicate; it deletes itself when closed.
      auto* box = new MessageDialog(lang(T_ALREADY_EXISTS), name, 0, this);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
      return false;
    }
    case SectionStatus::NotFound: say(QStringLiteral("No machine is named %1").arg(name)); return false;
    case SectionStatus::InvalidName:
      say(QStringLiteral("\"%1\" cannot name a machine: not empty, not Lathmere or Dirs, without [ ] or a line break")
              .arg(name));
      return false;
    case SectionStatus::WriteFailed: say(QStringLiteral("DNC.ini cannot be written: ") + r.error); return false;
  }
  return false;
}

bool MachinesDialog::add() {
  const QString name = add_name_->text().trimmed();
  if (name.isEmpty()) return false;
  // The duplicate test ignores case: adding "lathe1" beside "Lathe1" is refused before may_change
  // is asked or the file is opened.
  if (names().contains(name, Qt::CaseInsensitive)) return report({SectionStatus::AlreadyExists, {}}, name);
  if (!may_change()) return false;
  QListWidgetItem* selected = list_->currentItem();
  // The current item is a copy source only while it is still selected; a current item without a
  // selection gives an empty copy_from, so the new machine is not a copy.
  const QString copy_from = selected && selected->isSelected() ? selected->text() : QString();
  IniFile ini(dnc_ini_path(ws_.data_folder()));
  if (!report(add_machine_section(ini, name, copy_from, default_new_machine_dir()), name)) return false;
  // Read after the write but before the rebuild, so the machine selected before the add stays
  // selected, not the new one.
  const QString keep = current_name();
  add_name_->clear();
  emit machines_changed(keep);
  refresh();
  return true;
}

bool MachinesDialog::remove() {
  QListWidgetItem* selected = list_->currentItem();
  if (!selected || !selected->isSelected()) return false;
  if (!may_change()) return false;
  const QString name = selected->text();
  IniFile ini(dnc_ini_path(ws_.data_folder()));
  if (!report(delete_machine_section(ini, name), name)) return false;
  // When the deleted machine was the current one an empty name is emitted; otherwise the current
  // name, so the selection stays where it was.
  emit machines_changed(current_name() == name ? QString() : current_name());
  refresh();
  // refresh leaves no current row; row 0 is made current after it whenever the list is not empty.
  if (list_->count() > 0) list_->setCurrentRow(0);
  return true;
}

bool MachinesDialog::rename() {
  QListWidgetItem* selected = list_->currentItem();
  const QString to = edit_name_->text().trimmed();
  if (!selected || !selected->isSelected() || to.isEmpty()) return false;
  const QString from = selected->text();
  // Only identical text is a no-op: "lathe" to "Lathe" differs and goes on to
  // rename_machine_section.
  if (from == to) return false;
  if (!may_change()) return false;
  IniFile ini(dnc_ini_path(ws_.data_folder()));
  if (!report(rename_machine_section(ini, from, to), to)) return false;
  // When the renamed machine was current, the new name is emitted so the selection follows it.
  emit machines_changed(current_name() == from ? to : current_name());
  refresh();
  return true;
}

void MachinesDialog::move_selected(int delta) {
  const int row = list_->currentRow();
  // currentItem is not null once row is 0 or more; a current row without a selection is ignored.
  if (row < 0 || !list_->currentItem()->isSelected()) return;
  const int to = row + delta;
  if (to < 0 || to >= list_->count()) return;
  // The item itself is moved: with row 2 and delta -1 it is taken from row 2 and inserted at row
  // 1, and becomes current there, so repeated presses keep moving the same machine.
  QListWidgetItem* item = list_->takeItem(row);
  list_->insertItem(to, item);
  list_->setCurrentRow(to);
  reordered_ = true;
}

// Returning without calling QDialog::done keeps the dialog open with the refusal in the message
// label. reordered_ is cleared before the signal, so the rebuild sees no pending reorder.
void MachinesDialog::done(int result) {
  if (reordered_) {
    if (!may_change()) return;
    IniFile ini(dnc_ini_path(ws_.data_folder()));
    // No single machine is involved, so report receives an empty name.
    if (!report(reorder_machine_sections(ini, names()), QString())) return;
    reordered_ = false;
    emit machines_changed(current_name());
  }
  QDialog::done(result);
}

}  // namespace lathmere::gui
