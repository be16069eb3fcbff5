/*
 * A QPlainTextEdit that mirrors a channel's text buffer and reports the operator's edits back. The
 * channel's changes arrive through apply_change. While the view is hidden or still loading a long
 * text in parts, they are queued in waiting_ and replayed in order; otherwise change applies them
 * with applying_ set, so they are not taken for edits. Operator edits set dirty_ and restart a
 * pause timer that emits edits_ready, and edits_committed clears that state. Colouring is lazy:
 * each block's userState holds the generation it was coloured for, and only visible stale blocks
 * are coloured at paint time.
 */
#include "gui/editor_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>

namespace lathmere::gui {

namespace {

// Mark requests made within this many milliseconds of the first are drawn together once, because
// schedule_marks starts the single-shot timer only when it is idle.
constexpr int kMarksIntervalMs = 40;
// Each edit restarts this single-shot timer, so edits_ready fires only after a pause of this
// length in the typing.
constexpr int kEditsPauseMs = 500;

// QRgb is ARGB; OR-ing in the top byte makes the colour fully opaque whatever RgbColor holds
// there.
QColor colour_of(RgbColor c) { return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | c)); }

}  // namespace

EditorView::EditorView(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setWordWrapMode(QTextOption::NoWrap);
  setAcceptDrops(true);
  setCenterOnScroll(false);
  QPalette p = palette();
  p.setColor(QPalette::Base, QColor(233, 255, 242));
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::Highlight, QColor(0, 0, 128));
  p.setColor(QPalette::HighlightedText, Qt::white);
  setPalette(p);
  // Gives the view a font and colour set before any caller supplies a look.
  set_look(EditorLook{}, QString(), QString());
  marks_timer_.setSingleShot(true);
  marks_timer_.setInterval(kMarksIntervalMs);
  connect(&marks_timer_, &QTimer::timeout, this, &EditorView::draw_marks);
  edits_timer_.setSingleShot(true);
  edits_timer_.setInterval(kEditsPauseMs);
  connect(&edits_timer_, &QTimer::timeout, this, [this] {
    if (dirty_) emit edits_ready();
  });
  // Every document change passes through text_changed, including the view's own loading and
  // colouring; applying_ and colouring_ tell those apart.
  connect(document(), &QTextDocument::contentsChange, this, &EditorView::text_changed);
}

void EditorView::set_look(const EditorLook& look, const QString& start_comment, const QString& end_comment) {
  colours_ = look.colours;
  // The bold flag and the comment delimiters are folded into colours_ because line_codes hands
  // only colours_ to display_highlight.
  colours_.EditorBold = look.EditorBold;
  colours_.StartCommentChar = start_comment;
  colours_.EndCommentChar = end_comment;
  use_colour_ = look.UseColorHighlight;
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPointSize(look.large_font ? 12 : 9);
  f.setBold(look.EditorBold);
  setFont(f);
  // The old colouring depended on the old look, so every block is made stale.
  recolour_all();
}

void EditorView::use_window_colours(bool on) {
  QPalette p = palette();
  const QPalette system = QApplication::palette();
  p.setColor(QPalette::Base, on ? system.color(QPalette::Base) : QColor(233, 255, 242));
  p.setColor(QPalette::Text, on ? system.color(QPalette::Text) : QColor(Qt::black));
  setPalette(p);
}

void EditorView::set_machine_state(bool punching, bool auto_serve) {
  // An unchanged state returns early, since recolouring invalidates every block's colouring.
  if (punching == punching_ && auto_serve == auto_serve_) return;
  punching_ = punching;
  auto_serve_ = auto_serve;
  recolour_all();
}

// ---------------------------------------------------------------- the channel's changes

void EditorView::apply_change(const BufferChange& change, const BufferDrawing& d) {
  // A fresh Reset from the channel during a part-by-part load drops both the queued changes and
  // the remaining old lines, since the new text replaces both.
  if (loading() && change.kind == BufferChange::Reset && !d.from_view) {
    waiting_.clear();  // a new text replaces the one being put in
    load_lines_.clear();
    load_next_ = 0;
  }
  // Changes are queued rather than applied; showEvent and the end of load_part replay them.
  if (loading() || !isVisible()) {
    hold(change, d);
    return;
  }
  this->change(change, d);
}

void EditorView::hold(const BufferChange& change, const BufferDrawing& d) {
  // The revision follows the latest change received, even one not yet shown.
  base_revision_ = d.revision;
  if (change.kind == BufferChange::Reset && !d.from_view) waiting_.clear();  // what came before is replaced
  if (change.kind == BufferChange::Appended && !waiting_.empty()) {
    // Lines added one by one (a reception) are kept as one addition.
    auto& [last, drawing] = waiting_.back();
    // Two additions merge only when the new one starts where the queued one ends: a queued {first
    // 10, count 3} and a new {first 13, count 2} become {first 10, count 5}.
    if (last.kind == BufferChange::Appended && last.first + last.count == change.first) {
      last.count += change.count;
      drawing.lines += d.lines;
      const QStringList lines = drawing.lines;
      // The merged drawing takes the newest change's other fields (revision, read-only, active
      // line) but keeps the accumulated lines.
      drawing = d;
      drawing.lines = lines;
      return;
    }
  }
  waiting_.emplace_back(change, d);
}

