/*
 * Makes Qt's non-native file dialogs for NC files, each deleting itself when closed. Both makers
 * share make_dialog for the title, folder, filters and default suffix, then set the open or save
 * modes. The save dialog also takes its fixed title, the overwrite choice and a proposed name.
 */
#include "gui/nc_file_dialogs.h"

#include "editor/file_filters.h"

#include <QFileDialog>

namespace lathmere::gui {

namespace {

QFileDialog* make_dialog(QWidget* parent, const QString& title, const DialogFilter& filter, const QString& folder) {
  auto* d = new QFileDialog(parent, title, folder);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setOption(QFileDialog::DontUseNativeDialog);
  d->setNameFilters(qt_name_filters(filter.filter));
  // No suffix for an empty extension or "*", so an all-files filter never gets a suffix appended
  // to a name typed without one.
  if (!filter.default_extension.isEmpty() && filter.default_extension != QLatin1String("*"))
    d->setDefaultSuffix(filter.default_extension);
  return d;
}

}  // namespace

QFileDialog* make_open_dialog(QWidget* parent, const QString& title, const QString& description,
                              const QString& extension, const QString& folder) {
  QFileDialog* d = make_dialog(parent, title, open_dialog_filter(description, extension), folder);
  d->setFileMode(QFileDialog::ExistingFile);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  return d;
}

QFileDialog* make_save_dialog(QWidget* parent, const QString& description, const QString& extension,
                              const QString& folder, bool overwrite_prompt, const QString& initial_name) {
  QFileDialog* d = make_dialog(parent, QString::fromLatin1(kSaveDialogTitle), save_dialog_filter(description, extension),
                               folder);
  d->setFileMode(QFileDialog::AnyFile);
  d->setAcceptMode(QFileDialog::AcceptSave);
  // The flag is the negation, so overwrite_prompt true makes the dialog ask before replacing an
  // existing file.
  d->setOption(QFileDialog::DontConfirmOverwrite, !overwrite_prompt);
  // An empty initial_name leaves the name field as the dialog starts it.
  if (!initial_name.isEmpty()) d->selectFile(initial_name);
  return d;
}

}  // namespace lathmere::gui
