/*
 * Turns the shared FileList into a four-column table model and builds the Files tab around it. The
 * list's listener calls FileListModel::reload on the model's thread; reload resets the rows only
 * when they differ and always emits reloaded. On every reloaded the widget re-points its directory
 * watcher and copies the list's selection into the view. The operator's filter text, dropdown
 * choices, buttons and double clicks become FileList calls (set_folder, set_filter, show_drives,
 * set_selection). Selection flows both ways and syncing_ stops each direction from echoing back;
 * programmatic_ makes choose_shortcut ignore index changes the code makes itself.
 */
#include "gui/file_browser.h"

#include "editor/file_filters.h"
#include "editor/file_list.h"
#include "editor/volumes.h"
#include "settings/ini_file.h"
#include "settings/language.h"
#include "settings/machine_settings.h"

#include <QComboBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileSystemWatcher>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace lathmere::gui {

// A snapshot of one FileListItem with its full path, so data() and mimeData() never read the
// FileList itself.
struct FileListRow {
  QString name;
  QString path;
  bool folder = false;
  qint64 size = 0;
  QDateTime modified;
};

namespace {

// (bytes + 1023) / 1024 rounds up: 0 gives "0 KB", 1 and 1024 give "1 KB", 1025 gives "2 KB".
QString size_text(qint64 bytes) {
  // As file managers show it: whole kilobytes, rounded up.
  return QLocale().toString((bytes + 1023) / 1024) + QStringLiteral(" KB");
}

// "prog.nc" gives "NC File", a name without a suffix gives "File", and every row of the drives
// view gives an empty type.
QString type_text(const FileListRow& r, bool drives) {
  if (drives) return QString();
  if (r.folder) return QStringLiteral("Folder");
  const QString suffix = QFileInfo(r.name).suffix();
  return suffix.isEmpty() ? QStringLiteral("File") : suffix.toUpper() + QStringLiteral(" File");
}

}  // namespace

// ---------------------------------------------------------------- the model

FileListModel::FileListModel(FileList& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {
  // The list may change on any thread (a script's SetFolder); rows are read on ours.
  list_.set_listener([this] {
    // A change made on this thread reloads at once; from any other thread the reload is queued to
    // run later in this model's event loop, so rows_ is only written here.
    if (QThread::currentThread() == thread())
      reload();
    else
      QMetaObject::invokeMethod(this, &FileListModel::reload, Qt::QueuedConnection);
  });
  // Fills the rows before any view is attached.
  reload();
}

// Replaces the listener with an empty one, so the list keeps no lambda that captures this model.
FileListModel::~FileListModel() { list_.set_listener({}); }

// Builds the new rows from a copy of the items, compares them with the shown ones and resets the
// model only on a difference.
void FileListModel::reload() {
  std::vector<FileListRow> rows;
  const std::vector<FileListItem> items = list_.items();
  const QString folder = list_.folder();
  const bool drives = list_.drives_view();
  rows.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const FileListItem& it = items[i];
    // In the drives view a volume's name is its path; otherwise the name is joined to the list's
    // folder.
    rows.push_back({it.name, drives ? it.name : QDir(folder).filePath(it.name), it.folder, it.size, it.modified});
  }
  // A change of the selection alone keeps the rows: the view keeps its scroll position.
  const bool same = folder == folder_ && drives == drives_ && rows.size() == rows_.size() &&
                    std::equal(rows.begin(), rows.end(), rows_.begin(), [](const FileListRow& a, const FileListRow& b) {
                      // Rows compare by name, size and modification time only; the folder and
                      // drives flag are compared apart, and the paths follow from them.
                      return a.name == b.name && a.size == b.size && a.modified == b.modified;
                    });
  if (!same) {
    beginResetModel();
    rows_ = std::move(rows);
    folder_ = folder;
    drives_ = drives;
    endResetModel();
    // The captions of sections 1..3 depend on drives_, so all four are announced.
    emit headerDataChanged(Qt::Horizontal, 0, 3);
  }
  // Emitted even when the rows were kept, because the widget re-syncs its selection and watcher on
  // it.
  emit reloaded();
}

