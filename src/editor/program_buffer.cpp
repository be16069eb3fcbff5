/*
 * Holds one machine's program as a list of lines, together with the caret, selection, active line,
 * flags and file name. Every change goes through notify, which informs the single listener. Only
 * text changes (Reset, Appended, LineChanged) raise the revision; caret, flag and marker changes
 * only notify. Files are split by split_program_lines into one Latin-1 character per byte.
 * to_bytes writes the lines back with the remembered break style and final-break flag, so a file
 * that uses one break style is written back byte for byte. Most flag setters return early on an
 * unchanged value, so listeners see only real transitions.
 */
#include "editor/program_buffer.h"

#include "settings/atomic_file.h"

#include <algorithm>
#include <climits>

namespace lathmere {

// "A\r\nB\nC" gives ["A","B","C"], style CrLf and no final break. "\r\n" alone gives [""] with a
// final break. No bytes give no lines.
QStringList split_program_lines(const QByteArray& bytes, bool* final_break, LineBreak* style) {
  QStringList out;
  LineBreak first = LineBreak::CrLf;
  bool seen = false;
  const char* p = bytes.constData();
  const qsizetype n = bytes.size();
  qsizetype start = 0;
  bool ended_in_break = false;
  for (qsizetype i = 0; i < n; ++i) {
    const char c = p[i];
    if (c != '\r' && c != '\n') continue;
    out.append(QString::fromLatin1(p + start, i - start));
    LineBreak b = LineBreak::Lf;
    if (c == '\r') {
      // CR LF is taken as one break, and the LF is skipped. A lone CR is a break of its own.
      if (i + 1 < n && p[i + 1] == '\n') {
        b = LineBreak::CrLf;
        ++i;
      } else {
        b = LineBreak::Cr;
      }
    }
    if (!seen) {
      first = b;
      seen = true;
    }
    start = i + 1;
    // Set at every break. A trailing piece without a break clears it again below.
    ended_in_break = start == n;
  }
  if (start < n) {
    out.append(QString::fromLatin1(p + start, n - start));
    ended_in_break = false;
  }
  // An empty file counts as ending in a break, so saving it adds nothing.
  if (final_break) *final_break = n == 0 || ended_in_break;
  if (style) *style = first;
  return out;
}

bool ProgramBuffer::get_editor_line(int line, QString& out) const {
  if (line < 1 || line > editor_line_count()) return false;
  out = lines_.at(line - 1);
  return true;
}

QString ProgramBuffer::line(int line) const {
  if (line < 1 || line > editor_line_count()) return {};
  return lines_.at(line - 1);
}

QString ProgramBuffer::editor_text() const {
  QString s;
  s.reserve(editor_text_length());
  for (const QString& l : lines_) {
    s += l;
    s += QLatin1String("\r\n");
  }
  return s;
}

int ProgramBuffer::editor_text_length() const {
  qsizetype n = 0;
  for (const QString& l : lines_) n += l.size() + 2;
  // Each line counts 2 more for CR LF. The sum is capped at INT_MAX, so it cannot overflow the int
  // result.
  return static_cast<int>(std::min<qsizetype>(n, INT_MAX));
}

bool ProgramBuffer::is_empty_program() const {
  return lines_.isEmpty() || (lines_.size() == 1 && lines_.at(0).isEmpty());
}

void ProgramBuffer::memo_add(const QString& text) {
  lines_.append(text);
  notify(BufferChange::Appended, editor_line_count(), 1);
}

void ProgramBuffer::add_editor_lines(const QStringList& lines) {
  if (lines.isEmpty()) return;
  const int first = editor_line_count() + 1;
  lines_.append(lines);
  notify(BufferChange::Appended, first, static_cast<int>(lines.size()));
}

void ProgramBuffer::put_editor_line(int line, const QString& text) {
  if (line < 1) return;
  if (line > editor_line_count()) {
    const int first = editor_line_count() + 1;
    while (editor_line_count() < line - 1) lines_.append(QString());
    lines_.append(text);
    notify(BufferChange::Appended, first, line - first + 1);
    return;
  }
  lines_[line - 1] = text;
  notify(BufferChange::LineChanged, line, 1);
}

void ProgramBuffer::set_lines(const QStringList& lines) {
  // Keeps break_, final_break_ and the modified flag. Only load_editor_lines and clear_editor
  // reset the break state.
  lines_ = lines;
  caret_line_ = 1;
  sel_first_ = sel_last_ = 0;
  active_line_ = 0;
  notify(BufferChange::Reset);
}

void ProgramBuffer::clear_editor() {
  lines_.clear();
  final_break_ = true;
  caret_line_ = 1;
  sel_first_ = sel_last_ = 0;
  active_line_ = 0;
  notify(BufferChange::Reset);
  // Runs after the Reset notification, so a listener sees Reset first and then possibly Modified.
  set_memo_modified(false);
}

bool ProgramBuffer::load_editor_lines(const QString& path, QString* error) {
  QByteArray bytes;
  // A failed read returns before any member changes.
  if (!read_whole_file(path, &bytes, error)) return false;
  bool fb = true;
  LineBreak style = LineBreak::CrLf;
  QStringList l = split_program_lines(bytes, &fb, &style);
  lines_ = std::move(l);
  final_break_ = fb;
  break_ = style;
  caret_line_ = 1;
  sel_first_ = sel_last_ = 0;
  active_line_ = 0;
  notify(BufferChange::Reset);
  return true;
}

QByteArray ProgramBuffer::to_bytes() const {
  const char* brk = break_ == LineBreak::CrLf ? "\r\n" : (break_ == LineBreak::Lf ? "\n" : "\r");
  const qsizetype blen = break_ == LineBreak::CrLf ? 2 : 1;
  qsizetype total = 0;
  for (const QString& l : lines_) total += l.size() + blen;
  QByteArray out;
  out.reserve(total);
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    out += lines_.at(i).toLatin1();
    // Every line gets a break except the last, which gets one only when final_break_ is set. An
    // empty buffer gives no bytes.
    if (i + 1 < lines_.size() || final_break_) out.append(brk, blen);
  }
  return out;
}

bool ProgramBuffer::save_editor_to_file(const QString& path, QString* error) const {
  return write_file_atomically(path, to_bytes(), error);
}

void ProgramBuffer::set_cursor_line(int line) {
  // Lines below 1 become 1. An unchanged caret sends no notification.
  line = std::max(1, line);
  if (line == caret_line_) return;
  caret_line_ = line;
  notify(BufferChange::Caret, line);
}

void ProgramBuffer::set_selection(int first_line, int last_line) {
  // Neither checked against the line count nor notified.
  sel_first_ = first_line;
  sel_last_ = last_line;
}

void ProgramBuffer::highlight_line(int line) {
  // Notifies even when the line is unchanged, unlike the flag setters.
  active_line_ = line;
  notify(BufferChange::ActiveLine, line);
}

void ProgramBuffer::show_active_line(bool on) {
  if (active_line_shown_ == on) return;
  active_line_shown_ = on;
  notify(BufferChange::ActiveLineShown, on ? 1 : 0);
}

void ProgramBuffer::set_memo_modified(bool on) {
  if (modified_ == on) return;
  modified_ = on;
  notify(BufferChange::Modified, on ? 1 : 0);
}

void ProgramBuffer::set_read_only(bool on) {
  if (read_only_ == on) return;
  read_only_ = on;
  notify(BufferChange::ReadOnly, on ? 1 : 0);
}

}  // namespace lathmere
