/*
 * Builds a four-page tab dialog (Settings, Colors, Options, Remote Control) for the application
 * settings kept in the data folder's ini file. load_app_settings fills the widgets from that file
 * and keeps the values in loaded_; choices copies loaded_ and overwrites what the widgets edit;
 * save_app_settings validates, writes the ini, reloads the workspace's settings, applies a changed
 * language and emits saved. Validation problems appear in hidden red labels kept in problems_ by
 * key, and the option check boxes are kept in options_ by their ini key. load_app_settings must
 * run before a save, since loaded_ is the base for both choices and change detection.
 */
#include "gui/app_settings_dialog.h"

#include "gui/language_texts.h"
#include "gui/message_dialog.h"
#ifdef LATHMERE_WITH_HTTP
#include "remote/web_server.h"
#endif
#include "settings/data_folder.h"
#include "settings/ini_file.h"
#include "settings/language.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace lathmere::gui {

namespace {

// The eight rule colours, in the order of their indexes.
const std::array<std::pair<const char*, QColor>, 8> kColours = {{{"clBlack", Qt::black},
                                                                 {"clRed", Qt::red},
                                                                 {"clLime", Qt::green},
                                                                 {"clYellow", Qt::yellow},
                                                                 {"clBlue", Qt::blue},
                                                                 {"clFuchsia", Qt::magenta},
                                                                 {"clAqua", Qt::cyan},
                                                                 {"clWhite", Qt::white}}};

// The item index equals the colour's position in kColours, so a stored colour number goes straight
// to setCurrentIndex. The text drops the two-character prefix: "clFuchsia" shows as "Fuchsia".
QComboBox* colour_combo(QWidget* parent) {
  auto* c = new QComboBox(parent);
  for (const auto& [name, colour] : kColours) {
    QPixmap swatch(14, 14);
    swatch.fill(colour);
    c->addItem(QIcon(swatch), QString::fromLatin1(name).mid(2));
  }
  return c;
}

// A path shown with a blank after every separator, so that a long one wraps.
QString wrappable(const QString& path) {
  // Converted to native separators first so that replace finds QDir::separator in every path: on
  // Linux "/home/u/data" shows as "/ home/ u/ data".
  QString p = QDir::toNativeSeparators(path);
  return p.replace(QDir::separator(), QString(QDir::separator()) + QLatin1Char(' '));
}

}  // namespace