void EditorView::replay() {
  // Swapping empties waiting_ before the replay, because apply_change may queue into it again
  // while the loop runs.
  std::vector<std::pair<BufferChange, BufferDrawing>> later;
  later.swap(waiting_);
  for (const auto& [c, d] : later) apply_change(c, d);
}

void EditorView::showEvent(QShowEvent* e) {
  QPlainTextEdit::showEvent(e);
  // A view that is still loading replays from load_part once the last part is in.
  if (!loading()) replay();
}

void EditorView::change(const BufferChange& change, const BufferDrawing& d) {
  // Remembered so load_part can apply it when loading ends.
  read_only_wanted_ = d.read_only;
  switch (change.kind) {
    case BufferChange::Reset:
      if (d.from_view) break;  // the view's own edits: it shows them already
      set_text(d.lines);
      dirty_ = false;
      edits_timer_.stop();
      break;
    // When the buffer's line count equals the number of lines sent, the buffer held nothing before
    // these lines.
    case BufferChange::Appended: append_lines(d.lines, d.line_count == d.lines.size()); break;
    case BufferChange::LineChanged:
      // Lines are 1-based; replace_line ignores a line past the end.
      if (!d.lines.isEmpty()) replace_line(change.first, d.lines.constFirst());
      break;
    case BufferChange::Caret:
      // A caret move the view reported itself is not applied again.
      if (!d.from_view) {
        caret_line_ = d.caret_line;
        schedule_marks();
      }
      break;
    default: break;
  }
  // Loading forces read-only, so the operator cannot edit a text that is still being appended.
  const bool read_only = d.read_only || loading();
  if (isReadOnly() != read_only) {
    setReadOnly(read_only);
    // Read-only is an input to display_highlight, so the colours depend on it.
    recolour_all();
  }
  base_revision_ = d.revision;
  if (d.active_line != active_line_ || d.active_line_shown != active_shown_) {
    active_line_ = d.active_line;
    active_shown_ = d.active_line_shown;
    schedule_marks();
  }
}

namespace {

// Longer texts go in this many lines at a time, one part per event-loop turn; 4500 lines go in as
// 2000, then 2000, then 500.
constexpr qsizetype kLoadPart = 2000;

}  // namespace

void EditorView::set_text(const QStringList& lines) {
  // applying_ marks these document changes as the channel's, so text_changed does not count them
  // as edits.
  applying_ = true;
  if (lines.size() <= kLoadPart) {
    setPlainText(lines.join(QLatin1Char('\n')));
    load_lines_.clear();
    load_next_ = 0;
  } else {
    setPlainText(QStringList(lines.mid(0, kLoadPart)).join(QLatin1Char('\n')));
    load_lines_ = lines;
    load_next_ = kLoadPart;
    // A zero delay lets pending painting and input run before the next part.
    QTimer::singleShot(0, this, &EditorView::load_part);
  }
  applying_ = false;
}

void EditorView::load_part() {
  if (!loading()) return;
  const qsizetype n = std::min(kLoadPart, load_lines_.size() - load_next_);
  applying_ = true;
  // Undo is off while lines are inserted, so the channel's text never becomes an undoable step;
  // append_lines and replace_line do the same.
  document()->setUndoRedoEnabled(false);
  QTextCursor c(document());
  c.movePosition(QTextCursor::End);
  // The text so far ends without a newline, so each part starts with one.
  c.insertText(QLatin1Char('\n') + QStringList(load_lines_.mid(load_next_, n)).join(QLatin1Char('\n')));
  document()->setUndoRedoEnabled(true);
  applying_ = false;
  load_next_ += n;
  if (loading()) {
    QTimer::singleShot(0, this, &EditorView::load_part);
    return;
  }
  load_lines_.clear();
  load_next_ = 0;
  // Applies the read-only state that change recorded while the text was loading.
  if (isReadOnly() != read_only_wanted_) {
    setReadOnly(read_only_wanted_);
    recolour_all();
  }
  schedule_marks();
  // What changed meanwhile, in its order.
  replay();
}

