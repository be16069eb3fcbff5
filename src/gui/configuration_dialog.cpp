/*
 * A per-machine settings dialog: a tree on the left picks one page of a stacked widget, and each
 * page holds controls registered by key in fields_ (widgets), choices_ (radio button groups) and
 * problems_ (hidden red labels). show_machine_settings(channel) fills every control from the
 * workspace's record for that channel and must run first, since it sets channel_. save_clicked may
 * first ask to cancel a running send. save_machine_settings then reads the controls into a copy of
 * the stored record, collects problems from number parsing and from the workspace's rules, and
 * either shows them or saves through the workspace, emits saved and closes.
 */
#include "gui/configuration_dialog.h"

#include "gui/language_texts.h"
#include "gui/message_dialog.h"
#include "ports/port_list.h"
#include "settings/language.h"
#include "settings/machine_config.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace lathmere::gui {

namespace {

// Offered in the editable baud box; read_controls accepts any text here that parses as a number,
// not only these entries.
const QStringList kBaudRates = {u"110"_qs,   u"300"_qs,   u"600"_qs,   u"1200"_qs,   u"2400"_qs,
                                u"4800"_qs,  u"9600"_qs,  u"14400"_qs, u"19200"_qs,  u"38400"_qs,
                                u"56000"_qs, u"57600"_qs, u"115200"_qs, u"128000"_qs, u"256000"_qs};

// One radio button of a choice group: its text is used as it stands, or replaced by the language
// text for key.
struct Choice {
  QString text;
  LangKey key;  // kLangEntryCount: a fixed text
  // Becomes the button's id in its QButtonGroup, so it is what checkedId() returns and
  // read_controls stores; for parity it is the character code, 'E', 'N' or 'O'.
  int value;
};

}  // namespace

// All pages and controls are built once here; they stay empty until show_machine_settings fills
// them.
ConfigurationDialog::ConfigurationDialog(Workspace& workspace, QWidget* parent) : QDialog(parent), ws_(workspace) {
  setObjectName(QStringLiteral("SettingsDialog"));
  tag(this, T_SETTINGS);
  build();
}