AppSettingsDialog::AppSettingsDialog(Workspace& workspace, QWidget* parent) : QDialog(parent), ws_(workspace) {
  setObjectName(QStringLiteral("AppSettingsForm"));
  tag(this, T_APP_SETTINGS);
  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("AppSettingsPages"));
  // Each problem label starts hidden and is registered in problems_ under `key`; show_problem sets
  // its text and shows it, and problem() reads it only while it is visible.
  auto problem_label = [this](const QString& key) {
    auto* l = new QLabel(this);
    l->setObjectName(key + QStringLiteral("Problem"));
    l->setStyleSheet(QStringLiteral("color: #c00000;"));
    l->setWordWrap(true);
    l->hide();
    problems_.insert(key, l);
    return l;
  };

  // --- Settings: fonts, setup sheet, language, folders
  auto* settings = new QWidget(pages_);
  pages_->addTab(settings, QString());
  tag(settings, T_SETTINGS);
  // Small and Large share a QButtonGroup, so checking one unchecks the other; Bold stays
  // independent. The three buttons are handed back through the reference parameters into the
  // caller's members.
  auto font_group = [&](LangKey title, QRadioButton*& small, QRadioButton*& large, QCheckBox*& bold) {
    auto* g = tag(new QGroupBox(settings), title);
    auto* h = new QHBoxLayout(g);
    small = tag(new QRadioButton(g), T_SMALL);
    large = tag(new QRadioButton(g), T_LARGE);
    bold = tag(new QCheckBox(g), T_BOLD);
    auto* group = new QButtonGroup(g);
    group->addButton(small);
    group->addButton(large);
    h->addWidget(small);
    h->addWidget(large);
    h->addWidget(bold);
    h->addStretch(1);
    return g;
  };
  auto* editor_font = font_group(T_EDITOR_FONT, editor_small_, editor_large_, editor_bold_);
  editor_small_->setObjectName(QStringLiteral("EditorSmall"));
  editor_large_->setObjectName(QStringLiteral("EditorLarge"));
  editor_bold_->setObjectName(QStringLiteral("EditorBold"));
  auto* file_font = font_group(T_FILE_LIST_FONT, file_small_, file_large_, file_bold_);
  file_large_->setObjectName(QStringLiteral("FileLarge"));
  file_bold_->setObjectName(QStringLiteral("FileBold"));
  auto* setup = tag(new QGroupBox(settings), T_SETUP_SHEET);
  {
    auto* h = new QHBoxLayout(setup);
    setup_print_ = tag(new QRadioButton(setup), T_PRINT);
    setup_preview_ = tag(new QRadioButton(setup), T_PREVIEW);
    setup_print_->setObjectName(QStringLiteral("SetupPrint"));
    setup_preview_->setObjectName(QStringLiteral("SetupPreview"));
    auto* group = new QButtonGroup(setup);
    group->addButton(setup_print_);
    group->addButton(setup_preview_);
    print_colour_ = new QCheckBox(QStringLiteral("Print in colour"), setup);
    print_colour_->setObjectName(QStringLiteral("PrintColor"));
    h->addWidget(setup_print_);
    h->addWidget(setup_preview_);
    h->addWidget(print_colour_);
    h->addStretch(1);
  }
  language_ = new QComboBox(settings);
  language_->setObjectName(QStringLiteral("LanguageFile"));
  auto* install = tag(new QGroupBox(settings), T_INSTALL_FOLDER);
  // Selectable so the folder path can be copied; wrappable lets a long path break across lines.
  auto* install_label = new QLabel(wrappable(QCoreApplication::applicationDirPath()), install);
  install_label->setWordWrap(true);
  install_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  (new QVBoxLayout(install))->addWidget(install_label);
  auto* data = tag(new QGroupBox(settings), T_USER_DATA_FOLDER);
  auto* data_label = new QLabel(wrappable(ws_.data_folder()), data);
  data_label->setWordWrap(true);
  data_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  (new QVBoxLayout(data))->addWidget(data_label);
  {
    auto* v = new QVBoxLayout(settings);
    v->addWidget(editor_font);
    v->addWidget(file_font);
    v->addWidget(setup);
    auto* lang_row = new QFormLayout;
    lang_row->addRow(QStringLiteral("Language:"), language_);
    lang_row->addRow(problem_label(QStringLiteral("LanguageFile")));
    v->addLayout(lang_row);
    v->addWidget(install);
    v->addWidget(data);
    v->addStretch(1);
  }

  // --- Colors: five address rows and the comments
  auto* colours = new QWidget(pages_);
  pages_->addTab(colours, QString());
  tag(colours, T_COLORS);
  {
    auto* group = tag(new QGroupBox(colours), T_HIGHLIGHT_ADDRESS);
    auto* grid = new QGridLayout(group);
    grid->addWidget(tag(new QLabel(group), T_ADDRESS), 0, 0);
    grid->addWidget(tag(new QLabel(group), T_ADDRESS_COLOR), 0, 1);
    grid->addWidget(tag(new QLabel(group), T_ADDRESS_BACKGROUND_COLOR), 0, 2);
    grid->addWidget(tag(new QLabel(group), T_ADDRESS_BOLD), 0, 3);
    // Rows 0 to 4 are the five highlight addresses; row 5 is the comments row, which has a label
    // instead of an address edit. address_ is filled only for k below 5, so every reader of it
    // keeps the same guard.
    for (int i = 0; i < 6; ++i) {
      const size_t k = static_cast<size_t>(i);
      const QString n = QString::number(i + 1);
      if (i < 5) {
        address_[k] = new QLineEdit(group);
        address_[k]->setObjectName(QStringLiteral("Address") + n);
        address_[k]->setMaxLength(12);
        // Addresses are upper case, as the editor's text.
        connect(address_[k], &QLineEdit::textEdited, address_[k], [e = address_[k]](const QString& t) {
          if (t != t.toUpper()) {
            const int pos = e->cursorPosition();
            e->setText(t.toUpper());
            e->setCursorPosition(pos);
          }
        });
        grid->addWidget(address_[k], i + 1, 0);
      } else {
        grid->addWidget(tag(new QLabel(group), T_COMMENTS), i + 1, 0);
      }
      colour_[k] = colour_combo(group);
      colour_[k]->setObjectName(i < 5 ? QStringLiteral("Color") + n : QStringLiteral("CommentColor"));
      back_[k] = colour_combo(group);
      // Background 0 leaves the editor's own background (it is not painted black).
      back_[k]->setItemText(0, QStringLiteral("None"));
      // A white swatch stands for None in place of the black one that index 0 had.
      QPixmap none(14, 14);
      none.fill(Qt::white);
      back_[k]->setItemIcon(0, QIcon(none));
      back_[k]->setObjectName(i < 5 ? QStringLiteral("BackColor") + n : QStringLiteral("CommentBackColor"));
      bold_[k] = new QCheckBox(group);
      bold_[k]->setObjectName(i < 5 ? QStringLiteral("Bold") + n : QStringLiteral("CommentBold"));
      grid->addWidget(colour_[k], i + 1, 1);
      grid->addWidget(back_[k], i + 1, 2);
      grid->addWidget(bold_[k], i + 1, 3);
    }
    use_highlight_ = tag(new QCheckBox(colours), T_USE_COLOR_HIGHLIGHT);
    use_highlight_->setObjectName(QStringLiteral("UseColorHighlight"));
    auto* v = new QVBoxLayout(colours);
    v->addWidget(group);
    v->addWidget(use_highlight_);
    v->addStretch(1);
  }

  // --- Options
  auto* options = new QWidget(pages_);
  pages_->addTab(options, QStringLiteral("Options"));
  {
    auto* v = new QVBoxLayout(options);
    // Each option check box is stored in options_ under its ini key. load_app_settings and choices
    // look the boxes up by the same literal keys, so a key renamed here must be renamed there too,
    // or value() returns null.
    auto option_box = [&](const char* key, const QString& text, QWidget* owner) {
      auto* c = new QCheckBox(text, owner);
      c->setObjectName(QString::fromLatin1(key));
      options_.insert(QString::fromLatin1(key), c);
      return c;
    };
    auto* restart = new QGroupBox(options);
    tag(restart, T_OPTIONS_REQUIRE_RESTART);
    auto* rv = new QVBoxLayout(restart);
    rv->addWidget(option_box("MultiServer", QStringLiteral("Use Multi Server (a frame for every machine)"), restart));
    rv->addWidget(option_box("MultiInstance", QStringLiteral("Allow more than one Lathmere on this data folder"), restart));
    auto* mazatrol = new QGroupBox(QStringLiteral("Mazatrol File Format"), restart);
    auto* mh = new QHBoxLayout(mazatrol);
    // Both radio buttons have the Mazatrol group box as parent, which makes them exclusive;
    // load_app_settings always checks one of them.
    camware_ = new QRadioButton(QStringLiteral("CAMWARE"), mazatrol);
    camware_->setObjectName(QStringLiteral("MazatrolCamware"));
    tarnwell_ = new QRadioButton(QStringLiteral("Tarnwell"), mazatrol);
    mh->addWidget(camware_);
    mh->addWidget(tarnwell_);
    mh->addStretch(1);
    rv->addWidget(mazatrol);
    v->addWidget(restart);
    auto* window = new QGroupBox(QStringLiteral("Window"), options);
    auto* wv = new QVBoxLayout(window);
    wv->addWidget(option_box("SaveLastMachine", QStringLiteral("Remember the machine and the window's layout at close"), window));
    wv->addWidget(option_box("SaveSplitterPosition", QStringLiteral("Keep the width of the left pane"), window));
    wv->addWidget(option_box("MultiSelectFiles", QStringLiteral("Select several files in the file list"), window));
    v->addWidget(window);
    v->addStretch(1);
  }

  // --- Remote Control: the mobile app's web server
  auto* remote = new QWidget(pages_);
  pages_->addTab(remote, QStringLiteral("Remote Control"));
  {
    remote_ = tag(new QCheckBox(remote), T_USE_REMOTE_MOBILE_APP);
    remote_->setObjectName(QStringLiteral("Remote"));
    ip_address_ = new QComboBox(remote);
    ip_address_->setObjectName(QStringLiteral("IPAddress"));
    // Editable so an address missing from the adapter list can be typed; NoInsert keeps the typed
    // text out of the list, and currentText still returns it.
    ip_address_->setEditable(true);
    ip_address_->setInsertPolicy(QComboBox::NoInsert);
    ip_address_->setToolTip(QStringLiteral("The address of this computer the phones reach; empty: no server"));
    ip_port_ = new QLineEdit(remote);
    ip_port_->setObjectName(QStringLiteral("IPPort"));
    auto* server = new QGroupBox(QStringLiteral("Server Address"), remote);
    auto* f = new QFormLayout(server);
    f->addRow(QStringLiteral("IP Address:"), ip_address_);
    f->addRow(problem_label(QStringLiteral("IPAddress")));
    f->addRow(QStringLiteral("Port:"), ip_port_);
    f->addRow(problem_label(QStringLiteral("IPPort")));
    auto* v = new QVBoxLayout(remote);
    v->addWidget(remote_);
    v->addWidget(server);
    auto* note = new QLabel(QStringLiteral("While the mobile app is in use, messages become status notes. The server "
                                           "restarts when these settings are saved."),
                            remote);
    note->setWordWrap(true);
    v->addWidget(note);
    v->addStretch(1);
  }

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(lang(TEXT_OK), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("AppSettingsSaveButton"));
  QPushButton* cancel = tag(buttons->addButton(QString(), QDialogButtonBox::RejectRole), T_CANCEL);
  cancel->setObjectName(QStringLiteral("AppSettingsCancelButton"));
  // The OK click runs save_app_settings and closes only on success, so a refused or failed save
  // leaves the dialog open with its problems shown.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (save_app_settings()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(pages_, 1);
  outer->addWidget(buttons);
  resize(560, 520);
}

