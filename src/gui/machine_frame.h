// One machine's frame: the port summary line, the status line in the machine's state
// colour, the file name, the "Subs" label, the XON lamp, the editor and the six buttons
// (Receive, Save, Send; Clear, Print, Reset) with their glyphs.
//
// The frame is a view of one channel: it draws what the channel's events say (the owner
// routes them here, on the GUI thread) and turns the buttons into the channel's commands,
// committing the operator's edits before each command that reads the editor. It never
// waits for the channel.
//
// Threading: GUI thread only. The channel must outlive the frame, or be replaced with
// bind() first.
#pragma once

#include "app/channel.h"
#include "editor/editor_look.h"
#include "gui/editor_view.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace lathmere::gui {

class MachineFrame final : public QWidget {
  Q_OBJECT

 public:
  // `large_glyphs`: the 40x40, 64x32 and 32x32 glyph sets.
  MachineFrame(int machine, bool large_glyphs, QWidget* parent = nullptr);

  // Binds the frame to a channel (also a rebuilt one) and the settings it shows: the
  // comment delimiters, the "Subs" label, the script glyphs. Draws the channel's
  // snapshot at once.
  void bind(Channel* channel, const MachineSettingsRecord& settings, const EditorLook& look);
  Channel* channel() const { return channel_; }
  int machine() const { return machine_; }

  // ---- the channel's events, drawn ----
  void show_status(const QString& text, NoteColour colour);
  void show_buffer(const BufferChange& change, const BufferDrawing& drawing);
  void show_file_name(const QString& full_name);
  void show_xon(bool on);
  void show_buttons_enabled(bool enabled);
  void show_port_line(const QString& text, bool open);
  // The flags of the channel's snapshot (punching, auto serve) that colouring follows.
  void refresh_flags();

  // Hands the operator's edits to the channel when there are any. Returns at once.
  void commit_edits();

  // ---- the buttons' commands (each commits the edits first where the editor is read) ----
  void receive();
  void save();
  void send();
  void clear();
  void reset();

  EditorView* editor() const { return editor_; }
  QLabel* status_label() const { return status_; }
  QLabel* port_label() const { return port_; }
  QLineEdit* file_box() const { return file_; }
  QLabel* subs_label() const { return subs_; }
  QLabel* xon_lamp() const { return xon_; }
  bool xon_on() const { return xon_on_; }
  QPushButton* button(const QString& name) const;

 signals:
  void find_requested();
  void replace_requested();
  // The Print button; a file of the file browser dropped onto the editor.
  void print_requested();
  void list_file_dropped(const QString& path);

 private:
  void set_glyphs();

  const int machine_;
  const bool large_;
  Channel* channel_ = nullptr;
  bool scripts_receive_ = false;
  bool scripts_send_ = false;
  bool xon_on_ = false;
  QLabel* port_;
  QLabel* status_;
  QLineEdit* file_;
  QLabel* subs_;
  QLabel* xon_;
  EditorView* editor_;
  QPushButton* receive_;
  QPushButton* save_;
  QPushButton* send_;
  QPushButton* clear_;
  QPushButton* print_;
  QPushButton* reset_;
};

}  // namespace lathmere::gui