// The helper lambdas share the form pointer, which page() repoints, so every field lands on the
// most recently created page. Tree items and stacked pages are appended in the same order, so a
// top-level item's index is its page's index, which the tree's selection handler and show_problems
// rely on.
void ConfigurationDialog::build() {
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("SettingsTree"));
  tree_->setHeaderHidden(true);
  tree_->setFixedWidth(170);
  pages_ = new QStackedWidget(this);

  // A page per tree node; fields are added to the page's form with a problem line below.
  QFormLayout* form = nullptr;
  auto page = [&](LangKey key) {
    auto* w = new QWidget(pages_);
    form = new QFormLayout(w);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    pages_->addWidget(w);
    auto* item = new QTreeWidgetItem(tree_, {lang(key)});
    item->setData(0, kLangKeyRole, static_cast<int>(key));
  };
  // The label is named key + "Problem" and registered in problems_ under key; QHash::insert
  // replaces an earlier label with the same key.
  auto problem_label = [&](const QString& key) {
    auto* l = new QLabel(this);
    l->setObjectName(key + QStringLiteral("Problem"));
    l->setStyleSheet(QStringLiteral("color: #c00000;"));
    l->setWordWrap(true);
    l->hide();
    problems_.insert(key, l);
    return l;
  };
  // A check box that labels the next field's row instead of a text (see add).
  QCheckBox* row_check = nullptr;
  // A field with its label, an optional button beside it and its problem line.
  auto add = [&](const QString& key, LangKey label, QWidget* w, const QString& suffix = {},
                 QPushButton* button = nullptr) -> QWidget* {
    // The key is both the object name and the lookup key for field(), show_machine_settings and
    // read_controls, so all three must spell it the same way.
    w->setObjectName(key);
    fields_.insert(key, w);
    auto* cell = new QWidget(this);
    auto* v = new QVBoxLayout(cell);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);
    if (button) {
      auto* h = new QHBoxLayout;
      h->addWidget(w, 1);
      h->addWidget(button);
      v->addLayout(h);
    } else {
      v->addWidget(w);
    }
    v->addWidget(problem_label(key));
    // A check box carries its own text and takes the whole row; with kLangEntryCount it is left
    // untagged and the caller sets its text, as AlwaysInitComm does.
    if (auto* check = qobject_cast<QCheckBox*>(w)) {
      if (label != kLangEntryCount) tag(check, label, suffix);
      form->addRow(cell);
    } else if (row_check) {
      // A box ticked to use the field stands as its label ("String", "Seconds After").
      form->addRow(row_check, cell);
      row_check = nullptr;
    } else {
      // With kLangEntryCount the suffix is the whole fixed label, e.g. "Comm Port:"; otherwise the
      // suffix goes to tag along with the language key.
      QLabel* l = label == kLangEntryCount ? new QLabel(suffix, this) : tag(new QLabel(this), label, suffix);
      form->addRow(l, cell);
    }
    return w;
  };
  auto text = [&](const QString& key, LangKey label, const QString& suffix = QStringLiteral(":")) {
    return static_cast<QLineEdit*>(add(key, label, new QLineEdit(this), suffix));
  };
  auto check = [&](const QString& key, LangKey label, const QString& suffix = {}) {
    return static_cast<QCheckBox*>(add(key, label, new QCheckBox(this), suffix));
  };
  // A choice of radio buttons in a group box; ids are the values written.
  auto choice = [&](const QString& key, LangKey title, const std::vector<Choice>& items) {
    // fields_ holds the group box, not the button group, so enabling or disabling the field
    // (file_type_changed) acts on the whole box; the QButtonGroup is kept in choices_.
    auto* box = new QGroupBox(this);
    tag(box, title);
    box->setObjectName(key);
    auto* h = new QHBoxLayout(box);
    auto* group = new QButtonGroup(box);
    group->setObjectName(key + QStringLiteral("Group"));
    for (const Choice& c : items) {
      auto* r = new QRadioButton(c.text, box);
      // Each button is named key_value, e.g. "CommDataBits_7".
      r->setObjectName(key + QLatin1Char('_') + QString::number(c.value));
      if (c.key != kLangEntryCount) tag(r, c.key);
      group->addButton(r, c.value);
      h->addWidget(r);
    }
    h->addStretch(1);
    fields_.insert(key, box);
    choices_.insert(key, group);
    form->addRow(box);
    // The problem label sits on its own row below the box, not inside it.
    form->addRow(problem_label(key));
    return group;
  };
  // The button finds its line edit through fields_ only when clicked, so it can be built before
  // add registers the field, as happens when browse(...) is an argument to add.
  auto browse = [&](const QString& key, bool folder, const QString& filter) {
    auto* b = new QPushButton(this);
    tag(b, T_BROWSE, QStringLiteral("..."));
    b->setObjectName(key + QStringLiteral("Browse"));
    connect(b, &QPushButton::clicked, this, [this, key, folder, filter] {
      auto* edit = qobject_cast<QLineEdit*>(fields_.value(key));
      if (!edit) return;
      // A folder dialog starts at the current text, or at the data folder when empty; the file
      // dialog below always starts at the data folder.
      const QString start = edit->text().isEmpty() ? ws_.data_folder() : edit->text();
      QString chosen;
      if (folder)
        chosen = QFileDialog::getExistingDirectory(this, QString(), start, QFileDialog::DontUseNativeDialog);
      else
        chosen = QFileDialog::getOpenFileName(this, QString(), ws_.data_folder(), filter, nullptr,
                                              QFileDialog::DontUseNativeDialog);
      // Cancelling keeps the text.
      if (chosen.isEmpty()) return;
      // A chosen folder always ends with a separator, e.g. "/home/x/programs" becomes
      // "/home/x/programs/".
      if (folder && !chosen.endsWith(QDir::separator())) chosen += QDir::separator();
      edit->setText(QDir::toNativeSeparators(chosen));
    });
    return b;
  };
  const QString script_filter = QStringLiteral("Script (*.lua);;All Files (*)");

  // --- Serial Format
  page(T_SERIAL_FORMAT);
  // Shows the section name of the machine being edited, in bold.
  machine_label_ = new QLabel(this);
  machine_label_->setObjectName(QStringLiteral("MachineNameLabel"));
  QFont bold = machine_label_->font();
  bold.setBold(true);
  machine_label_->setFont(bold);
  form->addRow(tag(new QLabel(this), T_CURRENT_FORMAT, QStringLiteral(":")), machine_label_);
  // Editable with NoInsert, so typed text is not added to the list; read_controls reads whatever
  // text is current.
  port_ = new QComboBox(this);
  port_->setEditable(true);
  port_->setInsertPolicy(QComboBox::NoInsert);
  port_->setToolTip(QStringLiteral("A device (/dev/ttyUSB0, /dev/serial/by-id/...), a port number (1 is "
                                   "/dev/ttyS0), a device server (tcp://host:port, rfc2217://host:port) or "
                                   "a simulated control (sim://NAME)"));
  auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
  refresh->setObjectName(QStringLiteral("RefreshPorts"));
  connect(refresh, &QPushButton::clicked, this, &ConfigurationDialog::list_serial_ports);
  add(QStringLiteral("CommDevice"), kLangEntryCount, port_, QStringLiteral("Comm Port:"), refresh);
  auto* baud = new QComboBox(this);
  baud->setEditable(true);
  baud->setInsertPolicy(QComboBox::NoInsert);
  baud->addItems(kBaudRates);
  add(QStringLiteral("CommBaudRate"), T_BAUD_RATE, baud, QStringLiteral(":"));
  choice(QStringLiteral("CommDataBits"), T_DATA_BITS, {{u"7"_qs, kLangEntryCount, 7}, {u"8"_qs, kLangEntryCount, 8}});
  choice(QStringLiteral("CommStopBits"), T_STOP_BITS, {{u"1"_qs, kLangEntryCount, 1}, {u"2"_qs, kLangEntryCount, 2}});
  choice(QStringLiteral("CommHandshake"), T_HANDSHAKING,
         {{u"XON/XOFF"_qs, kLangEntryCount, kHandshakeXonXoff},
          {u"None"_qs, T_NONE, kHandshakeNone},
          {u"Drip XON"_qs, kLangEntryCount, kHandshakeDripXon},
          {u"RTS / CTS"_qs, kLangEntryCount, kHandshakeRtsCts}});
  choice(QStringLiteral("PunchType"), T_FORMAT,
         {{u"ASCII"_qs, kLangEntryCount, kFormatAscii},
          {u"Other"_qs, kLangEntryCount, kFormatOther},
          {u"ISO"_qs, kLangEntryCount, kFormatIso}});
  choice(QStringLiteral("EOB"), T_END_OF_LINE,
         {{u"CR/LF"_qs, kLangEntryCount, 0}, {u"LF/CR/CR"_qs, kLangEntryCount, 1}, {u"LF"_qs, kLangEntryCount, 2}});
  choice(QStringLiteral("CommParity"), T_PARITY,
         {{u"Even"_qs, T_Even, 'E'}, {u"None"_qs, T_NONE, 'N'}, {u"Odd"_qs, T_ODD, 'O'}});
  auto* file_type = new QComboBox(this);
  file_type->addItems({u"Normal"_qs, u"Binary"_qs, u"Mazatrol"_qs, u"Mazatrol T1"_qs});
  add(QStringLiteral("FileType"), kLangEntryCount, file_type, QStringLiteral("File Type:"));
  // activated fires only on a user choice, not on setCurrentIndex, so show_machine_settings calls
  // file_type_changed itself.
  connect(file_type, &QComboBox::activated, this, &ConfigurationDialog::file_type_changed);

  // --- Files
  page(T_FILES);
  add(QStringLiteral("DefaultDir"), T_DEFAULT_READ_AND_DISPLAY_DIRECTORY, new QLineEdit(this), {},
      browse(QStringLiteral("DefaultDir"), true, {}));
  add(QStringLiteral("DefaultSaveDir"), T_DEFAULT_SAVE_DIRECTORY, new QLineEdit(this), QStringLiteral(":"),
      browse(QStringLiteral("DefaultSaveDir"), true, {}));
  text(QStringLiteral("DefaultExt"), T_DEFAULT_FILE_EXTENSION);
  check(QStringLiteral("FilterFiles"), T_FILTER_FILES);
  add(QStringLiteral("BackupDirectory"), T_BACKUP_DIRECTORY, new QLineEdit(this), QStringLiteral(":"),
      browse(QStringLiteral("BackupDirectory"), true, {}));

  // --- Machine
  page(T_MACHINE);
  check(QStringLiteral("StripComments"), T_STRIP_COMMENTS_WHEN_SENDING);
  text(QStringLiteral("StartCommentChar"), T_START_COMMENT_CHARACTER);
  text(QStringLiteral("EndCommentChar"), T_END_COMMENT_CHARACTER);
  text(QStringLiteral("BeforeString"), T_BEFORE_FILE);
  text(QStringLiteral("AfterString"), T_AFTER_FILE);
  text(QStringLiteral("StripChars"), T_STRIP_CHARACTERS);
  text(QStringLiteral("PunchWait"), T_CHARACTER_DELAY_MILLISECONDS);
  check(QStringLiteral("StripBlankLines"), T_STRIP_BLANK_LINES);

  // --- Start and End
  page(T_START_AND_END);
  check(QStringLiteral("WaitForSignal"), T_WAIT_FOR_SIGNAL_FROM_MACHINE_BEFORE_SEND);
  // A heading row with no field; the check boxes after it are its options.
  form->addRow(tag(new QLabel(this), T_END_RECEIVE_FILE_ON, QStringLiteral(":")));
  check(QStringLiteral("EndChar34"), T_CHARS, QStringLiteral(" #3, #4"));
  auto* char20 = check(QStringLiteral("EndChar20"), T_CHAR_20);
  auto* second = check(QStringLiteral("EndSecondPercent"), T_SECOND_PERCENT);
  // "Char #20" and "Second %" exclude each other.
  connect(char20, &QCheckBox::toggled, this, [second](bool on) {
    if (on) second->setChecked(false);
  });
  connect(second, &QCheckBox::toggled, this, [char20](bool on) {
    if (on) char20->setChecked(false);
  });
  // Registers a check box in fields_ and a problem label for its key, but does not lay either out;
  // the next add() uses the box as its row's label through row_check.
  auto labelling_check = [&](const QString& key, LangKey label) {
    auto* c = tag(new QCheckBox(this), label);
    c->setObjectName(key);
    fields_.insert(key, c);
    auto* l = problem_label(key);
    l->setParent(this);
    row_check = c;
    return c;
  };
  labelling_check(QStringLiteral("EndOnString"), T_STRING);
  // Takes the row_check branch of add, so the "String" box stands as this line edit's label.
  text(QStringLiteral("EndofReceiveString"), kLangEntryCount, {});
  labelling_check(QStringLiteral("AfterReceiveTimer"), T_SECONDS_AFTER);
  text(QStringLiteral("AutoReceiveSeconds"), kLangEntryCount, {});
  auto* send20 = check(QStringLiteral("SendChar20"), T_SEND);
  // The box's text combines two language texts, "Send" and "Char #20", with a space between.
  tag_pair(send20, T_SEND, QStringLiteral(" "), T_CHAR_20);

  // --- Auto Serve
  page(T_AUTO_SERVE);
  auto* serve = check(QStringLiteral("AutoServe"), T_USE_AUTO_SERVE_DNC);
  // Remembers that the user clicked the box since the last show_machine_settings; save_clicked
  // then skips the question about a running receive.
  connect(serve, &QCheckBox::clicked, this, [this] { auto_serve_clicked_ = true; });
  text(QStringLiteral("GetCommand"), T_GET_FILE);
  text(QStringLiteral("SaveCommand"), T_SAVE_FILE);
  text(QStringLiteral("LogCommand"), T_GET_LOG);
  text(QStringLiteral("ResetCommand"), T_RESET);
  text(QStringLiteral("AutoSaveCommand"), T_AUTO_SAVE);
  text(QStringLiteral("LogProgNumber"), T_LOG_PROGRAM_NUMBER, {});

  // --- Editor
  page(T_EDITOR);
  text(QStringLiteral("RenumberStart"), T_START_NUMBER);
  text(QStringLiteral("RenumberIncrement"), T_INCREMENT_NUMBER);
  check(QStringLiteral("ExistingOnly"), T_EXISTING_ONLY);
  check(QStringLiteral("AddSpaces"), T_ADD_SPACES);
  check(QStringLiteral("IncludeComments"), T_INCLUDE_COMMENTS);

  // --- Scripts
  page(T_SCRIPTS);
  // Labels sit above their fields on this page, leaving the long script paths the full width.
  form->setRowWrapPolicy(QFormLayout::WrapAllRows);
  const std::pair<const char*, LangKey> scripts[] = {{"InputFilter", T_INPUT_SCRIPT},
                                                     {"OutputFilter", T_OUTPUT_SCRIPT},
                                                     {"SendEvent", T_SEND_SCRIPT},
                                                     {"ReceiveEvent", T_RECEIVE_SCRIPT}};
  for (const auto& [key, label] : scripts) {
    const QString k = QString::fromLatin1(key);
    auto* edit = new QLineEdit(this);
    edit->setPlaceholderText(QStringLiteral("(none)"));
    add(k, label, edit, {}, browse(k, false, script_filter));
  }

  // --- Advanced
  page(T_ADVANCED);
  // Though hidden, the group is still filled by show_machine_settings and read by read_controls,
  // so the stored send_char_or_line passes through unchanged.
  auto* method = choice(QStringLiteral("SendByLine"), T_OUTPUT_METHOD,
                        {{u"Send by Character"_qs, T_SEND_BY_CHARACTER, 0}, {u"Send by Line"_qs, T_SEND_BY_LINE, 1}});
  // The output method is kept as it is; the group stays hidden.
  static_cast<QWidget*>(method->parent())->hide();
  check(QStringLiteral("UseSubPrograms"), T_USE_SUB_PROGRAMS);
  check(QStringLiteral("UseLOOP"), T_USE_LOOP_COMMAND);
  add(QStringLiteral("CharTransFile"), T_CHARACTER_TRANSLATION_FILE, new QLineEdit(this), QStringLiteral(":"),
      browse(QStringLiteral("CharTransFile"), false, QStringLiteral("All Files (*)")));
  check(QStringLiteral("AlwaysInitComm"), kLangEntryCount)->setText(QStringLiteral("Turn On DTR Signal"));

  // Tree index and page index match because both were appended in the same order in page().
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (item) pages_->setCurrentIndex(tree_->indexOfTopLevelItem(item));
  });

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* save = tag(buttons->addButton(QString(), QDialogButtonBox::AcceptRole), T_SAVE);
  save->setObjectName(QStringLiteral("SettingsSaveButton"));
  QPushButton* cancel = tag(buttons->addButton(QString(), QDialogButtonBox::RejectRole), T_CANCEL);
  cancel->setObjectName(QStringLiteral("SettingsCancelButton"));
  QPushButton* help = tag(buttons->addButton(QString(), QDialogButtonBox::HelpRole), T_HELP);
  help->setObjectName(QStringLiteral("SettingsHelpButton"));
  connect(save, &QPushButton::clicked, this, &ConfigurationDialog::save_clicked);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Triggers the first action named HelpIndexAction found among the top-level windows; if none has
  // it, the button does nothing.
  connect(help, &QPushButton::clicked, this, [] {
    // The manual opens from the main window's Help menu; the dialog's button does the same.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (QAction* a = w->findChild<QAction*>(QStringLiteral("HelpIndexAction"))) {
        a->trigger();
        return;
      }
  });

  auto* body = new QHBoxLayout;
  body->addWidget(tree_);
  body->addWidget(pages_, 1);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(body, 1);
  outer->addWidget(buttons);
  resize(720, 520);
  // Opens on the first page, Serial Format.
  tree_->setCurrentItem(tree_->topLevelItem(0));
}