// A flat table: a valid parent has no children.
int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  // An index past rows_ (from a view that has not yet seen a reset) gives no data.
  if (!index.isValid() || index.row() >= int(rows_.size())) return {};
  const FileListRow& r = rows_[size_t(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0: return r.name;
      // Folders show no size.
      case 1: return r.folder ? QString() : size_text(r.size);
      case 2: return type_text(r, drives_);
      case 3: return r.modified.isValid() ? QLocale().toString(r.modified, QLocale::ShortFormat) : QString();
      default: return {};
    }
  }
  if (role == Qt::DecorationRole && index.column() == 0) {
    // In the drives view every row gets the drive icon, whatever its folder flag.
    return icons_.icon(drives_ ? QFileIconProvider::Drive : r.folder ? QFileIconProvider::Folder : QFileIconProvider::File);
  }
  if (role == Qt::TextAlignmentRole && index.column() == 1) return int(Qt::AlignRight | Qt::AlignVCenter);
  if (role == Qt::ToolTipRole && index.column() == 0) return QDir::toNativeSeparators(r.path);
  // The path and the folder flag, read by the widget's double-click handler.
  if (role == Qt::UserRole) return r.path;
  if (role == Qt::UserRole + 1) return r.folder;
  return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display captions are given.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The drives view names its volumes only.
  if (drives_ && section > 0) return QString();
  switch (section) {
    case 0: return lang(T_NAME);
    case 1: return lang(T_Size);
    case 2: return lang(T_TYPE);
    case 3: return lang(T_MODIFIED);
    default: return {};
  }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Selectable and draggable; never editable (renaming in the list is refused).
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList FileListModel::mimeTypes() const {
  return {QStringLiteral("text/uri-list"), QString::fromLatin1(kFileListMime)};
}

// With whole-row selection every row comes as several indexes, one per column; seen keeps one URL
// per row.
QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const {
  QList<QUrl> urls;
  QList<int> seen;
  for (const QModelIndex& i : indexes) {
    if (!i.isValid() || seen.contains(i.row())) continue;
    seen << i.row();
    const FileListRow& r = rows_[size_t(i.row())];
    // Folders are never dragged.
    if (!r.folder) urls << QUrl::fromLocalFile(r.path);
  }
  // A selection of folders only starts no drag.
  if (urls.isEmpty()) return nullptr;
  auto* m = new QMimeData;
  m->setUrls(urls);
  // Only the presence of this format marks the drag as coming from the list.
  m->setData(QString::fromLatin1(kFileListMime), QByteArray("1"));
  return m;
}

// ---------------------------------------------------------------- the widget

