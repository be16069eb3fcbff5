/*
 * Builds the main window: a left tab widget holding the machine list and the file browser, and a
 * right pane with a machine dropdown over a stack of one MachineFrame per workspace channel, plus
 * the File, Edit, Settings and Help menus. listen routes each channel event to the frame at that
 * channel index and, in multi-machine mode, to the list model as well. build_channels recreates
 * the frames, dropdown and list entries whenever the workspace loads machines, and select_machine
 * with show_selection keeps them all on the workspace's current machine. Most actions commit the
 * frame's typed text to its channel before asking the channel to act, and dialogs open non-modally
 * with results arriving through signals or callbacks. Closing asks the workspace first and is
 * completed in a second pass of closeEvent.
 */
#include "gui/main_window.h"

#ifdef LATHMERE_WITH_DBUS
#include "gui/editor_link_menu.h"
#endif

#include "app/window_rules.h"
#include "editor/check_file.h"
#include "editor/file_list.h"
#include "editor/highlight.h"
#include "editor/utilities.h"
#include "gui/file_browser.h"
#include "gui/app_settings_dialog.h"
#include "gui/configuration_dialog.h"
#include "gui/glyphs.h"
#include "gui/language_texts.h"
#include "gui/machines_dialog.h"
#include "gui/message_dialog.h"
#include "gui/nc_file_dialogs.h"
#include "gui/print_program.h"
#include "gui/shortcut_dialogs.h"
#include "gui/utilities_menu.h"
#include "scripting/script_environment.h"
#include "settings/command_line.h"
#include "settings/data_folder.h"
#include "settings/ini_file.h"
#include "settings/language.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace lathmere::gui {

namespace {

// Starting width in pixels of the left pane; the right pane gets the rest of the window width.
constexpr int kInitialLeftWidth = 280;

// The tip shown on a menu entry that later() adds disabled.
QString later_tip(const QString& what) { return what + QStringLiteral(" comes in a later version"); }

}  // namespace

MainWindow::MainWindow(Workspace& workspace, QuestionRelay& relay, MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), ws_(workspace), relay_(relay), options_(std::move(options)) {
  setObjectName(QStringLiteral("TPunch_d"));
  setWindowTitle(QStringLiteral("Lathmere"));
  setWindowIcon(glyph_icon(Glyph::AppIcon, false));
  setMinimumSize(349, 241);
  // A positive screen_ppi from the options overrides the screen; otherwise logical DPI times the
  // device pixel ratio, e.g. 96 × 2 = 192 on a doubled display, or 96 with no screen. Anything
  // lower is raised to 96, so scale and glyph size are never chosen for less than 96.
  double ppi = options_.screen_ppi;
  if (ppi <= 0) {
    const QScreen* s = QGuiApplication::primaryScreen();
    ppi = s ? s->logicalDotsPerInch() * s->devicePixelRatio() : 96.0;
  }
  ppi = std::max(ppi, 96.0);
  ui_scale_ = ui_scale_for(ppi);
  large_ = large_glyphs_for(ppi);

  // Left pane: the machine list and the file browser.
  left_ = new QTabWidget(this);
  left_->setObjectName(QStringLiteral("LeftPages"));
  model_ = new MachineListModel(this);
  list_ = new QListView(left_);
  list_->setObjectName(QStringLiteral("MachineList"));
  list_->setModel(model_);
  // The delegate gets the same scale and glyph size as the rest of the window and is parented to
  // the list, so it goes with it.
  list_->setItemDelegate(new MachineListDelegate(ui_scale_, large_, list_));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Uniform sizes let the view take one delegate size hint for every row, which fits the
  // delegate's fixed entry height.
  list_->setUniformItemSizes(true);
  left_->addTab(list_, lang(T_MACHINES));
  tag(list_, T_MACHINES);
  // The file browser shows the list the scripts' file-list functions share.
  browser_ = new FileBrowser(ScriptEnvironment::shared(ws_.data_folder()).file_list(), ini_path(),
                             ws_.app_settings().ColumnSizes, ui_scale_, left_);
  // It starts in the data folder; a machine's DefaultDir takes it there when selected.
  browser_->show_folder(ws_.data_folder());
  browser_->set_multi_select(ws_.app_settings().MultiSelectFiles);
  {
    const IniFile ini(ini_path());
    // Without the keys in DNC.ini the file list uses size 9, not bold.
    browser_->set_list_font(ini.readInt(QStringLiteral("Lathmere"), QStringLiteral("FileFontSize"), 9),
                            ini.readBool(QStringLiteral("Lathmere"), QStringLiteral("FileBold"), false));
  }
  left_->addTab(browser_, lang(T_FILES));
  tag(browser_, T_FILES);
  connect(browser_, &FileBrowser::message, this, &MainWindow::show_message);
  connect(browser_, &FileBrowser::load_requested, this, &MainWindow::load_from_browser);
  connect(browser_, &FileBrowser::print_requested, this, &MainWindow::print_file);
  connect(browser_, &FileBrowser::setup_sheet_requested, this, &MainWindow::setup_sheet);
  // The window title shows the browser's folder, so a folder change retitles it.
  connect(browser_, &FileBrowser::folder_changed, this, [this] { apply_titles(); });
  // F2 anywhere in the window clears the filter.
  auto* clear_filter = new QAction(QStringLiteral("Clear Filter"), this);
  clear_filter->setObjectName(QStringLiteral("ClearFilterAction"));
  clear_filter->setShortcut(Qt::Key_F2);
  // WindowShortcut makes F2 work whichever child of the window has focus.
  clear_filter->setShortcutContext(Qt::WindowShortcut);
  connect(clear_filter, &QAction::triggered, browser_, &FileBrowser::clear_filter);
  addAction(clear_filter);

  // Right pane: the machine dropdown above one page per machine.
  auto* right = new QWidget(this);
  auto* strip = new QHBoxLayout;
  strip->addWidget(tag(new QLabel(right), T_MACHINE, QStringLiteral(":")));
  dropdown_ = new QComboBox(right);
  dropdown_->setObjectName(QStringLiteral("MachineDropdown"));
  dropdown_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  strip->addWidget(dropdown_, 1);
  pages_ = new QStackedWidget(right);
  pages_->setObjectName(QStringLiteral("MachinePages"));
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(2, 4, 2, 2);
  right_layout->addLayout(strip);
  right_layout->addWidget(pages_, 1);

  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("Splitter1"));
  splitter_->addWidget(left_);
  splitter_->addWidget(right);
  splitter_->setChildrenCollapsible(false);
  left_->setMinimumWidth(SplitterRule::kMinPane);
  right->setMinimumWidth(SplitterRule::kMinPane);
  splitter_->setHandleWidth(splitter_width(ui_scale_, large_));
  splitter_->setStretchFactor(1, 1);
  setCentralWidget(splitter_);
  resize(1100, 720);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centred on the screen, and no larger than it.
    const QRect room = screen->availableGeometry();
    resize(std::min(width(), room.width()), std::min(height(), room.height()));
    // Moved after the shrink so that the final size, not 1100 × 720, is centred in the available
    // area.
    move(room.center() - rect().center());
  }
  // Requested after the window has its final width, e.g. 1100 wide gives 280 and 820; resizeEvent
  // may then correct the left width from the saved settings.
  splitter_->setSizes({kInitialLeftWidth, width() - kInitialLeftWidth});
  // Each drag stores the left pane's share of the splitter width and the shown tab in the
  // workspace; finish_close stores them once more.
  connect(splitter_, &QSplitter::splitterMoved, this, [this](int pos, int) {
    ws_.set_view_state(left_pane_percent(pos, splitter_->width()), left_->currentIndex());
  });

  find_ = new FindDialog(this);
  connect(find_, &FindDialog::not_found, this, [this](const QString& text) { show_message(text, QString(), 0); });

  build_menus();
  listen();
  // Choosing the machine that is already current changes nothing.
  connect(dropdown_, &QComboBox::activated, this, [this](int index) {
    // The dropdown is filled from machine_names in order, so its index is the machine index.
    if (index != ws_.current_machine_index()) select_machine(index);
  });
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) {
    // The list has one row per channel in index order and the row is passed as the machine index;
    // clicking the current row changes nothing.
    if (i.row() != ws_.current_machine_index()) select_machine(i.row());
  });
  connect(&relay_, &QuestionRelay::asked, this, &MainWindow::ask);
}