QWidget* ConfigurationDialog::field(const QString& key) const { return fields_.value(key); }

// Returns text only while the label is visible, so a cleared or hidden problem reads as empty.
QString ConfigurationDialog::problem(const QString& key) const {
  const QLabel* l = problems_.value(key);
  return l && !l->isHidden() ? l->text() : QString();
}

// Rebuilds the list from com_port_entries but keeps the text that was shown, even a typed one not
// in the list, since the box is editable.
void ConfigurationDialog::list_serial_ports() {
  const QString current = port_->currentText();
  port_->clear();
  for (const ComPortEntry& e : com_port_entries()) {
    port_->addItem(e.name);
    // The adapter hint of the entry, shown when the mouse rests on it in the list.
    port_->setItemData(port_->count() - 1, e.name + QStringLiteral("  (") + e.friendly_name + QLatin1Char(')'),
                       Qt::ToolTipRole);
  }
  port_->setCurrentText(current);
}

// Resets auto_serve_clicked_ and the problem lines, so each showing starts from the stored record.
void ConfigurationDialog::show_machine_settings(int channel) {
  channel_ = channel;
  auto_serve_clicked_ = false;
  const MachineSettingsRecord& r = ws_.machine_settings(channel);
  machine_label_->setText(ws_.section_of(channel));
  list_serial_ports();
  // A named device wins; otherwise the port number is shown, e.g. comm_port 1 with no CommDevice
  // shows "1".
  port_->setCurrentText(r.CommDevice.isEmpty() ? QString::number(r.comm_port) : r.CommDevice);
  qobject_cast<QComboBox*>(field(u"CommBaudRate"_qs))->setCurrentText(QString::number(r.comm_baud_rate));
  // Checks the button whose id equals value. With no such button, exclusivity is turned off for a
  // moment, because an exclusive group will not uncheck its checked button; the group is then left
  // with nothing checked. For example comm_data_bits 6 leaves no button checked, so read_controls'
  // chosen() gets -1 and keeps 6.
  auto set_choice = [&](const char* key, int value) {
    QButtonGroup* g = choices_.value(QString::fromLatin1(key));
    if (QAbstractButton* b = g->button(value)) {
      b->setChecked(true);
    } else if (QAbstractButton* c = g->checkedButton()) {
      g->setExclusive(false);
      c->setChecked(false);
      g->setExclusive(true);
    }
  };
  set_choice("CommDataBits", r.comm_data_bits);
  set_choice("CommStopBits", r.comm_stop_bits);
  // A binary machine always shows None for handshaking, whatever is stored.
  set_choice("CommHandshake", r.file_type == kFileBinary ? kHandshakeNone : r.comm_handshake);
  set_choice("PunchType", r.punch_format);
  set_choice("EOB", r.EOB_type);
  // Parity is matched by upper-cased character code, so a stored 'e' checks the 'E' button.
  set_choice("CommParity", r.comm_parity.toUpper().unicode());
  set_choice("SendByLine", r.send_char_or_line);
  auto* type = qobject_cast<QComboBox*>(field(u"FileType"_qs));
  // An out-of-range file type shows as the first entry, "Normal".
  type->setCurrentIndex(r.file_type >= 0 && r.file_type < 4 ? r.file_type : 0);
  // Enables or disables the serial groups to match, since setCurrentIndex does not emit activated.
  file_type_changed(type->currentIndex());
  auto set_text = [&](const char* key, const QString& v) { qobject_cast<QLineEdit*>(field(QString::fromLatin1(key)))->setText(v); };
  auto set_check = [&](const char* key, bool v) { qobject_cast<QCheckBox*>(field(QString::fromLatin1(key)))->setChecked(v); };
  set_text("PunchWait", QString::number(r.punch_wait));
  set_text("DefaultDir", r.DefaultReadDirectory);
  set_text("DefaultSaveDir", r.DefaultSaveDirectory);
  set_text("BackupDirectory", r.backup_directory);
  set_text("DefaultExt", r.DefaultExtension);
  set_check("FilterFiles", r.FilterFiles);
  set_check("StripComments", r.StripComments);
  set_text("StartCommentChar", r.StartCommentChar);
  set_text("EndCommentChar", r.EndCommentChar);
  set_text("BeforeString", r.BeforeString);
  set_text("AfterString", r.AfterString);
  set_text("StripChars", r.StripChars);
  set_check("StripBlankLines", r.StripBlankLines);
  set_check("WaitForSignal", r.WaitForSignalChecked);
  set_check("EndChar34", r.EndChar34);
  set_check("EndSecondPercent", r.EndSecondPercent);
  set_check("EndChar20", r.EndChar20);
  set_check("EndOnString", r.EndOnString);
  set_text("EndofReceiveString", r.EndofReceiveString);
  set_check("AfterReceiveTimer", r.AfterReceiveTimer);
  set_text("AutoReceiveSeconds", QString::number(r.AutoReceiveSeconds));
  set_check("SendChar20", r.SendChar20);
  // Shown ticked only when the file type is kFileNormal, whatever auto_dnc_flag holds.
  set_check("AutoServe", r.auto_dnc_flag && r.file_type == kFileNormal);
  set_text("GetCommand", r.GetCommand);
  set_text("SaveCommand", r.SaveCommand);
  set_text("LogCommand", r.LogCommand);
  set_text("ResetCommand", r.ResetCommand);
  set_text("AutoSaveCommand", r.AutoSaveCommand);
  set_text("LogProgNumber", r.LogProgNumber);
  set_text("RenumberStart", QString::number(r.RenumberStart));
  set_text("RenumberIncrement", QString::number(r.RenumberIncrement));
  set_check("ExistingOnly", r.ExistingOnly);
  set_check("AddSpaces", r.AddSpaces);
  set_check("IncludeComments", r.IncludeComments);
  set_text("InputFilter", r.ReceiveLineScript);
  set_text("OutputFilter", r.SendLineScript);
  set_text("SendEvent", r.SendButtonScript);
  set_text("ReceiveEvent", r.ReceiveButtonScript);
  set_check("UseSubPrograms", r.UseSubprograms);
  set_check("UseLOOP", r.UseLOOP);
  set_text("CharTransFile", r.CharTransFile);
  set_check("AlwaysInitComm", r.always_init_comm);
  show_problems({});
}