void EditorView::append_lines(const QStringList& lines, bool into_empty) {
  if (lines.isEmpty()) return;
  applying_ = true;
  document()->setUndoRedoEnabled(false);
  QTextCursor c(document());
  c.movePosition(QTextCursor::End);
  QString text = lines.join(QLatin1Char('\n'));
  // An empty buffer is one empty line in the view: the first added line takes its place.
  if (!into_empty) text.prepend(QLatin1Char('\n'));
  c.insertText(text);
  document()->setUndoRedoEnabled(true);
  applying_ = false;
}

void EditorView::replace_line(int line, const QString& text) {
  // Blocks are numbered from 0 and lines from 1.
  QTextBlock b = document()->findBlockByNumber(line - 1);
  if (!b.isValid()) return;
  applying_ = true;
  document()->setUndoRedoEnabled(false);
  QTextCursor c(b);
  // Selecting to the end of the block makes insertText replace the whole line's text.
  c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  c.insertText(text);
  document()->setUndoRedoEnabled(true);
  applying_ = false;
}

void EditorView::schedule_marks() {
  // The timer is not restarted, so steady caret traffic cannot postpone the marks indefinitely.
  if (!marks_timer_.isActive()) marks_timer_.start();
}

void EditorView::draw_marks() {
  // A pending caret move is applied once and then cleared, so later redraws of the active line do
  // not move the cursor.
  if (caret_line_ > 0) {
    QTextBlock b = document()->findBlockByNumber(caret_line_ - 1);
    if (b.isValid()) setTextCursor(QTextCursor(b));
    caret_line_ = 0;
  }
  QList<QTextEdit::ExtraSelection> marks;
  if (active_shown_ && active_line_ > 0) {
    QTextBlock b = document()->findBlockByNumber(active_line_ - 1);
    if (b.isValid()) {
      QTextEdit::ExtraSelection s;
      s.format.setBackground(QColor(0, 255, 0));
      s.format.setForeground(Qt::black);
      s.format.setProperty(QTextFormat::FullWidthSelection, true);
      s.cursor = QTextCursor(b);
      marks << s;
      // Scrolled into view when outside the visible lines.
      const int first = verticalScrollBar()->value();
      // The visible rows are the viewport height divided by the line spacing, at least 1: 400 px
      // at 16 px spacing gives 25 rows.
      const int rows = std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()));
      if (active_line_ - 1 < first || active_line_ - 1 >= first + rows)
        verticalScrollBar()->setValue(std::max(0, active_line_ - 1 - rows / 2));
    }
  }
  setExtraSelections(marks);
}

// ---------------------------------------------------------------- the operator's edits

void EditorView::text_changed(int position, int removed, int added) {
  (void)removed;
  // Format changes made by colour_block also emit contentsChange, and those are ignored.
  if (colouring_) return;
  // Edited lines are coloured again when painted.
  QTextBlock b = document()->findBlock(position);
  const QTextBlock last = document()->findBlock(position + added);
  while (b.isValid()) {
    b.setUserState(-1);
    if (b == last) break;
    b = b.next();
  }
  // Changes applied for the channel still need recolouring, but they are not operator edits.
  if (applying_) return;
  dirty_ = true;
  edits_timer_.start();
}

QStringList EditorView::lines() const {
  QStringList out;
  out.reserve(document()->blockCount());
  // There is one entry per block, so an empty document gives one empty string.
  for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next()) out << b.text();
  return out;
}

void EditorView::edits_committed() {
  dirty_ = false;
  edits_timer_.stop();
}

void EditorView::start_over() {
  waiting_.clear();
  // With no lines, set_text empties the document and drops any unfinished part-by-part load.
  set_text({});
  dirty_ = false;
  edits_timer_.stop();
  base_revision_ = 0;
  active_line_ = 0;
  active_shown_ = false;
  caret_line_ = 0;
  // Drawn at once rather than scheduled, so old marks disappear immediately.
  draw_marks();
}

void EditorView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("Undo"), this, &QPlainTextEdit::undo)->setEnabled(!isReadOnly() && document()->isUndoAvailable());
  menu.addAction(QStringLiteral("Redo"), this, &QPlainTextEdit::redo)->setEnabled(!isReadOnly() && document()->isRedoAvailable());
  menu.addAction(QStringLiteral("Copy"), this, &QPlainTextEdit::copy)->setEnabled(textCursor().hasSelection());
  menu.addAction(QStringLiteral("Cut"), this, &QPlainTextEdit::cut)->setEnabled(!isReadOnly() && textCursor().hasSelection());
  menu.exec(e->globalPos());
}