MainWindow::~MainWindow() = default;

// Adds a disabled entry whose tooltip and status tip both say the feature comes later.
QAction* MainWindow::later(QMenu* menu, const QString& text, const QString& what) {
  QAction* a = menu->addAction(text);
  a->setEnabled(false);
  a->setToolTip(later_tip(what));
  a->setStatusTip(later_tip(what));
  return a;
}

// Matches the object name or the text without '&', so "&Load" is found as "Load"; the first match
// in findChildren order wins and nullptr means none.
QAction* MainWindow::action(const QString& name) const {
  for (QAction* a : findChildren<QAction*>())
    if (a->objectName() == name || a->text().remove(QLatin1Char('&')) == name) return a;
  return nullptr;
}

void MainWindow::build_menus() {
  QMenu* file = tag(menuBar()->addMenu(QString()), T_FILE, {}, QStringLiteral("&"));
  file->setToolTipsVisible(true);
  QAction* load = tag(file->addAction(QString()), T_LOAD, QStringLiteral("..."));
  load->setObjectName(QStringLiteral("LoadAction"));
  connect(load, &QAction::triggered, this, &MainWindow::load_dialog);
  QAction* save_as = tag(file->addAction(QString()), T_SAVE_AS, QStringLiteral("..."));
  save_as->setObjectName(QStringLiteral("SaveAsAction"));
  // The Save button's action: the save dialog, under any name.
  connect(save_as, &QAction::triggered, this, [this] {
    if (MachineFrame* f = current_frame()) f->save();
  });
  QAction* renumber_item = tag(file->addAction(QString(), this, &MainWindow::renumber), T_RENUMBER);
  renumber_item->setObjectName(QStringLiteral("RenumberAction"));
  // Entries collected in text_actions_ are disabled by apply_file_type_menus while the current
  // machine's file type is binary.
  text_actions_ = {load, save_as, renumber_item};
  QAction* setup = tag(file->addAction(QString(), this, &MainWindow::setup_sheet), T_SETUP_SHEET);
  setup->setObjectName(QStringLiteral("SetupSheetAction"));
  QMenu* vantor = file->addMenu(QStringLiteral("Vantor"));
  vantor->setToolTipsVisible(true);
  vantor->menuAction()->setObjectName(QStringLiteral("VantorMenu"));
  // The submenu's own action is collected too, so the whole Vantor submenu is disabled with the
  // other text entries.
  text_actions_.push_back(vantor->menuAction());
#ifdef LATHMERE_WITH_DBUS
  // With D-Bus the real editor-link actions are added, each committing the current editor first;
  // without it, three disabled entries stand in their place.
  add_editor_link_actions(
      vantor, ws_, [this] { if (MachineFrame* f = current_frame()) f->commit_edits(); },
      [this](const QString& title, const QString& text) { show_message(title, text, 0); });
#else
  for (LangKey k : {T_LOAD_FROM_VANTOR, T_SEND_TO_VANTOR, T_DNC_FROM_VANTOR})
    tag(later(vantor, lang(k), QStringLiteral("The editor link")), k);
#endif
  QMenu* direct = tag(file->addMenu(QString()), T_DIRECT_FILE);
  direct->setToolTipsVisible(true);
  // The file goes to or comes from the current machine beside its editor.
  for (const bool sending : {true, false}) {
    QAction* a = tag(direct->addAction(QString()), sending ? T_SEND_TEXT : T_RECEIVE_TEXT, QStringLiteral("..."));
    connect(a, &QAction::triggered, this, [this, sending] {
      MachineFrame* f = current_frame();
      if (!f || !f->channel()) return;
      const MachineSettingsRecord& r = ws_.machine_settings(ws_.current_channel_index());
      auto* d = new QFileDialog(this, lang(sending ? T_SEND_TEXT : T_RECEIVE_TEXT),
                                sending ? r.DefaultReadDirectory : r.DefaultSaveDirectory);
      d->setAttribute(Qt::WA_DeleteOnClose);
      d->setOption(QFileDialog::DontUseNativeDialog);
      d->setFileMode(sending ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
      d->setAcceptMode(sending ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
      // The QPointer becomes null if the frame is deleted while the dialog is open, as
      // build_channels does, and the channel is checked again because a frame can be unbound;
      // either case drops the choice.
      QPointer<MachineFrame> frame = f;
      connect(d, &QFileDialog::fileSelected, this, [frame, sending](const QString& path) {
        if (!frame || !frame->channel()) return;
        frame->commit_edits();
        sending ? frame->channel()->send_direct(path) : frame->channel()->receive_direct(path);
      });
      d->open();
    });
  }
  QAction* check = file->addAction(QString::fromLatin1(kCheckFileCaption), this, &MainWindow::check_file);
  check->setObjectName(QStringLiteral("CheckFileAction"));
  text_actions_.push_back(check);
  // The options' data folder is preferred; the workspace's is used when the options give none.
  utilities_ = new UtilitiesMenu(file, options_.data_folder.isEmpty() ? ws_.data_folder() : options_.data_folder,
                                 QCoreApplication::applicationDirPath(), this);
  connect(utilities_, &UtilitiesMenu::message, this, &MainWindow::show_message);
  // Context is filled on demand: the current channel's file name when a channel exists, and the
  // browser's selection always.
  connect(utilities_, &UtilitiesMenu::context_needed, this, [this](UtilitiesMenu::Context* c) {
    if (ws_.channel_count() > 0) c->nc_filename = ws_.current_channel().snapshot().file_name;
    c->selected_files = browser_->selected_files();
  });
  connect(utilities_, &UtilitiesMenu::run_script, this, [this](const QString& path) {
    if (ws_.channel_count() > 0) ws_.current_channel().run_script(path);
  });
  utilities_->load();
  file->addSeparator();
  QAction* exit = file->addAction(QStringLiteral("Exit"));
  exit->setObjectName(QStringLiteral("ExitAction"));
  connect(exit, &QAction::triggered, this, &QWidget::close);

  QMenu* edit = tag(menuBar()->addMenu(QString()), T_EDIT, {}, QStringLiteral("&"));
  // Wraps an editor operation so it runs on the current frame's editor and does nothing when there
  // is no frame.
  auto on_editor = [this](auto fn) {
    return [this, fn] {
      if (MachineFrame* f = current_frame()) fn(f->editor());
    };
  };
  QAction* cut = edit->addAction(QStringLiteral("Cut"), this, on_editor([](EditorView* e) { e->cut(); }));
  tag(cut, T_CUT);
  cut->setShortcut(QKeySequence::Cut);
  // With WidgetShortcut the window does not claim Cut, Copy and Paste keys; they reach whichever
  // widget has focus, such as the editor or the browser's filter.
  cut->setShortcutContext(Qt::WidgetShortcut);
  QAction* copy = edit->addAction(QStringLiteral("Copy"), this, on_editor([](EditorView* e) { e->copy(); }));
  tag(copy, T_COPY);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  QAction* paste = edit->addAction(QStringLiteral("Paste"), this, on_editor([](EditorView* e) { e->paste(); }));
  tag(paste, T_PASTE);
  paste->setShortcut(QKeySequence::Paste);
  paste->setShortcutContext(Qt::WidgetShortcut);
  tag(edit->addAction(QStringLiteral("Select All"), this, on_editor([](EditorView* e) { e->selectAll(); })), T_SELECT_ALL);
  edit->addSeparator();
  // The second argument of start picks find (false) or replace (true).
  QAction* find = edit->addAction(QStringLiteral("Find"), this, on_editor([this](EditorView* e) { find_->start(e, false); }));
  find->setObjectName(QStringLiteral("FindAction"));
  tag(find, T_FIND);
  QAction* replace =
      edit->addAction(QStringLiteral("Replace"), this, on_editor([this](EditorView* e) { find_->start(e, true); }));
  replace->setObjectName(QStringLiteral("ReplaceAction"));
  tag(replace, T_REPLACE);

  QMenu* settings = tag(menuBar()->addMenu(QString()), T_SETTINGS, {}, QStringLiteral("&"));
  settings->setObjectName(QStringLiteral("SettingsMenu"));
  settings->setToolTipsVisible(true);
  QAction* configuration = tag(settings->addAction(QString()), T_CONFIGURATION, QStringLiteral("..."));
  configuration->setObjectName(QStringLiteral("ConfigurationAction"));
  connect(configuration, &QAction::triggered, this, &MainWindow::open_configuration);
  QAction* machines = tag(settings->addAction(QString()), T_MACHINES, QStringLiteral("..."));
  machines->setObjectName(QStringLiteral("MachinesAction"));
  connect(machines, &QAction::triggered, this, &MainWindow::open_machines);
  QAction* dirs = settings->addAction(QStringLiteral("Directories"), this, &MainWindow::open_directories);
  dirs->setObjectName(QStringLiteral("DirectoriesAction"));
  QAction* app_settings = tag(settings->addAction(QString()), T_APP_SETTINGS, QStringLiteral("..."));
  app_settings->setObjectName(QStringLiteral("AppSettingsAction"));
  connect(app_settings, &QAction::triggered, this, &MainWindow::open_app_settings);
  settings->addSeparator();
  select_start_ = tag(settings->addAction(QString()), T_SELECT_START);
  select_start_->setObjectName(QStringLiteral("SelectStartAction"));
  select_start_->setCheckable(true);
  // triggered carries the new checked state; the workspace is given the state before the click and
  // returns the state it ended with, so a refused toggle puts the mark back. Focus then returns to
  // the editor.
  connect(select_start_, &QAction::triggered, this, [this](bool now) {
    QString error;
    const bool state = ws_.toggle_select_start(!now, &error);
    select_start_->setChecked(state);
    if (!error.isEmpty()) show_message(error, QString(), 0);
    if (MachineFrame* f = current_frame()) f->editor()->setFocus();
  });

  QMenu* help = tag(menuBar()->addMenu(QString()), T_HELP, {}, QStringLiteral("&"));
  QAction* index = tag(help->addAction(QString(), this, &MainWindow::open_help), T_INDEX);
  index->setObjectName(QStringLiteral("HelpIndexAction"));
  index->setShortcut(QKeySequence::HelpContents);
  QAction* about = help->addAction(QString(), this, [this] {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Lathmere"),
                                QStringLiteral("<b>Lathmere</b> %1<br>NC programs between the PC and the machine tools "
                                               "over serial lines.<br>Data folder: %2")
                                    .arg(QCoreApplication::applicationVersion(), options_.data_folder.toHtmlEscaped()),
                                QMessageBox::Ok, this);
    box->setIconPixmap(glyph_pixmap(Glyph::AppIcon, false, devicePixelRatioF()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
  tag(about, T_ABOUT, QStringLiteral("..."));
}

// ---------------------------------------------------------------- settings dialogs

void MainWindow::open_configuration() {
  // With no channel there is no machine to configure.
  if (ws_.channel_count() == 0) return;
  // Built once and reused, so its connections are made only once.
  if (!configuration_) {
    configuration_ = new ConfigurationDialog(ws_, this);
    connect(configuration_, &ConfigurationDialog::saved, this, [this](int channel) {
      // The frame shows what the new settings say (subprograms, script glyphs, comments).
      if (MachineFrame* f = frame(channel)) f->bind(&ws_.channel(channel), ws_.machine_settings(channel), ws_.editor_look());
      apply_file_type_menus();
      apply_titles();
    });
    connect(configuration_, &ConfigurationDialog::applied, this, [this](int, const QString& outcome) {
      if (!outcome.isEmpty())
        show_message(QStringLiteral("The settings were saved in DNC.ini but the machine did not take them"), outcome, 0);
    });
  }
  // Typed text goes to the channel before the dialog opens on the current channel's settings.
  if (MachineFrame* f = current_frame()) f->commit_edits();
  configuration_->show_machine_settings(ws_.current_channel_index());
  configuration_->open();
}

void MainWindow::open_machines() {
  // Created once; the edit check looks at every frame, not only the current one, since a rebuild
  // empties all editors.
  if (!machines_) {
    machines_ = new MachinesDialog(ws_, this);
    connect(machines_, &MachinesDialog::machines_changed, this, &MainWindow::rebuild_machines);
    machines_->set_edit_check([this] {
      for (MachineFrame* f : frames_)
        if (f->editor()->has_uncommitted_edits()) return true;
      return false;
    });
  }
  machines_->refresh();
  machines_->open();
}

void MainWindow::open_app_settings() {
  if (!app_settings_) {
    app_settings_ = new AppSettingsDialog(ws_, this);
    // The first flag is not used here; the editor look is reapplied on every save.
    connect(app_settings_, &AppSettingsDialog::saved, this, [this](bool, bool web_changed) {
      apply_editor_look();
      if (web_changed) emit web_settings_changed();
    });
  }
  app_settings_->load_app_settings();
  app_settings_->open();
}

// Commits all editors, reloads the workspace with select as the machine to select, and recreates
// the frames; in multi-machine mode every port is opened, otherwise only channel 0 takes its port.
void MainWindow::rebuild_machines(const QString& select) {
  for (MachineFrame* f : frames_) f->commit_edits();
  ws_.load(select);
  build_channels();
  if (ws_.multi_machine())
    ws_.open_all_ports();
  else
    ws_.take_port(0);
}

// Each frame gets the shared editor look plus its own machine's comment delimiters.
void MainWindow::apply_editor_look() {
  for (MachineFrame* f : frames_) {
    const MachineSettingsRecord& r = ws_.machine_settings(f->machine());
    f->editor()->set_look(ws_.editor_look(), r.StartCommentChar, r.EndCommentChar);
  }
}

// ---------------------------------------------------------------- channels

void MainWindow::listen() {
  // Each handler finds the frame by channel index m; frame() returns nullptr for an unknown index,
  // so such events change no frame. The list model is fed only in multi-machine mode, the only
  // mode in which it has entries.
  ChannelEvents& ev = ws_.events();
  connect(&ev, &ChannelEvents::status_note, this, [this](int m, const QString& text, NoteColour c) {
    if (MachineFrame* f = frame(m)) f->show_status(text, c);
    if (ws_.multi_machine()) model_->set_note(m, text, c);
  });
  connect(&ev, &ChannelEvents::buffer_changed, this, [this](int m, const BufferChange& c, const BufferDrawing& d) {
    if (MachineFrame* f = frame(m)) f->show_buffer(c, d);
  });
  connect(&ev, &ChannelEvents::progress, this, [this](int m, int percent, bool visible) {
    if (ws_.multi_machine()) model_->set_progress(m, percent, visible);
  });
  connect(&ev, &ChannelEvents::file_name, this, [this](int m, const QString& name) {
    if (MachineFrame* f = frame(m)) f->show_file_name(name);
    if (ws_.multi_machine()) model_->set_file(m, name);
  });
  connect(&ev, &ChannelEvents::xon_indicator, this, [this](int m, bool on) {
    if (MachineFrame* f = frame(m)) f->show_xon(on);
  });
  connect(&ev, &ChannelEvents::buttons_enabled, this, [this](int m, bool on) {
    if (MachineFrame* f = frame(m)) f->show_buttons_enabled(on);
  });
  connect(&ev, &ChannelEvents::port_line, this, [this](int m, const QString& text, bool open) {
    if (MachineFrame* f = frame(m)) f->show_port_line(text, open);
    if (ws_.multi_machine()) model_->set_port_open(m, open);
  });
  // Start and end of a transfer only make the frame refresh its flags.
  connect(&ev, &ChannelEvents::transfer_started, this, [this](int m, TransferKind, const QString&) {
    if (MachineFrame* f = frame(m)) f->refresh_flags();
  });
  connect(&ev, &ChannelEvents::transfer_ended, this, [this](int m, const TransferEnd&) {
    if (MachineFrame* f = frame(m)) f->refresh_flags();
  });
}

// Old frames leave the stack and are deleted with deleteLater, which waits until control returns
// to the event loop, so a frame whose handler is still running keeps its object.
void MainWindow::build_channels() {
  for (MachineFrame* f : frames_) {
    pages_->removeWidget(f);
    f->deleteLater();
  }
  frames_.clear();
  for (int i = 0; i < ws_.channel_count(); ++i) {
    auto* f = new MachineFrame(i, large_, pages_);
    f->bind(&ws_.channel(i), ws_.machine_settings(i), ws_.editor_look());
    f->editor()->use_window_colours(ws_.app_settings().WindowColor);
    connect(f, &MachineFrame::find_requested, this, [this, f] { find_->start(f->editor(), false); });
    connect(f, &MachineFrame::replace_requested, this, [this, f] { find_->start(f->editor(), true); });
    connect(f, &MachineFrame::print_requested, this, &MainWindow::print_editor);
    // i is captured by value, so a drop always goes to that frame's own channel, not to the
    // current one.
    connect(f, &MachineFrame::list_file_dropped, this, [this, i](const QString& path) { drop_from_browser(i, path); });
    pages_->addWidget(f);
    frames_.push_back(f);
  }
  dropdown_->clear();
  // "Default" stands in when there are no machine names, so the dropdown is never empty; one row
  // more than the names is allowed before it scrolls.
  dropdown_->addItems(ws_.machine_names().isEmpty() ? QStringList{QStringLiteral("Default")} : ws_.machine_names());
  dropdown_->setMaxVisibleItems(static_cast<int>(ws_.machine_names().size()) + 1);

  std::vector<MachineListEntry> entries;
  if (ws_.multi_machine()) {
    for (int i = 0; i < ws_.channel_count(); ++i) {
      const ChannelSnapshot s = ws_.channel(i).snapshot();
      MachineListEntry e;
      e.name = ws_.machine_names().value(i);
      // Only the file name part is shown, e.g. "/nc/part7.nc" gives "part7.nc"; a channel without
      // a status note shows "Comm".
      e.file = s.file_name.isEmpty() ? QString() : QFileInfo(s.file_name).fileName();
      e.note = s.status.isEmpty() ? QStringLiteral("Comm") : s.status;
      e.colour = s.colour;
      e.port_open = s.port_open;
      e.progress = s.progress;
      e.progress_visible = s.progress_visible;
      entries.push_back(e);
    }
  }
  // In single-machine mode the entries are empty, so the list is cleared.
  model_->set_entries(std::move(entries));
  // Single-machine mode: no tabs, the Files page.
  left_->tabBar()->setVisible(ws_.multi_machine());
  // Tab 0 is the machine list and tab 1 the file browser.
  left_->setCurrentIndex(ws_.multi_machine() ? 0 : 1);
  show_selection();
}

// Bounds-checked: a negative or too large index gives nullptr rather than an exception from at().
MachineFrame* MainWindow::frame(int channel) const {
  if (channel < 0 || channel >= frame_count()) return nullptr;
  return frames_.at(static_cast<size_t>(channel));
}

MachineFrame* MainWindow::current_frame() const { return frame(ws_.current_channel_index()); }

// An out-of-range index falls back to machine 0. All editors are committed before the switch; the
// workspace returns whether the chosen machine has a channel, and a message follows when it does
// not.
void MainWindow::select_machine(int index) {
  if (ws_.machine_names().isEmpty()) return;
  if (index < 0 || index >= ws_.machine_names().size()) index = 0;
  for (MachineFrame* f : frames_) f->commit_edits();
  const bool had_channel = ws_.select_machine(index);
  if (!ws_.multi_machine()) {
    // Channel 0 was rebuilt from the chosen section.
    if (MachineFrame* f = frame(0)) f->bind(&ws_.channel(0), ws_.machine_settings(0), ws_.editor_look());
  }
  show_selection();
  if (!had_channel)
    show_message(QString::fromLatin1(Workspace::kNoChannelTitle), QString::fromLatin1(Workspace::kNoChannelText), 0);
}

// Case-insensitive, and the last match wins: names "Mill" and "mill" with name "MILL" give index
// 1; no match selects machine 0.
void MainWindow::select_machine_by_name(const QString& name) {
  if (ws_.machine_names().isEmpty()) return;
  int index = 0;
  for (int i = 0; i < ws_.machine_names().size(); ++i)
    if (ws_.machine_names().at(i).compare(name, Qt::CaseInsensitive) == 0) index = i;
  select_machine(index);
}

// The machine index drives the dropdown and list, the channel index the page, the check mark and
// the browser; each use is guarded against counts that are too small.
void MainWindow::show_selection() {
  const int machine = ws_.current_machine_index();
  const int channel = ws_.current_channel_index();
  if (machine < dropdown_->count()) dropdown_->setCurrentIndex(machine);
  if (ws_.multi_machine() && machine < model_->count())
    list_->selectionModel()->setCurrentIndex(model_->index(machine), QItemSelectionModel::ClearAndSelect);
  if (MachineFrame* f = frame(channel)) {
    pages_->setCurrentWidget(f);
    f->editor()->setFocus();
  }
  if (channel < ws_.channel_count() && select_start_)
    select_start_->setChecked(ws_.machine_settings(channel).SelectStart);
  if (channel < ws_.channel_count()) browser_->set_machine(ws_.machine_settings(channel));
  apply_file_type_menus();
  apply_titles();
}

void MainWindow::apply_file_type_menus() {
  const int channel = ws_.current_channel_index();
  // Binary only when the channel exists and its type is binary; with no channel the text entries
  // stay enabled.
  const bool binary = channel < ws_.channel_count() && ws_.machine_settings(channel).file_type == kFileBinary;
  for (QAction* a : text_actions_) a->setEnabled(!binary);
}

// The title shows the browser's folder; an empty folder outside the drives view shows the options'
// data folder instead. The icon text carries the machine's name.
void MainWindow::apply_titles() {
  const QString name = ws_.machine_names().value(ws_.current_machine_index());
  // The folder the file list shows.
  QString folder = browser_->folder();
  if (folder.isEmpty() && !browser_->drives_view()) folder = options_.data_folder;
  setWindowTitle(main_caption(ui_scale_, web_server_active_, QDir::toNativeSeparators(folder)));
  app_title_ = lathmere::application_title(name);
  setWindowIconText(app_title_);
}

// The machine is selected first so the file loads into it; a relative file name is resolved
// against folder. The engine's saved-file check is posted before the load, and the window is then
// restored and brought to the front.
void MainWindow::take_command_line(const QStringList& args, const QString& folder) {
  const CommandLine cl = parse_command_line(args);
  if (cl.hasMachine) select_machine_by_name(cl.machineName);
  if (!cl.fileName.isEmpty() && ws_.channel_count() > 0) {
    const QString path = QFileInfo(cl.fileName).isRelative() ? QDir(folder).absoluteFilePath(cl.fileName) : cl.fileName;
    if (MachineFrame* f = current_frame()) f->commit_edits();
    ws_.current_channel().post([](ChannelEngine& e) { e.check_if_file_saved(); });
    ws_.current_channel().load_file(path);
  }
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

// ---------------------------------------------------------------- messages and questions

void MainWindow::show_message(const QString& title, const QString& text, int type) {
  // When the workspace takes the message as a note it returns true and no dialog opens.
  if (ws_.message_as_note(title, text, type)) return;
  auto* d = new MessageDialog(title, text, type, this);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->open();
}

// A save-name question opens a file dialog: a choice answers 6 with the file, and closing without
// one answers 2 with none. fileSelected comes before finished on acceptance, so the shared flag
// stops a second answer.
void MainWindow::ask(quint64 id, const Question& q) {
  QuestionRelay* relay = &relay_;
  if (q.kind == Question::SaveFileName) {
    QFileDialog* d = make_save_dialog(this, QStringLiteral("CNC"), q.extension, q.folder, true, q.shown_name);
    auto answered = std::make_shared<bool>(false);
    connect(d, &QFileDialog::fileSelected, this, [relay, id, answered](const QString& file) {
      *answered = true;
      relay->answer(id, {6, file});
    });
    connect(d, &QDialog::finished, this, [relay, id, answered](int) {
      if (!*answered) relay->answer(id, {2, QString()});
    });
    d->open();
    return;
  }
  // A save-text question always uses type 1 and sets its title on the window explicitly; other
  // questions keep their own type.
  auto* d = new MessageDialog(q.title, q.text, q.kind == Question::SaveText ? 1 : q.type, this);
  if (q.kind == Question::SaveText) d->setWindowTitle(q.title);
  d->setAttribute(Qt::WA_DeleteOnClose);
  connect(d, &MessageDialog::answered, this, [relay, id](int result) { relay->answer(id, {result, QString()}); });
  d->open();
}

// ---------------------------------------------------------------- help

QString MainWindow::manual_path() {
  // Beside the program first, then the shared documentation folder; when neither exists the first
  // path is returned, so the error names it.
  const QString dir = QCoreApplication::applicationDirPath();
  const QStringList candidates = {dir + QStringLiteral("/manual/index.html"),
                                  dir + QStringLiteral("/../share/doc/lathmere/manual/index.html")};
  for (const QString& c : candidates)
    if (QFileInfo::exists(c)) return QDir::cleanPath(c);
  return QDir::cleanPath(candidates.constFirst());
}

void MainWindow::open_help() {
  const QString path = manual_path();
  if (!QFileInfo::exists(path)) {
    show_message(lang(T_CANT_FIND_HELP_FILE), path, 0);
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// ---------------------------------------------------------------- window events

void MainWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  // Only a two-pane splitter is adjusted; the right pane gets the rest minus the handle width,
  // never below 0, and sizes are set only when the left width changes.
  const QList<int> sizes = splitter_->sizes();
  if (sizes.size() != 2) return;
  const int client = splitter_->width();
  const AppSettings& app = ws_.app_settings();
  const int left = left_pane_width(client, sizes.at(0), app.SaveSplitterPosition, app.SplitterPercent);
  if (left != sizes.at(0)) splitter_->setSizes({left, std::max(0, client - left - splitter_->handleWidth())});
}

// Two passes: the first ignores the event and asks the workspace asynchronously, with close_asked_
// keeping a second question from starting meanwhile; on consent close_ready_ is set and close()
// runs again, reaching finish_close.
void MainWindow::closeEvent(QCloseEvent* e) {
  if (close_ready_) {
    finish_close();
    e->accept();
    return;
  }
  e->ignore();
  if (close_asked_) return;
  close_asked_ = true;
  for (MachineFrame* f : frames_) f->commit_edits();
  ws_.ask_before_close(this, [this](bool may_close) {
    close_asked_ = false;
    if (!may_close) return;
    close_ready_ = true;
    close();
  });
}

void MainWindow::finish_close() {
  // View state and column sizes are stored before the workspace closes.
  ws_.set_view_state(left_pane_percent(splitter_->sizes().value(0), splitter_->width()), left_->currentIndex());
  ws_.set_column_sizes(browser_->column_sizes());
  // Nobody answers questions from now on; the channels end without waiting for one.
  relay_.close();
  // Frames are unbound from their channels before the workspace closes them.
  for (MachineFrame* f : frames_) f->bind(nullptr, MachineSettingsRecord{}, ws_.editor_look());
  QString error;
  if (!ws_.close(&error)) {
    // exec waits here, since the window is on its way out and a non-modal box would not be seen.
    MessageDialog d(error, QString(), 0, this);
    d.exec();
  }
}

// ---------------------------------------------------------------- files and tools

QString MainWindow::ini_path() const { return dnc_ini_path(ws_.data_folder()); }

void MainWindow::load_dialog() {
  MachineFrame* f = current_frame();
  if (!f || !f->channel()) return;
  // The box even with the remote app in use.
  if (f->channel()->snapshot().auto_serve) {
    // Message type 5 here; the folder falls back to the browser's when the machine has no read
    // directory.
    show_message(lang(T_MUST_TURN_OFF_AUTOSERVE_TO_LOAD_FILE), QString(), 5);
    return;
  }
  const MachineSettingsRecord& r = ws_.machine_settings(ws_.current_channel_index());
  const QString folder = r.DefaultReadDirectory.isEmpty() ? browser_->folder() : r.DefaultReadDirectory;
  QFileDialog* d = make_open_dialog(this, lang(T_LOAD), QStringLiteral("CNC"), r.DefaultExtension, folder);
  d->setObjectName(QStringLiteral("LoadDialog"));
  QPointer<MachineFrame> frame = f;
  connect(d, &QFileDialog::fileSelected, this, [frame](const QString& path) {
    if (!frame || !frame->channel()) return;
    frame->commit_edits();
    frame->channel()->menu_load(path);
  });
  d->open();
}

void MainWindow::load_from_browser(const QString& path) {
  MachineFrame* f = current_frame();
  if (!f || !f->channel()) return;
  f->commit_edits();
  f->channel()->browser_load(path);
}

void MainWindow::drop_from_browser(int channel, const QString& path) {
  MachineFrame* f = frame(channel);
  if (!f || !f->channel()) return;
  const ChannelSnapshot snap = f->channel()->snapshot();
  // Files dropped on a channel whose type is not normal are ignored without a message.
  if (snap.file_type != kFileNormal) return;
  if (snap.auto_serve) {
    show_message(lang(T_MUST_TURN_OFF_AUTOSERVE_TO_LOAD_FILE), QString(), 0);
    return;
  }
  f->commit_edits();
  f->channel()->list_drop(path);
}

void MainWindow::renumber() {
  MachineFrame* f = current_frame();
  if (!f || !f->channel()) return;
  f->commit_edits();
  f->channel()->renumber();
}

void MainWindow::check_file() {
  MachineFrame* f = current_frame();
  if (!f || !f->channel()) return;
  const QString path = browser_->selected_item();
  // Only a selected regular file qualifies; an empty selection, a folder or a missing path gives
  // the no-file message.
  if (path.isEmpty() || browser_->selected_item_is_folder() || !QFileInfo(path).isFile()) {
    show_message(lang(T_NO_FILE_SELECTED), QString(), 0);
    return;
  }
  f->commit_edits();
  // The outcome comes back through the callback; only Different opens the compare dialog.
  f->channel()->check_file(path, this, [this](Channel::CheckOutcome outcome, const QString& error) {
    switch (outcome) {
      case Channel::CheckOutcome::NoText: show_message(QString::fromLatin1(kNoTextInEditor), QString(), 0); return;
      case Channel::CheckOutcome::Same: show_message(QString::fromLatin1(kFilesAreSame), QString(), 0); return;
      case Channel::CheckOutcome::Unreadable: show_message(error, QString(), 0); return;
      case Channel::CheckOutcome::Different: {
        auto* d = new CompareDialog(ini_path(), QCoreApplication::applicationDirPath(), this);
        d->setAttribute(Qt::WA_DeleteOnClose);
        connect(d, &CompareDialog::message, this, &MainWindow::show_message);
        d->open();
        return;
      }
    }
  });
}

void MainWindow::setup_sheet() {
  const QString path = browser_->selected_item();
  if (path.isEmpty()) {
    show_message(lang(T_NO_FILE_SELECTED), QString(), 0);
    return;
  }
  const IniFile ini(ini_path());
  // SetupPrint defaults to true, and the dropdown's shown name goes to the setup sheet as the
  // machine.
  const bool print = ini.readBool(QStringLiteral("Lathmere"), QStringLiteral("SetupPrint"), true);
  const SetupSheetLaunch launch = plan_setup_sheet(ws_.app_settings().CorlissPath, ws_.data_folder(), path,
                                                   dropdown_->currentText(), print);
  if (!launch.program_exists()) {
    show_message(QString::fromLatin1(kCorlissNotFound), QDir::toNativeSeparators(launch.program), 0);
    return;
  }
  QString error;
  if (!start_program(launch.program, launch.arguments, launch.working_dir, &error))
    show_message(QString::fromLatin1(kCorlissNotFound), launch.program + QStringLiteral(": ") + error, 0);
}

void MainWindow::open_directories() {
  // A new dialog each time; after a save the browser's shortcuts are reloaded and matched against
  // the current machine's read directory.
  auto* d = new DirectoriesDialog(ini_path(), this);
  d->setAttribute(Qt::WA_DeleteOnClose);
  connect(d, &DirectoriesDialog::saved, this, [this] {
    browser_->load_shortcuts();
    if (ws_.current_channel_index() < ws_.channel_count())
      browser_->check_shortcut(ws_.machine_settings(ws_.current_channel_index()).DefaultReadDirectory);
    apply_titles();
  });
  d->open();
}

void MainWindow::print_editor() {
  MachineFrame* f = current_frame();
  if (!f || !f->channel()) return;
  f->commit_edits();
  // Channel and title are captured now, since the current machine may change before the lines
  // arrive.
  const int channel = ws_.current_channel_index();
  const QString title = f->file_box()->text();
  f->channel()->read_lines(this, [this, channel, title](const QStringList& lines) {
    if (lines.isEmpty()) {
      show_message(lang(T_NOTHING_IN_EDIT_WINDOW), QString(), 0);
      return;
    }
    PrintJob job;
    job.title_or_path = title;
    job.lines = lines;
    // Two characters are counted per line for its line ending, e.g. "G0 X1" counts 7.
    for (const QString& l : lines) job.char_count += l.size() + 2;
    job.from_editor = true;
    job.print_margin = ws_.app_settings().PrintMargin;
    job.colour = IniFile(ini_path()).readBool(QStringLiteral("Lathmere"), QStringLiteral("PrintColor"), false);
    // Colours are used only when PrintColor is set and the channel still exists; the machine's
    // comment delimiters replace the look's.
    if (job.colour && channel < ws_.channel_count()) {
      const MachineSettingsRecord& r = ws_.machine_settings(channel);
      job.colours = ws_.editor_look().colours;
      job.colours.StartCommentChar = r.StartCommentChar;
      job.colours.EndCommentChar = r.EndCommentChar;
    }
    start_print(job);
  });
}

void MainWindow::print_file(const QString& path) {
  PrintJob job;
  QString error;
  if (!print_job_from_file(path, ws_.app_settings().PrintMargin, &job, &error)) {
    show_message(error, path, 0);
    return;
  }
  start_print(job);
}

void MainWindow::start_print(const PrintJob& job) {
  auto* d = new PrintColumnsDialog(this);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->set_columns(ws_.app_settings().PrintColumns);
  // The chosen column count is stored in the workspace and then used for this job.
  connect(d, &QDialog::accepted, this, [this, d, job] {
    ws_.set_print_columns(d->columns());
    print_job(job, d->columns());
  });
  d->open();
}

int MainWindow::print_job(const PrintJob& job, int columns) {
  // A non-empty print_to_pdf_ sends the job to that PDF file.
  QString pdf = print_to_pdf_;
  if (pdf.isEmpty() && QPrinterInfo::defaultPrinter().isNull()) {
    // No printer here: the job goes into a PDF file the operator names.
    QFileDialog* d = make_save_dialog(this, QStringLiteral("PDF"), QStringLiteral(".pdf"), ws_.data_folder(), true,
                                      QFileInfo(job.title_or_path).completeBaseName() + QStringLiteral(".pdf"));
    d->setWindowTitle(lang(T_PRINT) + QStringLiteral(" (PDF)"));
    connect(d, &QFileDialog::fileSelected, this, [this, job, columns](const QString& file) {
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(file);
      QString error;
      if (print_program(printer, job, columns, &error) == 0) show_message(error, file, 0);
    });
    d->open();
    // The PDF is written later, when a file is chosen, so 0 is returned at once.
    return 0;
  }
  QPrinter printer(QPrinter::HighResolution);
  if (!pdf.isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
  }
  QString error;
  const int pages = print_program(printer, job, columns, &error);
  // Zero pages means failure, with the reason shown.
  if (pages == 0) show_message(error, QString(), 0);
  return pages;
}

}  // namespace lathmere::gui