// For kFileBinary the six serial groups are disabled and None handshaking is checked; for any
// other type they are enabled again, keeping whatever was checked.
void ConfigurationDialog::file_type_changed(int type) {
  // A binary machine sends 8N1 without flow control: the serial format is not its own.
  const bool serial = type != kFileBinary;
  for (const char* key : {"CommDataBits", "CommStopBits", "CommHandshake", "PunchType", "EOB", "CommParity"})
    field(QString::fromLatin1(key))->setEnabled(serial);
  if (!serial) {
    if (QAbstractButton* none = choices_.value(u"CommHandshake"_qs)->button(kHandshakeNone)) none->setChecked(true);
  }
}

// Starts from the stored record, so fields without a control and groups with nothing checked keep
// their stored values; each number that does not parse adds a problem under its key.
MachineSettingsRecord ConfigurationDialog::read_controls(QList<ConfigProblem>* problems) const {
  MachineSettingsRecord r = ws_.machine_settings(channel_);
  auto line = [&](const char* key) { return qobject_cast<QLineEdit*>(field(QString::fromLatin1(key)))->text(); };
  auto ticked = [&](const char* key) { return qobject_cast<QCheckBox*>(field(QString::fromLatin1(key)))->isChecked(); };
  // checkedId() is -1 when no button is checked (see set_choice), and then the stored value is
  // kept.
  auto chosen = [&](const char* key, int keep) {
    const int id = choices_.value(QString::fromLatin1(key))->checkedId();
    return id == -1 ? keep : id;
  };
  // On a parse failure the problem names the text as typed and the stored value is returned, so
  // prepare_machine_config later checks that value instead.
  auto number = [&](const char* key, const QString& text, int keep, bool truncate = false) {
    const std::optional<int> v = truncate ? config_number_truncated(text) : config_number(text);
    if (!v) {
      problems->push_back({QString::fromLatin1(key), QStringLiteral("\"%1\" is not a number").arg(text)});
      return keep;
    }
    return *v;
  };

  const QString port = port_->currentText().trimmed();
  if (config_number(port) && !port.contains(QLatin1Char('/'))) {
    r.comm_port = number("CommDevice", port, r.comm_port);
    r.CommDevice.clear();
  } else if (port.isEmpty()) {
    problems->push_back({u"CommDevice"_qs, u"Choose the machine's port"_qs});
  } else {
    r.CommDevice = port;
  }
  // An unparsed baud rate becomes 0, not the stored rate.
  r.comm_baud_rate = number("CommBaudRate", qobject_cast<QComboBox*>(field(u"CommBaudRate"_qs))->currentText(), 0);
  r.comm_data_bits = chosen("CommDataBits", r.comm_data_bits);
  r.comm_stop_bits = chosen("CommStopBits", r.comm_stop_bits);
  r.comm_handshake = chosen("CommHandshake", r.comm_handshake);
  r.punch_format = chosen("PunchType", r.punch_format);
  r.EOB_type = chosen("EOB", r.EOB_type);
  // The checked id is the parity character's code, turned back into a QChar.
  r.comm_parity = QChar(chosen("CommParity", r.comm_parity.unicode()));
  r.send_char_or_line = chosen("SendByLine", r.send_char_or_line);
  // The combo index is taken as the file type directly, in the order Normal, Binary, Mazatrol,
  // Mazatrol T1.
  r.file_type = qobject_cast<QComboBox*>(field(u"FileType"_qs))->currentIndex();
  r.auto_dnc_flag = ticked("AutoServe");
  r.WaitForSignalChecked = ticked("WaitForSignal");
  r.punch_wait = number("PunchWait", line("PunchWait"), r.punch_wait);
  r.DefaultReadDirectory = line("DefaultDir");
  r.DefaultSaveDirectory = line("DefaultSaveDir");
  r.backup_directory = line("BackupDirectory");
  r.DefaultExtension = line("DefaultExt");
  r.FilterFiles = ticked("FilterFiles");
  r.StripComments = ticked("StripComments");
  r.StartCommentChar = line("StartCommentChar");
  r.EndCommentChar = line("EndCommentChar");
  r.BeforeString = line("BeforeString");
  r.AfterString = line("AfterString");
  r.StripChars = line("StripChars");
  r.StripBlankLines = ticked("StripBlankLines");
  r.EndChar34 = ticked("EndChar34");
  r.EndChar20 = ticked("EndChar20");
  r.EndSecondPercent = ticked("EndSecondPercent");
  r.EndOnString = ticked("EndOnString");
  r.EndofReceiveString = line("EndofReceiveString");
  r.AfterReceiveTimer = ticked("AfterReceiveTimer");
  r.AutoReceiveSeconds = number("AutoReceiveSeconds", line("AutoReceiveSeconds"), r.AutoReceiveSeconds, true);
  r.SendChar20 = ticked("SendChar20");
  r.GetCommand = line("GetCommand");
  r.SaveCommand = line("SaveCommand");
  r.LogCommand = line("LogCommand");
  r.ResetCommand = line("ResetCommand");
  r.AutoSaveCommand = line("AutoSaveCommand");
  r.LogProgNumber = line("LogProgNumber");
  r.RenumberStart = number("RenumberStart", line("RenumberStart"), r.RenumberStart);
  r.RenumberIncrement = number("RenumberIncrement", line("RenumberIncrement"), r.RenumberIncrement);
  r.ExistingOnly = ticked("ExistingOnly");
  r.AddSpaces = ticked("AddSpaces");
  r.IncludeComments = ticked("IncludeComments");
  r.ReceiveLineScript = line("InputFilter").trimmed();
  r.SendLineScript = line("OutputFilter").trimmed();
  r.SendButtonScript = line("SendEvent").trimmed();
  r.ReceiveButtonScript = line("ReceiveEvent").trimmed();
  // A line script that was changed is prepared again before it runs.
  if (r.ReceiveLineScript != ws_.machine_settings(channel_).ReceiveLineScript) r.compiled[1] = false;
  if (r.SendLineScript != ws_.machine_settings(channel_).SendLineScript) r.compiled[2] = false;
  r.UseSubprograms = ticked("UseSubPrograms");
  r.UseLOOP = ticked("UseLOOP");
  r.CharTransFile = line("CharTransFile").trimmed();
  r.always_init_comm = ticked("AlwaysInitComm");
  return r;
}

