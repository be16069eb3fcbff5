// Find and Replace over the current machine's editor (Edit menu, Ctrl+F, Ctrl+R): one
// modeless dialog in two forms. Searching goes down from the caret; an item that is not
// found is reported ("Finished searching the document. The search item was not found."
// when finding, "Text not found" when replacing). Replacements are the operator's edits
// and reach the channel as typing does.
//
// Threading: GUI thread only. The target editor may be changed at any time and may be
// destroyed (the dialog then does nothing).
#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;

namespace lathmere::gui {

class FindDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit FindDialog(QWidget* parent = nullptr);

  // Shows the dialog as Find (replace false) or Replace for `target`.
  void start(QPlainTextEdit* target, bool replace);

  // The search steps, as the buttons do them. Each returns false when nothing was found
  // (and shows the not-found message).
  bool find_next();
  bool replace_one();
  // Replaces every match from the top; returns how many were replaced.
  int replace_all();

  QLineEdit* find_box() const { return find_; }
  QLineEdit* replace_box() const { return replace_; }

 signals:
  // The not-found message; the owner shows it through the program's message rule.
  void not_found(const QString& text);

 private:
  bool search(bool report);

  QPointer<QPlainTextEdit> target_;
  bool replacing_ = false;
  QLineEdit* find_;
  QLineEdit* replace_;
  QCheckBox* match_case_;
  QPushButton* replace_button_;
  QPushButton* replace_all_button_;
};

}  // namespace lathmere::gui
