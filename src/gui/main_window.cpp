#include "gui/main_window.h"

#include "app/window_rules.h"
#include "gui/app_settings_dialog.h"
#include "gui/configuration_dialog.h"
#include "gui/glyphs.h"
#include "gui/language_texts.h"
#include "gui/machines_dialog.h"
#include "gui/message_dialog.h"
#include "settings/command_line.h"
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
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace lathmere::gui {

namespace {

constexpr int kInitialLeftWidth = 280;

QString later_tip(const QString& what) { return what + QStringLiteral(" comes in a later version"); }

}  // namespace

MainWindow::MainWindow(Workspace& workspace, QuestionRelay& relay, MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), ws_(workspace), relay_(relay), options_(std::move(options)) {
  setObjectName(QStringLiteral("TPunch_d"));
  setWindowTitle(QStringLiteral("Lathmere"));
  setWindowIcon(glyph_icon(Glyph::AppIcon, false));
  setMinimumSize(349, 241);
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
  list_->setItemDelegate(new MachineListDelegate(ui_scale_, large_, list_));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setUniformItemSizes(true);
  left_->addTab(list_, lang(T_MACHINES));
  tag(list_, T_MACHINES);
  auto* files = new QLabel(later_tip(QStringLiteral("The file browser")), left_);
  files->setObjectName(QStringLiteral("FilesPage"));
  files->setAlignment(Qt::AlignCenter);
  files->setWordWrap(true);
  left_->addTab(files, lang(T_FILES));
  tag(files, T_FILES);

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
    move(room.center() - rect().center());
  }
  splitter_->setSizes({kInitialLeftWidth, width() - kInitialLeftWidth});
  connect(splitter_, &QSplitter::splitterMoved, this, [this](int pos, int) {
    ws_.set_view_state(left_pane_percent(pos, splitter_->width()), left_->currentIndex());
  });

  find_ = new FindDialog(this);
  connect(find_, &FindDialog::not_found, this, [this](const QString& text) { show_message(text, QString(), 0); });

  build_menus();
  listen();
  // Choosing the machine that is already current changes nothing.
  connect(dropdown_, &QComboBox::activated, this, [this](int index) {
    if (index != ws_.current_machine_index()) select_machine(index);
  });
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) {
    if (i.row() != ws_.current_machine_index()) select_machine(i.row());
  });
  connect(&relay_, &QuestionRelay::asked, this, &MainWindow::ask);
}

MainWindow::~MainWindow() = default;