// Every problem label is cleared and hidden first, so an empty list removes all red text. Several
// problems for one key are joined on separate lines.
void ConfigurationDialog::show_problems(const QList<ConfigProblem>& problems) {
  for (QLabel* l : std::as_const(problems_)) {
    l->clear();
    l->hide();
  }
  bool shown = false;
  for (const ConfigProblem& p : problems) {
    QLabel* l = problems_.value(p.key);
    if (!l) continue;
    l->setText(l->text().isEmpty() ? p.text : l->text() + QLatin1Char('\n') + p.text);
    l->show();
    // The page of the first refused field comes to the front.
    if (!shown) {
      // Walks up from the label until it reaches a widget that is a page of pages_, then selects
      // that page's tree item.
      for (QWidget* w = l; w; w = w->parentWidget()) {
        const int page = pages_->indexOf(w);
        if (page >= 0) {
          tree_->setCurrentItem(tree_->topLevelItem(page));
          break;
        }
      }
      shown = true;
    }
  }
}

// Does nothing when channel_ is beyond the workspace's channels.
void ConfigurationDialog::save_clicked() {
  if (channel_ >= ws_.channel_count()) return;
  const ChannelSnapshot s = ws_.channel(channel_).snapshot();
  // A machine serving automatically always waits for its command: that wait is ended
  // and begun again without a question. A send is not ended without one.
  const bool ask = s.punching || (s.receiving && !s.auto_serve && !auto_serve_clicked_);
  if (ask) {
    // The question is opened without blocking, and the dialog stays open while it waits.
    auto* box = new MessageDialog(lang(T_CANT_SAVE_WHEN_SENDING), QStringLiteral("Cancel Send?"), 1, this);
    box->setObjectName(QStringLiteral("CancelSendQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &MessageDialog::answered, this, [this](int answer) {
      if (answer != 6) return;
      // Only answer 6 leads on: the channel is reset before the settings are saved.
      ws_.channel(channel_).reset();
      save_machine_settings();
    });
    box->open();
    return;
  }
  // Cleared here so the click counts only for this save.
  auto_serve_clicked_ = false;
  save_machine_settings();
}

