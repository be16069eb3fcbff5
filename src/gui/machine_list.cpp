/*
 * List model and painting delegate for the machine list. The model holds one MachineListEntry per
 * row; each setter changes a row and marks it dirty, and a single-shot 100 ms timer turns every
 * row marked meanwhile into one dataChanged over their range. The delegate reads the whole entry
 * through EntryRole and paints a closed-port glyph, the name, the file name, the coloured note,
 * and a progress bar when one is visible.
 */
#include "gui/machine_list.h"

#include "gui/glyphs.h"
#include "settings/data_folder.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>
#include <cmath>

namespace lathmere::gui {

QString machine_list_info(const MachineListEntry& e) {
  // A row with no file shows "---" in both the tooltip and the painted line.
  return e.file.isEmpty() ? QStringLiteral("---") : e.file;
}

MachineListModel::MachineListModel(QObject* parent) : QAbstractListModel(parent) {
  redraw_timer_.setSingleShot(true);
  redraw_timer_.setInterval(100);
  connect(&redraw_timer_, &QTimer::timeout, this, &MachineListModel::redraw);
}

void MachineListModel::set_entries(std::vector<MachineListEntry> entries) {
  // A model reset redraws every row, so any pending range is dropped.
  dirty_first_ = dirty_last_ = -1;
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

void MachineListModel::changed(int row) {
  // The range only grows: changes to row 5 and then row 2 give one update over rows 2 to 5,
  // unchanged rows between included.
  dirty_first_ = dirty_first_ < 0 ? row : std::min(dirty_first_, row);
  dirty_last_ = std::max(dirty_last_, row);
  // A running timer is not restarted, so steady changes redraw about every 100 ms instead of being
  // put off.
  if (!redraw_timer_.isActive()) redraw_timer_.start();
}

void MachineListModel::redraw() {
  if (dirty_first_ < 0) return;
  const int first = dirty_first_;
  // The range is clamped to the current row count; an empty range emits nothing.
  const int last = std::min(dirty_last_, count() - 1);
  dirty_first_ = dirty_last_ = -1;
  if (first <= last) emit dataChanged(index(first), index(last));
}

void MachineListModel::set_note(int row, const QString& text, NoteColour colour) {
  if (row < 0 || row >= count()) return;
  MachineListEntry& e = entries_[static_cast<size_t>(row)];
  e.note = text;
  e.colour = colour;
  changed(row);
}

void MachineListModel::set_file(int row, const QString& full_name) {
  if (row < 0 || row >= count()) return;
  entries_[static_cast<size_t>(row)].file = file_part(full_name);
  changed(row);
}

void MachineListModel::set_port_open(int row, bool open) {
  if (row < 0 || row >= count()) return;
  MachineListEntry& e = entries_[static_cast<size_t>(row)];
  // Setting the same port state marks nothing; note and file setters always mark the row.
  if (e.port_open == open) return;
  e.port_open = open;
  changed(row);
}

void MachineListModel::set_progress(int row, int percent, bool visible) {
  if (row < 0 || row >= count()) return;
  MachineListEntry& e = entries_[static_cast<size_t>(row)];
  if (e.progress == percent && e.progress_visible == visible) return;
  e.progress = percent;
  e.progress_visible = visible;
  changed(row);
}

int MachineListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant MachineListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const MachineListEntry& e = entry(index.row());
  switch (role) {
    case Qt::DisplayRole: return e.name;
    case Qt::ToolTipRole: return e.name + QLatin1Char('\n') + machine_list_info(e) + QLatin1Char('\n') + e.note;
    // The pointer refers into the entries vector and holds until set_entries replaces it; the
    // delegate uses it at once.
    case EntryRole: return QVariant::fromValue(&e);
    default: return {};
  }
}

// ---------------------------------------------------------------- drawing

MachineListDelegate::MachineListDelegate(double ui_scale, bool large_pictures, QObject* parent)
    : QStyledItemDelegate(parent), ui_scale_(ui_scale), large_(large_pictures) {}

int MachineListDelegate::entry_height() const {
  // 45 pixels at 96 pixels per inch; Qt's own scaling covers the rest of the scale.
  return static_cast<int>(std::lround(45 * ui_scale_ / qApp->devicePixelRatio())) + 14;
}

QSize MachineListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return QSize(option.rect.width() > 0 ? option.rect.width() : 200, entry_height());
}

void MachineListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* e = index.data(MachineListModel::EntryRole).value<const MachineListEntry*>();
  if (!e) return;
  p->save();
  const QRect r = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  p->fillRect(r, selected ? QColor(181, 224, 255) : option.palette.base().color());
  p->setPen(QColor(220, 220, 220));
  p->drawLine(r.bottomLeft(), r.bottomRight());

  int left = r.left() + 6;
  const qreal ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
  // Raising the ratio by 2 or 1.5 makes the 64 or 48 device-pixel glyph show as 32 widget pixels
  // in either set.
  const QPixmap picture = glyph_pixmap(Glyph::BadComm, large_, ratio * (large_ ? 2.0 : 1.5));
  const QSize shown = picture.deviceIndependentSize().toSize();
  // The glyph's width is reserved even when nothing is drawn, so the text lines up across rows.
  if (!e->port_open) p->drawPixmap(left, r.top() + (r.height() - shown.height()) / 2, picture);
  left += shown.width() + 6;

  QFont caption = option.font;
  caption.setBold(true);
  caption.setPointSizeF(10);
  QFont info = option.font;
  info.setPointSizeF(9);
  QFont note = info;
  note.setBold(true);
  const int line = QFontMetrics(info).height();
  const QRect text_area(left, r.top() + 3, r.right() - left - 4, r.height() - 6);

  p->setFont(caption);
  p->setPen(Qt::black);
  const QFontMetrics cm(caption);
  p->drawText(QRect(text_area.left(), text_area.top(), text_area.width(), cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
              cm.elidedText(e->name, Qt::ElideRight, text_area.width()));
  p->setFont(info);
  p->setPen(QColor(60, 60, 60));
  const QFontMetrics im(info);
  int y = text_area.top() + cm.height();
  p->drawText(QRect(text_area.left(), y, text_area.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
              im.elidedText(machine_list_info(*e), Qt::ElideMiddle, text_area.width()));
  y += line;
  p->setFont(note);
  p->setPen(QColor(QLatin1Char('#') + QLatin1String(note_list_colour(e->colour))));
  p->drawText(QRect(text_area.left(), y, text_area.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(note).elidedText(e->note, Qt::ElideRight, text_area.width()));

  if (e->progress_visible) {
    QStyleOptionProgressBar bar;
    const int w = std::min(120, r.width() / 3);
    // The bar is at most 120 pixels or a third of the row wide, sits 30 pixels right of centre on
    // the name line, and is at least 8 pixels high.
    bar.rect = QRect(r.center().x() - w / 2 + 30, r.top() + 3, w, std::max(8, cm.height() - 4));
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = e->progress;
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, p);
  }
  p->restore();
}

}  // namespace lathmere::gui