QAction* MainWindow::later(QMenu* menu, const QString& text, const QString& what) {
  QAction* a = menu->addAction(text);
  a->setEnabled(false);
  a->setToolTip(later_tip(what));
  a->setStatusTip(later_tip(what));
  return a;
}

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
  connect(load, &QAction::triggered, this, [this] {
    MachineFrame* f = current_frame();
    if (!f || !f->channel()) return;
    auto* d = new QFileDialog(this, lang(T_LOAD), ws_.machine_settings(ws_.current_channel_index()).DefaultReadDirectory);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setFileMode(QFileDialog::ExistingFile);
    QPointer<MachineFrame> frame = f;
    connect(d, &QFileDialog::fileSelected, this, [frame](const QString& path) {
      if (!frame || !frame->channel()) return;
      frame->commit_edits();
      frame->channel()->post([](ChannelEngine& e) { e.check_if_file_saved(); });
      frame->channel()->load_file(path);
    });
    d->open();
  });
  QAction* save_as = tag(file->addAction(QString()), T_SAVE_AS, QStringLiteral("..."));
  save_as->setObjectName(QStringLiteral("SaveAsAction"));
  connect(save_as, &QAction::triggered, this, [this] {
    MachineFrame* f = current_frame();
    if (!f || !f->channel()) return;
    auto* d = new QFileDialog(this, lang(T_SAVE_AS), ws_.machine_settings(ws_.current_channel_index()).DefaultSaveDirectory);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setAcceptMode(QFileDialog::AcceptSave);
    QPointer<MachineFrame> frame = f;
    connect(d, &QFileDialog::fileSelected, this, [frame](const QString& path) {
      if (!frame || !frame->channel()) return;
      frame->commit_edits();
      frame->channel()->save_as(path);
    });
    d->open();
  });
  tag(later(file, lang(T_RENUMBER), QStringLiteral("Renumbering")), T_RENUMBER);
  tag(later(file, lang(T_SETUP_SHEET), QStringLiteral("The setup sheet")), T_SETUP_SHEET);
  QMenu* vantor = file->addMenu(QStringLiteral("Vantor"));
  vantor->setToolTipsVisible(true);
  for (LangKey k : {T_LOAD_FROM_VANTOR, T_SEND_TO_VANTOR, T_DNC_FROM_VANTOR})
    tag(later(vantor, lang(k), QStringLiteral("The editor link")), k);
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
      QPointer<MachineFrame> frame = f;
      connect(d, &QFileDialog::fileSelected, this, [frame, sending](const QString& path) {
        if (!frame || !frame->channel()) return;
        frame->commit_edits();
        sending ? frame->channel()->send_direct(path) : frame->channel()->receive_direct(path);
      });
      d->open();
    });
  }
  later(file, QStringLiteral("Check File"), QStringLiteral("Check File"));
  file->addSeparator();
  QAction* exit = file->addAction(QStringLiteral("Exit"));
  exit->setObjectName(QStringLiteral("ExitAction"));
  connect(exit, &QAction::triggered, this, &QWidget::close);

  QMenu* edit = tag(menuBar()->addMenu(QString()), T_EDIT, {}, QStringLiteral("&"));
  auto on_editor = [this](auto fn) {
    return [this, fn] {
      if (MachineFrame* f = current_frame()) fn(f->editor());
    };
  };
  QAction* cut = edit->addAction(QStringLiteral("Cut"), this, on_editor([](EditorView* e) { e->cut(); }));
  tag(cut, T_CUT);
  cut->setShortcut(QKeySequence::Cut);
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
  later(settings, QStringLiteral("Directories"), QStringLiteral("The directory shortcuts"));
  QAction* app_settings = tag(settings->addAction(QString()), T_APP_SETTINGS, QStringLiteral("..."));
  app_settings->setObjectName(QStringLiteral("AppSettingsAction"));
  connect(app_settings, &QAction::triggered, this, &MainWindow::open_app_settings);
  settings->addSeparator();
  select_start_ = tag(settings->addAction(QString()), T_SELECT_START);
  select_start_->setObjectName(QStringLiteral("SelectStartAction"));
  select_start_->setCheckable(true);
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
  if (ws_.channel_count() == 0) return;
  if (!configuration_) {
    configuration_ = new ConfigurationDialog(ws_, this);
    connect(configuration_, &ConfigurationDialog::saved, this, [this](int channel) {
      // The frame shows what the new settings say (subprograms, script glyphs, comments).
      if (MachineFrame* f = frame(channel)) f->bind(&ws_.channel(channel), ws_.machine_settings(channel), ws_.editor_look());
      apply_titles();
    });
    connect(configuration_, &ConfigurationDialog::applied, this, [this](int, const QString& outcome) {
      if (!outcome.isEmpty())
        show_message(QStringLiteral("The settings were saved in DNC.ini but the machine did not take them"), outcome, 0);
    });
  }
  if (MachineFrame* f = current_frame()) f->commit_edits();
  configuration_->show_machine_settings(ws_.current_channel_index());
  configuration_->open();
}

void MainWindow::open_machines() {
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
    connect(app_settings_, &AppSettingsDialog::saved, this, [this](bool, bool web_changed) {
      apply_editor_look();
      if (web_changed) emit web_settings_changed();
    });
  }
  app_settings_->load_app_settings();
  app_settings_->open();
}

void MainWindow::rebuild_machines(const QString& select) {
  for (MachineFrame* f : frames_) f->commit_edits();
  ws_.load(select);
  build_channels();
  if (ws_.multi_machine())
    ws_.open_all_ports();
  else
    ws_.take_port(0);
}

void MainWindow::apply_editor_look() {
  for (MachineFrame* f : frames_) {
    const MachineSettingsRecord& r = ws_.machine_settings(f->machine());
    f->editor()->set_look(ws_.editor_look(), r.StartCommentChar, r.EndCommentChar);
  }
}

// ---------------------------------------------------------------- channels

