/*
 * Edits the list of directory shortcuts kept in an INI file. DirectoriesDialog loads the list into
 * a two-column table, lets the user add, edit, remove and reorder rows, and writes the table back
 * on Save. Adding and editing go through ShortcutDialog, opened with open() and deleting itself on
 * close; its accepted signal writes the result into the table. The table is the only working copy
 * of the list, and rows() reads it back as DirShortcut values both for saving and for editing.
 * moved_ records reordering since the last load so that Cancel can reload.
 */
#include "gui/shortcut_dialogs.h"

#include "gui/message_dialog.h"
#include "settings/ini_file.h"
#include "settings/language.h"
#include "settings/machine_settings.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace lathmere::gui {

// ---------------------------------------------------------------- one shortcut

ShortcutDialog::ShortcutDialog(const QString& title, const DirShortcut& shortcut, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("TNewDirectory"));
  setWindowTitle(title);
  description_ = new QLineEdit(shortcut.description, this);
  description_->setObjectName(QStringLiteral("DescriptionEdit"));
  path_ = new QLineEdit(shortcut.path, this);
  path_->setObjectName(QStringLiteral("PathEdit"));
  path_->setMinimumWidth(320);
  auto* browse = new QPushButton(lang(T_BROWSE) + QStringLiteral("..."), this);
  browse->setObjectName(QStringLiteral("BrowseButton"));
  // Browse uses Qt's own directory dialog, not the native one. A cancelled browse returns an empty
  // string and so empties the path field; a chosen folder gets a trailing '/' before
  // normalize_directory.
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(this, lang(T_BROWSE), QString(),
                                                          QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    path_->setText(dir.isEmpty() ? QString() : normalize_directory(dir + QLatin1Char('/')));
  });
  auto* path_row = new QHBoxLayout;
  path_row->addWidget(path_, 1);
  path_row->addWidget(browse);
  auto* form = new QFormLayout;
  form->addRow(lang(T_DESCRIPTION) + QLatin1Char(':'), description_);
  form->addRow(lang(T_PATH) + QLatin1Char(':'), path_row);
  auto* box = new QDialogButtonBox(this);
  box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OkButton"));
  box->addButton(lang(T_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelButton"));
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(box);
}

void ShortcutDialog::accept() {
  // Normalizes the trimmed path before accepting, so shortcut() read in an accepted handler
  // already returns the normalized form.
  path_->setText(normalize_directory(path_->text().trimmed()));
  QDialog::accept();
}

// Reads the fields live, so before OK it returns exactly what was typed, without normalizing.
DirShortcut ShortcutDialog::shortcut() const { return {description_->text(), path_->text()}; }

// ---------------------------------------------------------------- the list

DirectoriesDialog::DirectoriesDialog(QString ini_path, QWidget* parent)
    : QDialog(parent), ini_path_(std::move(ini_path)) {
  setObjectName(QStringLiteral("TDirectories"));
  setWindowTitle(lang(T_DIRECTORY_SHORTCUTS));
  auto* note = new QLabel(QStringLiteral("These Directories show in the Directory Shortcut Dropdown"), this);
  grid_ = new QTableWidget(0, 2, this);
  grid_->setObjectName(QStringLiteral("ShortcutGrid"));
  // T_PATH reads "Link to Path" here until a language file names it.
  const QString path_title = lang(T_PATH) == QLatin1String("Path") ? QStringLiteral("Link to Path") : lang(T_PATH);
  grid_->setHorizontalHeaderLabels({lang(T_DESCRIPTION), path_title});
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells are read-only: every change goes through the buttons, or a double-click that opens the
  // edit dialog for the selected row.
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->horizontalHeader()->setStretchLastSection(true);
  grid_->horizontalHeader()->resizeSection(0, 180);
  grid_->verticalHeader()->setVisible(false);
  grid_->setMinimumSize(520, 240);
  connect(grid_, &QTableWidget::cellDoubleClicked, this, [this] { edit_selected(); });

  auto button = [this](const QString& name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    // With autoDefault off, Enter does not press whichever side button last had focus.
    b->setAutoDefault(false);
    return b;
  };
  QPushButton* add = button(QStringLiteral("AddButton"), lang(T_ADD));
  QPushButton* edit = button(QStringLiteral("EditButton"), lang(T_EDIT));
  QPushButton* remove = button(QStringLiteral("RemoveButton"), lang(T_REMOVE));
  QPushButton* up = button(QStringLiteral("UpButton"), QStringLiteral("\u25B2"));
  QPushButton* down = button(QStringLiteral("DownButton"), QStringLiteral("\u25BC"));
  QPushButton* save_b = button(QStringLiteral("SaveButton"), lang(T_SAVE));
  QPushButton* cancel = button(QStringLiteral("CancelButton"), lang(T_CANCEL));
  up->setToolTip(QStringLiteral("Up"));
  down->setToolTip(QStringLiteral("Down"));

  connect(add, &QPushButton::clicked, this, [this] {
    // The child dialog is parented to this dialog and deletes itself when closed; its accepted
    // handler appends the new shortcut as the last row.
    auto* d = new ShortcutDialog(QStringLiteral("Add Shortcut"), {}, this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    connect(d, &QDialog::accepted, this, [this, d] { add_row(d->shortcut()); });
    d->open();
  });
  connect(edit, &QPushButton::clicked, this, [this] { edit_selected(); });
  // Remove, Up and Down act on selected_row(), which is -1 without a selection; each method then
  // does nothing because the row is out of range.
  connect(remove, &QPushButton::clicked, this, [this] { remove_row(selected_row()); });
  connect(up, &QPushButton::clicked, this, [this] { move_row(selected_row(), -1); });
  connect(down, &QPushButton::clicked, this, [this] { move_row(selected_row(), +1); });
  connect(save_b, &QPushButton::clicked, this, [this] { save(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* side = new QVBoxLayout;
  side->addWidget(add);
  side->addWidget(edit);
  side->addWidget(remove);
  side->addSpacing(8);
  side->addWidget(up);
  side->addWidget(down);
  side->addStretch(1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(grid_, 1);
  middle->addLayout(side);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(save_b);
  bottom->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(note);
  layout->addLayout(middle, 1);
  layout->addLayout(bottom);
  load();
}

void DirectoriesDialog::load() {
  // Rebuilds the table from the file and clears moved_, because the table again matches the stored
  // order.
  const ShortcutList list = read_shortcuts(IniFile(ini_path_).read());
  grid_->setRowCount(0);
  for (const DirShortcut& s : list.shortcuts) add_row(s);
  moved_ = false;
}

std::vector<DirShortcut> DirectoriesDialog::rows() const {
  std::vector<DirShortcut> out;
  // Missing cells read as empty strings, so every row yields a DirShortcut.
  for (int r = 0; r < grid_->rowCount(); ++r)
    out.push_back({grid_->item(r, 0) ? grid_->item(r, 0)->text() : QString(),
                   grid_->item(r, 1) ? grid_->item(r, 1)->text() : QString()});
  return out;
}

void DirectoriesDialog::add_row(const DirShortcut& s) {
  const int r = grid_->rowCount();
  grid_->insertRow(r);
  replace_row(r, s);
}

void DirectoriesDialog::replace_row(int row, const DirShortcut& s) {
  // Rows outside the table are ignored. setItem replaces the old items, which the table deletes.
  if (row < 0 || row >= grid_->rowCount()) return;
  grid_->setItem(row, 0, new QTableWidgetItem(s.description));
  grid_->setItem(row, 1, new QTableWidgetItem(s.path));
}

void DirectoriesDialog::remove_row(int row) {
  if (row < 0 || row >= grid_->rowCount()) return;
  grid_->removeRow(row);
}

bool DirectoriesDialog::move_row(int row, int delta) {
  const int to = row + delta;
  if (row < 0 || row >= grid_->rowCount() || to < 0 || to >= grid_->rowCount()) return false;
  // All rows are copied first because the two replace_row calls overwrite the very cells being
  // swapped. Example: row 2 with delta -1 writes old row 1 into row 2 and old row 2 into row 1,
  // then selects row 1.
  const std::vector<DirShortcut> all = rows();
  // A row with an empty description is never moved, even when the target row exists.
  if (all[size_t(row)].description.isEmpty()) return false;
  replace_row(row, all[size_t(to)]);
  replace_row(to, all[size_t(row)]);
  grid_->selectRow(to);
  moved_ = true;
  return true;
}

int DirectoriesDialog::selected_row() const {
  const QList<QTableWidgetItem*> sel = grid_->selectedItems();
  // With SelectRows and SingleSelection all selected items share one row, so the first item's row
  // is the selection.
  return sel.isEmpty() ? -1 : sel.constFirst()->row();
}

void DirectoriesDialog::edit_selected() {
  const int row = selected_row();
  if (row < 0) return;
  // The row index is captured when the dialog opens, and the accepted edit replaces that row.
  auto* d = new ShortcutDialog(QStringLiteral("Edit Shortcut"), rows()[size_t(row)], this);
  d->setAttribute(Qt::WA_DeleteOnClose);
  connect(d, &QDialog::accepted, this, [this, d, row] { replace_row(row, d->shortcut()); });
  d->open();
}

bool DirectoriesDialog::save() {
  IniFile ini(ini_path_);
  error_.clear();
  // save_shortcuts gets the table's rows. If it fails without a message, a generic one naming the
  // file is used. The message is shown in a self-deleting box, and the dialog stays open with the
  // table unchanged.
  if (!save_shortcuts(ini, rows(), &error_)) {
    if (error_.isEmpty()) error_ = QStringLiteral("Cannot write ") + ini_path_;
    auto* box = new MessageDialog(error_, QString(), 0, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
  }
  // After a successful write the table is reloaded from the file so it shows what was stored, and
  // moved_ is cleared before saved is emitted and the dialog accepted.
  load();
  emit saved();
  accept();
  return true;
}

void DirectoriesDialog::reject() {
  // Only reordering is undone by reloading; without a move the table keeps its unsaved edits.
  if (moved_) load();
  QDialog::reject();
}

}  // namespace lathmere::gui