FileBrowser::FileBrowser(FileList& list, QString ini_path, const QString& column_sizes, double ui_scale,
                         QWidget* parent)
    : QWidget(parent), list_(list), ini_path_(std::move(ini_path)) {
  // The object names are what button() and findChild look up, so renaming one breaks those
  // lookups.
  setObjectName(QStringLiteral("FilesPage"));
  model_ = new FileListModel(list_, this);

  dropdown_ = new QComboBox(this);
  dropdown_->setObjectName(QStringLiteral("ShortcutDropdown"));
  dropdown_->setToolTip(QStringLiteral("Directory Shortcuts"));

  view_ = new QTreeView(this);
  view_->setObjectName(QStringLiteral("FileList"));
  view_->setModel(model_);
  view_->setRootIsDecorated(false);
  view_->setItemsExpandable(false);
  view_->setUniformRowHeights(true);
  view_->setAllColumnsShowFocus(true);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Single selection by default; set_multi_select switches to extended selection.
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  // No edit triggers, together with flags() giving no editable flag, keeps names from being
  // renamed in place.
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setDragEnabled(true);
  // The list gives drags but takes no drops.
  view_->setDragDropMode(QAbstractItemView::DragOnly);
  // Without stretching, the last column keeps exactly the width in widths_.
  view_->header()->setStretchLastSection(false);
  view_->header()->setSectionsMovable(false);
  QPalette pal = view_->palette();
  pal.setColor(QPalette::Base, QColor(233, 255, 242));
  view_->setPalette(pal);

  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("FilterEdit"));
  filter_->setPlaceholderText(QStringLiteral("Filter"));
  clear_ = new QToolButton(this);
  clear_->setObjectName(QStringLiteral("ClearFilterButton"));
  clear_->setText(QStringLiteral("\u2715"));
  clear_->setToolTip(QStringLiteral("Clear Filter (F2)"));

  auto make_button = [this](const QString& name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    return b;
  };
  up_ = make_button(QStringLiteral("LevelUpButton"), lang(T_UP_ONE_LEVEL));
  load_ = make_button(QStringLiteral("GetButton"), lang(T_LOAD));
  print_ = make_button(QStringLiteral("Print2Button"), lang(T_PRINT_FILE));
  setup_ = make_button(QStringLiteral("SetupSheetButton"), lang(T_SETUP_SHEET));
  // The Setup Sheet button starts hidden.
  setup_->setVisible(false);

  auto* filter_row = new QHBoxLayout;
  filter_row->setContentsMargins(0, 0, 0, 0);
  filter_row->addWidget(filter_, 1);
  filter_row->addWidget(clear_);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addWidget(up_);
  buttons->addWidget(load_);
  buttons->addWidget(print_);
  buttons->addWidget(setup_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(3);
  layout->addWidget(dropdown_);
  layout->addWidget(view_, 1);
  layout->addLayout(filter_row);
  layout->addLayout(buttons);

  // Applied before the sectionResized connection exists; apply_widths writes widths_ itself in any
  // case.
  widths_ = file_list_column_widths(column_sizes, ui_scale);
  apply_widths(widths_);

  // Every keystroke reapplies the filter; apply_filter passes it to the list only when it differs.
  connect(filter_, &QLineEdit::textChanged, this, [this] { apply_filter(); });
  connect(clear_, &QToolButton::clicked, this, &FileBrowser::clear_filter);
  connect(up_, &QPushButton::clicked, this, &FileBrowser::level_up);
  connect(load_, &QPushButton::clicked, this, &FileBrowser::load_selected);
  connect(print_, &QPushButton::clicked, this, [this] {
    const QString path = selected_item();
    if (path.isEmpty()) {
      emit message(lang(T_NO_FILE_SELECTED), QString(), 0);
      return;
    }
    // A folder prints nothing.
    if (QFileInfo(path).isFile()) emit print_requested(path);
  });
  connect(setup_, &QPushButton::clicked, this, &FileBrowser::setup_sheet_requested);
  connect(dropdown_, &QComboBox::activated, this, &FileBrowser::choose_shortcut);
  // Only a folder row opens; a double-clicked file does nothing, Load is needed for it.
  connect(view_, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
    if (i.data(Qt::UserRole + 1).toBool()) {
      show_folder(i.data(Qt::UserRole).toString());
      // Moves the dropdown to the matching shortcut and emits folder_changed.
      path_changed();
    }
  });
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FileBrowser::selection_changed);
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, &FileBrowser::selection_changed);
  watcher_ = new QFileSystemWatcher(this);
  // A change on disk refreshes the list, whose listener reloads the model.
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { list_.refresh(); });
  // Connected first, so the watcher follows the new folder before the selection is copied back.
  connect(model_, &FileListModel::reloaded, this, &FileBrowser::watch_folder);
  connect(model_, &FileListModel::reloaded, this, &FileBrowser::sync_selection_from_list);
  // The view's rows were rebuilt: the widths stay the operator's.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { apply_widths(widths_); });
  connect(view_->header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    // Records the operator's column drags; a section shrunk to 0 keeps its last width.
    if (section >= 0 && section < 4 && size > 0) widths_[size_t(section)] = size;
  });

  load_shortcuts();
  // The baseline choose_shortcut compares against before it emits folder_changed.
  shown_folder_ = list_.folder();
  shown_drives_ = list_.drives_view();
  apply_filter();
}

FileBrowser::~FileBrowser() = default;

QPushButton* FileBrowser::button(const QString& object_name) const {
  return findChild<QPushButton*>(object_name);
}

void FileBrowser::set_machine(const MachineSettingsRecord& machine) {
  extension_ = machine.DefaultExtension;
  // FilterFiles has no effect without a default extension.
  filter_files_ = machine.FilterFiles && !extension_.isEmpty();
  apply_filter();
  // A read directory that matches a shortcut and exists is shown by check_shortcut; one that
  // exists without a match is shown with the blank dropdown item; a missing one changes nothing.
  if (!check_shortcut(machine.DefaultReadDirectory) && !machine.DefaultReadDirectory.isEmpty() &&
      QFileInfo(machine.DefaultReadDirectory).isDir()) {
    show_folder(machine.DefaultReadDirectory);
    set_dropdown(0);
  }
}

