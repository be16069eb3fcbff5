// The machine list of the left pane (multi-machine mode): one entry per machine, in
// machine order, with the machine's name (bold), the file in its editor ("---" when
// none), its last status note in the state colour, the closed-port picture while its
// port is closed, and a progress bar during a send. The selected entry is filled light
// blue. Entry height and pictures follow the screen scale.
//
// The model is fed the channels' events by the owner; the list shows it, redrawn at most
// every 100 ms however many machines report. Threading: GUI thread only.
#pragma once

#include "engine/channel_observer.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <vector>

namespace lathmere::gui {

struct MachineListEntry {
  QString name;
  QString file;  // the file name part; empty: none
  QString note;
  NoteColour colour = NoteColour::Red;
  bool port_open = false;
  int progress = 0;
  bool progress_visible = false;
};

class MachineListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { EntryRole = Qt::UserRole + 1 };
  explicit MachineListModel(QObject* parent = nullptr);

  void set_entries(std::vector<MachineListEntry> entries);
  const MachineListEntry& entry(int row) const { return entries_.at(static_cast<size_t>(row)); }
  int count() const { return static_cast<int>(entries_.size()); }

  void set_note(int row, const QString& text, NoteColour colour);
  void set_file(int row, const QString& full_name);
  void set_port_open(int row, bool open);
  void set_progress(int row, int percent, bool visible);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void changed(int row);
  void redraw();
  std::vector<MachineListEntry> entries_;
  int dirty_first_ = -1;
  int dirty_last_ = -1;
  QTimer redraw_timer_;
};

class MachineListDelegate final : public QStyledItemDelegate {
 public:
  MachineListDelegate(double ui_scale, bool large_pictures, QObject* parent = nullptr);
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  int entry_height() const;

 private:
  double ui_scale_;
  bool large_;
};

// The text of an entry's info line: the file name, "---" when none.
QString machine_list_info(const MachineListEntry& e);

}  // namespace lathmere::gui

Q_DECLARE_METATYPE(const lathmere::gui::MachineListEntry*)