// Null for a key that option_box never registered.
QCheckBox* AppSettingsDialog::option(const QString& key) const { return options_.value(key); }

// Empty while the label is hidden, so text left behind in a hidden label is never reported.
QString AppSettingsDialog::problem(const QString& key) const {
  const QLabel* l = problems_.value(key);
  return l && !l->isHidden() ? l->text() : QString();
}

// An empty text hides the label; an unknown key does nothing.
void AppSettingsDialog::show_problem(const QString& key, const QString& text) {
  if (QLabel* l = problems_.value(key)) {
    l->setText(text);
    l->setVisible(!text.isEmpty());
  }
}

void AppSettingsDialog::load_app_settings() {
  // loaded_ keeps every read value, including fields no widget edits, so choices passes them
  // through unchanged.
  const AppSettingsChoices c = read_app_settings_choices(IniFile(dnc_ini_path(ws_.data_folder())).read());
  loaded_ = c;
  language_->clear();
  // The built-in English entry always comes first; a stored LanguageFile not found in the list
  // falls back to index 0.
  language_->addItem(QString::fromLatin1(kDefaultEnglish));
  language_->addItems(language_files(ws_.data_folder()));
  const int lang_index = language_->findText(c.LanguageFile);
  language_->setCurrentIndex(lang_index < 0 ? 0 : lang_index);
  (c.large_editor_font ? editor_large_ : editor_small_)->setChecked(true);
  editor_bold_->setChecked(c.EditorBold);
  (c.large_file_font ? file_large_ : file_small_)->setChecked(true);
  file_bold_->setChecked(c.FileBold);
  (c.SetupPrint ? setup_print_ : setup_preview_)->setChecked(true);
  print_colour_->setChecked(c.PrintColor);
  // Six colour rows against five addresses: the comments row (k = 5) has no address edit.
  for (size_t k = 0; k < 6; ++k) {
    if (k < 5) address_[k]->setText(c.Address[k]);
    colour_[k]->setCurrentIndex(c.Color[k]);
    back_[k]->setCurrentIndex(c.BackColor[k]);
    bold_[k]->setChecked(c.Bold[k]);
  }
  use_highlight_->setChecked(c.UseColorHighlight);
  options_.value(u"MultiServer"_qs)->setChecked(c.MultiServer);
  options_.value(u"MultiInstance"_qs)->setChecked(c.MultiInstance);
  options_.value(u"SaveLastMachine"_qs)->setChecked(c.SaveLastMachine);
  options_.value(u"SaveSplitterPosition"_qs)->setChecked(c.SaveSplitterPosition);
  options_.value(u"MultiSelectFiles"_qs)->setChecked(c.MultiSelectFiles);
  (c.MazatrolCamware ? camware_ : tarnwell_)->setChecked(true);
  remote_->setChecked(c.Remote);
  ip_address_->clear();
#ifdef LATHMERE_WITH_HTTP
  // Without the HTTP build the list stays empty and the address can only be typed.
  ip_address_->addItems(list_adapter_addresses());
#endif
  // On an editable combo this sets the edit text even when the address is not among the listed
  // ones.
  ip_address_->setCurrentText(c.IPAddress);
  ip_port_->setText(QString::number(c.IPPort));
  // Clears the problems of an earlier refused save before the dialog is shown again.
  for (const QString& key : problems_.keys()) show_problem(key, QString());
  pages_->setCurrentIndex(0);
}

