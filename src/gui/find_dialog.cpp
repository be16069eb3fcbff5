/*
 * Find and Replace dialog that works on a QPlainTextEdit held through a guarded pointer. start()
 * chooses the editor and the Find or Replace form. The buttons call find_next, replace_one and
 * replace_all, which all go through search(), the one place that runs the editor's find with the
 * Match case flag and emits not_found. An editor that is unset or destroyed makes every step
 * return false or 0 without touching anything.
 */
#include "gui/find_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace lathmere::gui {

FindDialog::FindDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FindDialog"));
  find_ = new QLineEdit(this);
  replace_ = new QLineEdit(this);
  match_case_ = new QCheckBox(QStringLiteral("Match case"), this);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Find:"), find_);
  form->addRow(QStringLiteral("Replace with:"), replace_);
  auto* next = new QPushButton(QStringLiteral("Find Next"), this);
  next->setDefault(true);
  replace_button_ = new QPushButton(QStringLiteral("Replace"), this);
  replace_all_button_ = new QPushButton(QStringLiteral("Replace All"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(next, &QPushButton::clicked, this, [this] { find_next(); });
  connect(replace_button_, &QPushButton::clicked, this, [this] { replace_one(); });
  connect(replace_all_button_, &QPushButton::clicked, this, [this] { replace_all(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* b : {next, replace_button_, replace_all_button_, cancel}) buttons->addWidget(b);
  auto* all = new QVBoxLayout(this);
  all->addLayout(form);
  all->addWidget(match_case_);
  all->addLayout(buttons);
}

void FindDialog::start(QPlainTextEdit* target, bool replace) {
  target_ = target;
  replacing_ = replace;
  setWindowTitle(replace ? QStringLiteral("Replace") : QStringLiteral("Find"));
  replace_->setVisible(replace);
  // Hiding the box alone would leave its "Replace with:" label showing, so the whole form row is
  // hidden with it.
  if (auto* form = findChild<QFormLayout*>()) form->setRowVisible(replace_, replace);
  replace_button_->setVisible(replace);
  replace_all_button_->setVisible(replace);
  // A selection in the editor becomes the search text; with no selection the previous search text
  // stays.
  if (target && target->textCursor().hasSelection()) find_->setText(target->textCursor().selectedText());
  show();
  raise();
  activateWindow();
  find_->setFocus();
  find_->selectAll();
}

bool FindDialog::search(bool report) {
  if (!target_ || find_->text().isEmpty()) return false;
  QTextDocument::FindFlags flags;
  if (match_case_->isChecked()) flags |= QTextDocument::FindCaseSensitively;
  // The editor's find searches forward from the caret and selects the match, so each success moves
  // the caret on to the next one.
  if (target_->find(find_->text(), flags)) return true;
  if (report)
    emit not_found(replacing_ ? QStringLiteral("Text not found")
                              : QStringLiteral("Finished searching the document. The search item was not found."));
  return false;
}

bool FindDialog::find_next() { return search(true); }

bool FindDialog::replace_one() {
  if (!target_ || target_->isReadOnly()) return false;
  QTextCursor c = target_->textCursor();
  const Qt::CaseSensitivity cs = match_case_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
  // Only a selection equal to the search text under the current case rule is replaced, so a stray
  // selection is never overwritten; the next match is searched for either way.
  if (c.hasSelection() && c.selectedText().compare(find_->text(), cs) == 0) {
    c.insertText(replace_->text());
    target_->setTextCursor(c);
  }
  return search(true);
}

int FindDialog::replace_all() {
  if (!target_ || target_->isReadOnly() || find_->text().isEmpty()) return 0;
  // Starting from the top lets the forward-only search reach every occurrence.
  target_->moveCursor(QTextCursor::Start);
  QTextCursor edit = target_->textCursor();
  edit.beginEditBlock();
  int n = 0;
  // Each match is left selected, so inserting over a copy of the editor's cursor replaces it;
  // search(false) keeps each miss quiet, and one message comes at the end.
  while (search(false)) {
    QTextCursor c = target_->textCursor();
    c.insertText(replace_->text());
    ++n;
  }
  edit.endEditBlock();
  if (n == 0) emit not_found(QStringLiteral("Text not found"));
  return n;
}

}  // namespace lathmere::gui
