// The view of a channel's program buffer: a plain-text editor that shows the buffer's
// changes as the channel reports them and hands the operator's edits back to it.
//
// - The channel's changes arrive as (BufferChange, BufferDrawing) pairs (apply_change);
//   a whole new text (load, clear) replaces the view's text and its undo history, added
//   lines are appended, a changed line is replaced. A long text is put in 2,000 lines
//   at a time, one part per turn of the event loop: its first lines show at once, the
//   window never stalls, and the view stays read-only (later changes wait) until the
//   whole text is in. A view that is not on screen (another machine's frame) keeps the
//   changes and draws them when it is shown, so machines in the background cost the
//   window nothing but the bookkeeping. Active-line and caret moves are
//   coalesced and drawn at most every 40 ms, so a send reporting every line costs the
//   window little.
// - The operator's edits (typing, paste, undo, redo, Replace) make the view dirty;
//   edits_ready() is emitted once the operator pauses, and the owner commits them
//   (Channel::commit_edits with lines() and base_revision()). The owner also commits
//   before every command that reads the buffer.
// - Colouring: each line is coloured with build_highlight's codes when it is painted
//   (display_highlight: off while sending, read-only or serving), so a 100,000-line
//   program costs only the lines on screen.
// - Typed small letters become capitals; Ctrl+F and Ctrl+R ask for Find and Replace; a
//   click asks to make the clicked line the caret line; a file dropped from the desktop
//   is handed to the owner.
//
// Threading: GUI thread only.
#pragma once

#include "app/channel_events.h"
#include "editor/editor_look.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <cstdint>
#include <utility>
#include <vector>

namespace lathmere::gui {

class EditorView final : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit EditorView(QWidget* parent = nullptr);

  // The colouring rules and fonts, with the machine's comment delimiters.
  void set_look(const EditorLook& look, const QString& start_comment, const QString& end_comment);
  // WindowColor: the system's window colours instead of the editor's light green.
  void use_window_colours(bool on);
  // The machine's state that turns colouring off (sending, serving).
  void set_machine_state(bool punching, bool auto_serve);

  // A change the channel reports.
  void apply_change(const BufferChange& change, const BufferDrawing& drawing);

  // True while the operator has edits the channel has not been given.
  bool has_uncommitted_edits() const { return dirty_; }
  // The view's text as the buffer's lines.
  QStringList lines() const;
  // The buffer revision the view's text (less its edits) shows.
  std::uint64_t base_revision() const { return base_revision_; }
  // The edits were handed to the channel.
  void edits_committed();
  // Shows an empty buffer of a new channel (a machine chosen in single-machine mode).
  void start_over();

  // True while a long text is still being put into the view.
  bool loading() const { return load_next_ < load_lines_.size(); }

  // The active line as last drawn (1-based; 0: none) and whether the bar shows.
  int active_line() const { return active_line_; }
  bool active_line_shown() const { return active_shown_; }

  // The colour codes this view paints for a line (build_highlight's string; empty when
  // the line is drawn plainly). For tests and the look of the view.
  QString line_codes(const QString& line) const;
  // The format the view gives a highlight code.
  static QTextCharFormat format_for_code(int code);

 signals:
  void edits_ready();
  void line_clicked(int line);
  void find_requested();
  void replace_requested();
  void file_dropped(const QString& path);
  // A file dragged from the file browser's list (kFileListMime) was dropped.
  void list_file_dropped(const QString& path);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void set_text(const QStringList& lines);
  void load_part();
  void hold(const BufferChange& change, const BufferDrawing& drawing);
  void replay();
  void change(const BufferChange& change, const BufferDrawing& drawing);
  void append_lines(const QStringList& lines, bool into_empty);
  void replace_line(int line, const QString& text);
  void schedule_marks();
  void draw_marks();
  void recolour_all();
  void colour_visible_blocks();
  void colour_block(QTextBlock& block);
  void text_changed(int position, int removed, int added);

  HighlightSettings colours_;
  bool use_colour_ = false;
  bool punching_ = false;
  bool auto_serve_ = false;
  int generation_ = 1;       // a block whose user state differs is coloured again
  bool applying_ = false;    // the channel's change is being drawn: not an edit
  bool colouring_ = false;
  bool dirty_ = false;
  std::uint64_t base_revision_ = 0;
  int active_line_ = 0;
  bool active_shown_ = false;
  int caret_line_ = 0;       // a caret move to draw; 0: none
  bool marks_due_ = false;
  QTimer marks_timer_;
  // A long text being put in, and the changes that came meanwhile.
  QStringList load_lines_;
  qsizetype load_next_ = 0;
  bool read_only_wanted_ = false;
  std::vector<std::pair<BufferChange, BufferDrawing>> waiting_;
  QTimer edits_timer_;
};

}  // namespace lathmere::gui