AppSettingsChoices AppSettingsDialog::choices() const {
  // Starting from loaded_ keeps IPPort as loaded; save_app_settings sets it only after the port
  // text passes its check.
  AppSettingsChoices c = loaded_;
  c.LanguageFile = language_->currentText();
  c.large_editor_font = editor_large_->isChecked();
  c.EditorBold = editor_bold_->isChecked();
  c.large_file_font = file_large_->isChecked();
  c.FileBold = file_bold_->isChecked();
  c.SetupPrint = setup_print_->isChecked();
  c.PrintColor = print_colour_->isChecked();
  for (size_t k = 0; k < 6; ++k) {
    // Trimmed and upper-cased here as well, since only typed edits are upper-cased live.
    if (k < 5) c.Address[k] = address_[k]->text().trimmed().toUpper();
    c.Color[k] = colour_[k]->currentIndex();
    c.BackColor[k] = back_[k]->currentIndex();
    c.Bold[k] = bold_[k]->isChecked();
  }
  c.UseColorHighlight = use_highlight_->isChecked();
  c.MultiServer = options_.value(u"MultiServer"_qs)->isChecked();
  c.MultiInstance = options_.value(u"MultiInstance"_qs)->isChecked();
  c.SaveLastMachine = options_.value(u"SaveLastMachine"_qs)->isChecked();
  c.SaveSplitterPosition = options_.value(u"SaveSplitterPosition"_qs)->isChecked();
  c.MultiSelectFiles = options_.value(u"MultiSelectFiles"_qs)->isChecked();
  c.MazatrolCamware = camware_->isChecked();
  c.Remote = remote_->isChecked();
  c.IPAddress = ip_address_->currentText().trimmed();
  return c;
}