void FileBrowser::set_multi_select(bool on) {
  view_->setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void FileBrowser::set_list_font(int size, bool bold) {
  QFont f = view_->font();
  // Any size other than 12 gives 9 points.
  f.setPointSize(size == 12 ? 12 : 9);
  f.setBold(bold);
  view_->setFont(f);
}

void FileBrowser::apply_filter() {
  const QString text = filter_->text();
  const QString filter = text.isEmpty() ? apply_extension_filter(text, filter_files_, extension_)
                                        : filter_from_text(text, filter_files_, extension_);
  // Skipping an unchanged filter avoids a needless list change and reload.
  if (filter != list_.filter()) list_.set_filter(filter);
}

QString FileBrowser::filter() const { return list_.filter(); }

void FileBrowser::clear_filter() {
  filter_->clear();
  apply_filter();
}

void FileBrowser::apply_widths(const std::array<int, 4>& widths) {
  const std::array<int, 4> w = widths;  // sectionResized updates widths_ as we go
  for (int i = 0; i < 4; ++i) view_->header()->resizeSection(i, w[size_t(i)]);
  // Also keeps the values sectionResized ignores, such as a width of 0.
  widths_ = w;
}

std::array<int, 4> FileBrowser::column_widths() const { return widths_; }

QString FileBrowser::column_sizes() const { return format_column_sizes(widths_); }

void FileBrowser::show_folder(const QString& folder) {
  list_.set_folder(folder);
  // The filter is reapplied for the new folder.
  apply_filter();
}

void FileBrowser::show_drives() { list_.show_drives(); }

QString FileBrowser::folder() const { return list_.folder(); }

bool FileBrowser::drives_view() const { return list_.drives_view(); }

void FileBrowser::level_up() {
  if (list_.drives_view()) return;
  QString f = QDir::cleanPath(list_.folder());
  // The trailing slash is added so the cleaned folder can be matched against
  // mounted_volume_roots(); "/" or a volume root leads to the drives view, and "/home/op/progs"
  // goes to "/home/op".
  QString root = f + QLatin1Char('/');
  if (f == QLatin1String("/") || mounted_volume_roots().contains(root)) {
    show_drives();
  } else {
    QDir d(f);
    d.cdUp();
    show_folder(d.absolutePath());
  }
  path_changed();
}

void FileBrowser::set_dropdown(int k) {
  programmatic_ = true;
  // An index past the items falls back to item 0; programmatic_ keeps choose_shortcut from acting
  // on this change.
  dropdown_->setCurrentIndex(k < dropdown_->count() ? k : 0);
  programmatic_ = false;
}

void FileBrowser::choose_shortcut(int k) {
  // Index changes made by set_dropdown or load_shortcuts are ignored, and so are indexes out of
  // range.
  if (programmatic_ || k < 0 || k >= dropdown_->count()) return;
  set_dropdown(k);
  if (k == 0) {
    show_drives();
  } else {
    // Item 0 is the blank drives item, so item k is shortcuts_[k - 1]; a missing or empty path
    // shows the drives.
    const QString path = size_t(k) <= shortcuts_.size() ? shortcuts_[size_t(k - 1)].path : QString();
    if (path.isEmpty()) {
      show_drives();
    } else {
      show_folder(path);
      // A folder that is not there leaves no shortcut chosen.
      if (!QFileInfo(path).isDir()) set_dropdown(0);
    }
  }
  // folder_changed is emitted only when the folder or the drives view really changed; the drives
  // view reports an empty folder.
  if (list_.drives_view() != shown_drives_ || list_.folder() != shown_folder_) {
    shown_folder_ = list_.folder();
    shown_drives_ = list_.drives_view();
    emit folder_changed(shown_drives_ ? QString() : shown_folder_);
  }
}

bool FileBrowser::check_shortcut(const QString& folder) {
  if (folder.isEmpty()) return false;
  const int k = match_shortcut(shortcuts_, folder);
  // The dropdown moves to a matching shortcut even when its folder is gone; only an existing
  // folder is shown.
  if (k > 0) set_dropdown(k);
  if (k > 0 && QFileInfo(folder).isDir()) {
    show_folder(folder);
    return true;
  }
  return false;
}

void FileBrowser::path_changed() {
  const QString folder = list_.folder();
  // The drives view always selects the blank item.
  const int k = list_.drives_view() ? 0 : match_shortcut(shortcuts_, folder);
  set_dropdown(k);
  shown_folder_ = folder;
  shown_drives_ = list_.drives_view();
  emit folder_changed(shown_drives_ ? QString() : folder);
}

void FileBrowser::load_shortcuts() {
  // The chosen item is kept across the reread when it is still in range; otherwise the blank item
  // is chosen.
  const int remembered = dropdown_->currentIndex();
  const ShortcutList read = read_shortcuts(IniFile(ini_path_).read());
  shortcuts_ = read.shortcuts;
  programmatic_ = true;
  dropdown_->clear();
  dropdown_->addItems(shortcut_dropdown_items(shortcuts_));
  dropdown_->setMaxVisibleItems(shortcut_dropdown_rows(dropdown_->count()));
  dropdown_->setCurrentIndex(remembered > 0 && remembered < dropdown_->count() ? remembered : 0);
  programmatic_ = false;
}

QString FileBrowser::selected_item() const {
  // The focused item wins; with none, the first selected path is used.
  const int i = list_.focused();
  if (i >= 0) return list_.path_of(i);
  const QStringList files = list_.selected_paths();
  return files.isEmpty() ? QString() : files.constFirst();
}

bool FileBrowser::selected_item_is_folder() const {
  const int i = list_.focused();
  if (i < 0) return false;
  const std::vector<FileListItem> items = list_.items();
  // The focused index is checked against a fresh copy of the items before it is read.
  return size_t(i) < items.size() && items[size_t(i)].folder;
}

QStringList FileBrowser::selected_files() const { return list_.selected_paths(); }

void FileBrowser::load_selected() {
  const QString path = selected_item();
  if (path.isEmpty()) {
    emit message(lang(T_NO_FILE_SELECTED), QString(), 0);
    return;
  }
  if (selected_item_is_folder()) {
    show_folder(path);
    // An unmatched folder leaves the blank item chosen; path_changed then matches the dropdown to
    // the list's folder again.
    if (!check_shortcut(path)) set_dropdown(0);
    path_changed();
    return;
  }
  emit load_requested(path);
}

void FileBrowser::watch_folder() {
  // The drives view watches nothing; the folder is made absolute so it compares with what the
  // watcher holds.
  const QString folder = list_.drives_view() ? QString() : QDir(list_.folder()).absolutePath();
  const QStringList watched = watcher_->directories();
  // Already watching exactly this folder: every reload would otherwise remove and re-add it.
  if (watched.size() == 1 && watched.constFirst() == folder) return;
  if (!watched.isEmpty()) watcher_->removePaths(watched);
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) watcher_->addPath(folder);
}