void MainWindow::listen() {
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
  connect(&ev, &ChannelEvents::transfer_started, this, [this](int m, TransferKind, const QString&) {
    if (MachineFrame* f = frame(m)) f->refresh_flags();
  });
  connect(&ev, &ChannelEvents::transfer_ended, this, [this](int m, const TransferEnd&) {
    if (MachineFrame* f = frame(m)) f->refresh_flags();
  });
}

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
    pages_->addWidget(f);
    frames_.push_back(f);
  }
  dropdown_->clear();
  dropdown_->addItems(ws_.machine_names().isEmpty() ? QStringList{QStringLiteral("Default")} : ws_.machine_names());
  dropdown_->setMaxVisibleItems(static_cast<int>(ws_.machine_names().size()) + 1);

  std::vector<MachineListEntry> entries;
  if (ws_.multi_machine()) {
    for (int i = 0; i < ws_.channel_count(); ++i) {
      const ChannelSnapshot s = ws_.channel(i).snapshot();
      MachineListEntry e;
      e.name = ws_.machine_names().value(i);
      e.file = s.file_name.isEmpty() ? QString() : QFileInfo(s.file_name).fileName();
      e.note = s.status.isEmpty() ? QStringLiteral("Comm") : s.status;
      e.colour = s.colour;
      e.port_open = s.port_open;
      e.progress = s.progress;
      e.progress_visible = s.progress_visible;
      entries.push_back(e);
    }
  }
  model_->set_entries(std::move(entries));
  // Single-machine mode: no tabs, the Files page.
  left_->tabBar()->setVisible(ws_.multi_machine());
  left_->setCurrentIndex(ws_.multi_machine() ? 0 : 1);
  show_selection();
}

MachineFrame* MainWindow::frame(int channel) const {
  if (channel < 0 || channel >= frame_count()) return nullptr;
  return frames_.at(static_cast<size_t>(channel));
}

MachineFrame* MainWindow::current_frame() const { return frame(ws_.current_channel_index()); }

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

void MainWindow::select_machine_by_name(const QString& name) {
  if (ws_.machine_names().isEmpty()) return;
  int index = 0;
  for (int i = 0; i < ws_.machine_names().size(); ++i)
    if (ws_.machine_names().at(i).compare(name, Qt::CaseInsensitive) == 0) index = i;
  select_machine(index);
}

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
  apply_titles();
}

void MainWindow::apply_titles() {
  const QString name = ws_.machine_names().value(ws_.current_machine_index());
  QString folder = options_.data_folder;
  if (ws_.current_channel_index() < ws_.channel_count()) {
    const QString read = ws_.machine_settings(ws_.current_channel_index()).DefaultReadDirectory;
    if (!read.isEmpty()) folder = read;
  }
  setWindowTitle(main_caption(ui_scale_, web_server_active_, QDir::toNativeSeparators(folder)));
  app_title_ = lathmere::application_title(name);
  setWindowIconText(app_title_);
}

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
  if (ws_.message_as_note(title, text, type)) return;
  auto* d = new MessageDialog(title, text, type, this);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->open();
}

void MainWindow::ask(quint64 id, const Question& q) {
  QuestionRelay* relay = &relay_;
  if (q.kind == Question::SaveFileName) {
    auto* d = new QFileDialog(this, lang(T_SAVE), q.folder);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setOption(QFileDialog::DontUseNativeDialog);
    d->setAcceptMode(QFileDialog::AcceptSave);
    if (!q.shown_name.isEmpty()) d->selectFile(q.shown_name);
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
  auto* d = new MessageDialog(q.title, q.text, q.kind == Question::SaveText ? 1 : q.type, this);
  if (q.kind == Question::SaveText) d->setWindowTitle(q.title);
  d->setAttribute(Qt::WA_DeleteOnClose);
  connect(d, &MessageDialog::answered, this, [relay, id](int result) { relay->answer(id, {result, QString()}); });
  d->open();
}

// ---------------------------------------------------------------- help

QString MainWindow::manual_path() {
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
  const QList<int> sizes = splitter_->sizes();
  if (sizes.size() != 2) return;
  const int client = splitter_->width();
  const AppSettings& app = ws_.app_settings();
  const int left = left_pane_width(client, sizes.at(0), app.SaveSplitterPosition, app.SplitterPercent);
  if (left != sizes.at(0)) splitter_->setSizes({left, std::max(0, client - left - splitter_->handleWidth())});
}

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
  ws_.set_view_state(left_pane_percent(splitter_->sizes().value(0), splitter_->width()), left_->currentIndex());
  // Nobody answers questions from now on; the channels end without waiting for one.
  relay_.close();
  for (MachineFrame* f : frames_) f->bind(nullptr, MachineSettingsRecord{}, ws_.editor_look());
  QString error;
  if (!ws_.close(&error)) {
    MessageDialog d(error, QString(), 0, this);
    d.exec();
  }
}

}  // namespace lathmere::gui