bool AppSettingsDialog::save_app_settings() {
  AppSettingsChoices c = choices();
  bool refused = false;
  // Every check below runs even after one fails, so all problems show together.
  for (const QString& key : problems_.keys()) show_problem(key, QString());
  bool port_ok = false;
  const int port = ip_port_->text().trimmed().toInt(&port_ok);
  // Trimmed before parsing: " 8080 " is accepted, while "0", "70000" and "abc" are refused.
  if (!port_ok || port < 1 || port > 65535) {
    show_problem(QStringLiteral("IPPort"), QStringLiteral("A port is a number from 1 to 65535"));
    refused = true;
  } else {
    c.IPPort = port;
  }
  // An empty address passes this check, but with Remote on it is refused by the next branch.
  if (!c.IPAddress.isEmpty() && QHostAddress(c.IPAddress).isNull()) {
    show_problem(QStringLiteral("IPAddress"), QStringLiteral("\"%1\" is not an IP address").arg(c.IPAddress));
    refused = true;
  } else if (c.Remote && c.IPAddress.isEmpty()) {
    show_problem(QStringLiteral("IPAddress"),
                 QStringLiteral("Choose the address the phones reach this computer on"));
    refused = true;
  }
  // The built-in English entry needs no file; any other name must exist under the data folder.
  if (c.LanguageFile != QLatin1String(kDefaultEnglish) &&
      !QFileInfo::exists(language_file_path(c.LanguageFile, ws_.data_folder()))) {
    show_problem(QStringLiteral("LanguageFile"), QStringLiteral("The language file does not exist"));
    refused = true;
  }
  if (refused) {
    // A language problem opens page 0 (Settings); otherwise the only problems are the port and
    // address, on page 3 (Remote Control).
    pages_->setCurrentIndex(problem(u"LanguageFile"_qs).isEmpty() ? 3 : 0);
    return false;
  }
  IniFile ini(dnc_ini_path(ws_.data_folder()));
  QString error;
  if (!write_app_settings_choices(ini, c, &error)) {
    // Shown non-modally and deleted on close; returning false keeps the dialog open with loaded_
    // unchanged.
    auto* box = new MessageDialog(error, QString(), 0, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
  }
  // Compared with loaded_ before it is overwritten; `previous` keeps the old language for
  // load_and_apply_language.
  const bool language_changed = c.LanguageFile != loaded_.LanguageFile;
  const bool web_changed = c.Remote != loaded_.Remote || c.IPAddress != loaded_.IPAddress || c.IPPort != loaded_.IPPort;
  const QString previous = loaded_.LanguageFile;
  // Updated before the reload so the next save compares against what was just written.
  loaded_ = c;
  ws_.reload_app_settings();
  if (language_changed) {
    const QString message = load_and_apply_language(c.LanguageFile, previous, ws_.data_folder());
    // A message from applying the language goes into the language problem label, but the save
    // still returns true and the dialog is accepted.
    if (!message.isEmpty()) show_problem(QStringLiteral("LanguageFile"), message);
  }
  // Emitted after the workspace reload and the language change, with what changed for the
  // listeners.
  emit saved(language_changed, web_changed);
  return true;
}

}  // namespace lathmere::gui