// ---------------------------------------------------------------- selection

void FileBrowser::selection_changed() {
  // A selection made by sync_selection_from_list is not sent back to the list.
  if (syncing_) return;
  QList<int> now;
  for (const QModelIndex& i : view_->selectionModel()->selectedRows()) now << i.row();
  // Keep the order the rows were selected in; new ones after the old, top to bottom.
  std::vector<int> order;
  for (int r : order_)
    if (now.contains(r)) order.push_back(r);
  std::sort(now.begin(), now.end());
  for (int r : now)
    if (std::find(order.begin(), order.end(), r) == order.end()) order.push_back(r);
  // With order_ [5, 2] and rows {2, 7, 3} selected now, 5 is dropped, 2 is kept, and 3 and 7
  // follow sorted: [2, 3, 7].
  order_ = order;
  const QModelIndex current = view_->selectionModel()->currentIndex();
  // The current row is focused if it is selected; otherwise the last row in the order, or -1 with
  // nothing selected.
  int focused = current.isValid() && now.contains(current.row()) ? current.row() : (order.empty() ? -1 : order.back());
  syncing_ = true;
  // On this thread set_selection can reload the model at once, and that reload's reloaded reaches
  // sync_selection_from_list, which returns early while syncing_ is set.
  list_.set_selection(order_, focused);
  syncing_ = false;
}

void FileBrowser::sync_selection_from_list() {
  if (syncing_) return;
  syncing_ = true;
  const std::vector<int> sel = list_.selection();
  const int focused = list_.focused();
  QItemSelection s;
  // Columns 0 to 3 cover a whole row.
  for (int r : sel) s.select(model_->index(r, 0), model_->index(r, 3));
  view_->selectionModel()->select(s, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (focused >= 0) {
    // NoUpdate moves the current index without touching the selection just made.
    view_->selectionModel()->setCurrentIndex(model_->index(focused, 0), QItemSelectionModel::NoUpdate);
    view_->scrollTo(model_->index(focused, 0));
  }
  // The list's order becomes the view's, so later selections are appended after it.
  order_ = sel;
  syncing_ = false;
}

}  // namespace lathmere::gui
