// The App Settings dialog: what belongs to the whole program rather than one machine —
// the editor and file list fonts, the setup sheet (print or preview), the language, the
// address colouring of the editors, the options taken at the next start (multi-machine
// mode, the Mazatrol file layout, more than one Lathmere), the window and file list
// options, and the mobile app's web server (its address chosen from this computer's
// interfaces, its port, "Use Remote Mobile App").
//
// Save writes [Lathmere] in one atomic replace; an address or port the server could not
// use is shown in red beside its field and nothing is written. After a save the window
// recolours every open editor, applies a changed language to every window and restarts
// (or stops) the web server (saved). Cancel drops the changes (the next showing reads the
// file again).
//
// Threading: GUI thread only. The workspace must outlive the dialog.
#pragma once

#include "app/workspace.h"

#include <QDialog>
#include <QHash>
#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;

namespace lathmere::gui {

class AppSettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit AppSettingsDialog(Workspace& workspace, QWidget* parent = nullptr);

  // Fills the controls from DNC.ini (the language list from the data folder's "*.lang"
  // files, the address list from this computer's interfaces).
  void load_app_settings();
  // Reads the controls, refuses what cannot work, writes, and puts the settings into
  // effect (see above). False when refused or not written (DNC.ini unchanged).
  bool save_app_settings();

  // What the controls hold now.
  AppSettingsChoices choices() const;

  // ---- for tests and tools ----
  QTabWidget* pages() const { return pages_; }
  QComboBox* language_box() const { return language_; }
  QLineEdit* address_box(int row) const { return address_.at(static_cast<size_t>(row)); }
  // Row 5 is the comments' row.
  QComboBox* colour_box(int row) const { return colour_.at(static_cast<size_t>(row)); }
  QComboBox* back_colour_box(int row) const { return back_.at(static_cast<size_t>(row)); }
  QCheckBox* bold_box(int row) const { return bold_.at(static_cast<size_t>(row)); }
  QCheckBox* use_highlight_box() const { return use_highlight_; }
  QComboBox* ip_address_box() const { return ip_address_; }
  QLineEdit* ip_port_box() const { return ip_port_; }
  QCheckBox* remote_box() const { return remote_; }
  QCheckBox* option(const QString& key) const;
  // The red text beside a field (IPAddress, IPPort, LanguageFile); empty when accepted.
  QString problem(const QString& key) const;

 signals:
  // After a save was written: whether the language and the web server's settings changed.
  void saved(bool language_changed, bool web_changed);

 private:
  void show_problem(const QString& key, const QString& text);

  Workspace& ws_;
  QTabWidget* pages_;
  QComboBox* language_;
  QRadioButton* editor_small_;
  QRadioButton* editor_large_;
  QCheckBox* editor_bold_;
  QRadioButton* file_small_;
  QRadioButton* file_large_;
  QCheckBox* file_bold_;
  QRadioButton* setup_print_;
  QRadioButton* setup_preview_;
  QCheckBox* print_colour_;
  std::array<QLineEdit*, 5> address_{};
  std::array<QComboBox*, 6> colour_{};
  std::array<QComboBox*, 6> back_{};
  std::array<QCheckBox*, 6> bold_{};
  QCheckBox* use_highlight_;
  QRadioButton* camware_;
  QRadioButton* tarnwell_;
  QCheckBox* remote_;
  QComboBox* ip_address_;
  QLineEdit* ip_port_;
  QHash<QString, QCheckBox*> options_;
  QHash<QString, QLabel*> problems_;
  AppSettingsChoices loaded_;
};

}  // namespace lathmere::gui