// Problems from reading the controls come before those from prepare_machine_config, and only the
// first problem per key is kept. So a number refused as typed shows its own message rather than
// the rule's message about the kept value.
bool ConfigurationDialog::save_machine_settings() {
  QList<ConfigProblem> problems;
  MachineSettingsRecord r = read_controls(&problems);
  problems += ws_.prepare_machine_config(channel_, r);
  // Numbers refused as typed keep their own message (the rules saw the kept value).
  QList<ConfigProblem> shown;
  for (const ConfigProblem& p : problems) {
    bool seen = false;
    for (const ConfigProblem& q : shown) seen = seen || (q.key == p.key);
    if (!seen) shown.push_back(p);
  }
  if (!shown.isEmpty()) {
    show_problems(shown);
    return false;
  }
  QString error;
  // Copied so the callback keeps reporting the channel saved here, even after the dialog is shown
  // again for another machine.
  const int channel = channel_;
  if (!ws_.save_machine_config(
          channel, r, this, [this, channel](const QString& outcome) { emit applied(channel, outcome); }, &error)) {
    // A failed write shows the workspace's error text, and the dialog stays open with its controls
    // as they are.
    auto* box = new MessageDialog(error, QString(), 0, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
  }
  // Problem lines are cleared, saved is emitted, and the dialog closes only after a successful
  // write.
  show_problems({});
  emit saved(channel);
  accept();
  return true;
}

}  // namespace lathmere::gui