void EditorView::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  // Ctrl+F and Ctrl+R are reported to the window and never reach the text.
  if (ctrl && e->key() == Qt::Key_F) {
    emit find_requested();
    return;
  }
  if (ctrl && e->key() == Qt::Key_R) {
    emit replace_requested();
    return;
  }
  const QString t = e->text();
  // A single lower-case letter typed without Ctrl, Alt or Meta is sent on as its capital; every
  // other key passes unchanged.
  if (!isReadOnly() && t.size() == 1 && t.at(0) >= QLatin1Char('a') && t.at(0) <= QLatin1Char('z') &&
      !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    QKeyEvent capital(e->type(), e->key(), e->modifiers(), t.toUpper(), e->isAutoRepeat(),
                      static_cast<quint16>(e->count()));
    QPlainTextEdit::keyPressEvent(&capital);
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

void EditorView::mouseReleaseEvent(QMouseEvent* e) {
  QPlainTextEdit::mouseReleaseEvent(e);
  // The 1-based line is read after the base class has moved the cursor.
  if (e->button() == Qt::LeftButton && !isReadOnly()) emit line_clicked(textCursor().blockNumber() + 1);
}

namespace {

QString first_local_file(const QMimeData* m) {
  // Only the first local-file URL counts; remote URLs are skipped, and having none gives an empty
  // string.
  if (!m || !m->hasUrls()) return {};
  for (const QUrl& u : m->urls())
    if (u.isLocalFile()) return u.toLocalFile();
  return {};
}

}  // namespace

void EditorView::dragEnterEvent(QDragEnterEvent* e) {
  // Anything other than a local file gets the normal text-drop handling.
  if (!first_local_file(e->mimeData()).isEmpty()) {
    e->acceptProposedAction();
    return;
  }
  QPlainTextEdit::dragEnterEvent(e);
}

void EditorView::dragMoveEvent(QDragMoveEvent* e) {
  if (!first_local_file(e->mimeData()).isEmpty()) {
    e->acceptProposedAction();
    return;
  }
  QPlainTextEdit::dragMoveEvent(e);
}

void EditorView::dropEvent(QDropEvent* e) {
  const QString file = first_local_file(e->mimeData());
  if (!file.isEmpty()) {
    e->acceptProposedAction();
    // Drags carrying this format are reported as list_file_dropped, others as file_dropped; either
    // way only the first local file is reported.
    if (e->mimeData()->hasFormat(QStringLiteral("application/x-lathmere-file-list")))
      emit list_file_dropped(file);
    else
      emit file_dropped(file);
    return;
  }
  QPlainTextEdit::dropEvent(e);
}

// ---------------------------------------------------------------- colouring

QString EditorView::line_codes(const QString& line) const {
  // Gives one code per character; the punching, read-only and auto-serve states change the codes.
  return display_highlight(colours_, line, use_colour_, punching_, isReadOnly(), auto_serve_);
}

QTextCharFormat EditorView::format_for_code(int code) {
  const DecodedHighlight h = decode_highlight(code);
  QTextCharFormat f;
  // A zero index leaves the colour unset, so the palette shows through.
  if (h.fg > 0) f.setForeground(colour_of(index_to_color(h.fg)));
  f.setFontWeight(h.bold ? QFont::Bold : QFont::Normal);
  if (h.bg > 0) f.setBackground(colour_of(index_to_color(h.bg)));
  return f;
}

void EditorView::recolour_all() {
  // Changing the generation makes every block stale at once; the recolouring happens at paint
  // time.
  ++generation_;
  viewport()->update();
}

void EditorView::paintEvent(QPaintEvent* e) {
  // Colouring comes before painting, so this frame already shows the new formats.
  colour_visible_blocks();
  QPlainTextEdit::paintEvent(e);
}

void EditorView::colour_visible_blocks() {
  QTextBlock b = firstVisibleBlock();
  const QPointF offset = contentOffset();
  const int bottom = viewport()->height();
  while (b.isValid()) {
    if (blockBoundingGeometry(b).translated(offset).top() > bottom) break;
    if (b.userState() != generation_) colour_block(b);
    b = b.next();
  }
}

void EditorView::colour_block(QTextBlock& block) {
  const QString codes = line_codes(block.text());
  QList<QTextLayout::FormatRange> ranges;
  // Runs of this code get no format range and keep the widget font, which set_look already made
  // bold under EditorBold.
  const int plain = colours_.EditorBold ? encode_highlight(0, 1, 0) : 0;
  for (int i = 0; i < codes.size();) {
    const int code = codes.at(i).unicode();
    int j = i + 1;
    while (j < codes.size() && codes.at(j).unicode() == code) ++j;
    if (code != plain) ranges.push_back({i, j - i, format_for_code(code)});
    i = j;
  }
  // colouring_ keeps text_changed from taking this format change for an edit.
  colouring_ = true;
  const bool had = !block.layout()->formats().isEmpty();
  block.setUserState(generation_);
  // A block with no old formats and no new ranges is only stamped, which saves a relayout.
  if (had || !ranges.isEmpty()) {
    block.layout()->setFormats(ranges);
    document()->markContentsDirty(block.position(), block.length());
  }
  colouring_ = false;
}

}  // namespace lathmere::gui
