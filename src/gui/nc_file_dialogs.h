// The program's open and save dialogs for NC files: the filter strings of file_filters.h
// ("CNC Files (*.nc)", "All Files (*.*)"), the default extension, the folder, and for a
// save the title "Save File" and the overwrite question.
//
// Threading: GUI thread only. The dialogs are opened without waiting (QDialog::open);
// the caller connects to fileSelected.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace lathmere::gui {

// An open dialog for `description` files of `extension` (".nc"; empty: every file) in
// `folder`. Deletes itself when closed.
QFileDialog* make_open_dialog(QWidget* parent, const QString& title, const QString& description,
                              const QString& extension, const QString& folder);
// A save dialog titled "Save File", with `initial_name` proposed.
QFileDialog* make_save_dialog(QWidget* parent, const QString& description, const QString& extension,
                              const QString& folder, bool overwrite_prompt, const QString& initial_name);

}  // namespace lathmere::gui
