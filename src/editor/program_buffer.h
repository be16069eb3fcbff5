// The editor model of one machine: the program's lines, caret, selection, the
// active (progress) line, the modified and read-only flags and the file name.
// The send and receive engines, auto serve and scripts work on it through the
// editor operations below; a GUI editor is a view that listens to its changes.
// Each line holds one character per byte of the file (Latin-1 mapping), so a file
// loaded and saved again keeps its bytes.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace lathmere {

enum class LineBreak { CrLf, Lf, Cr };

struct BufferChange {
  enum Kind {
    Reset,         // every line may have changed (load, clear, replace all)
    Appended,      // lines [first, first + count) were added at the end (1-based)
    LineChanged,   // line `first` was replaced
    ActiveLine,    // the active line (progress marker) moved to `first`
    Caret,         // the caret moved to line `first`
    ReadOnly,      // the read-only state changed
    Modified,      // the modified flag changed
    ActiveLineShown,
  };
  Kind kind = Reset;
  int first = 0;
  int count = 0;
};

class ProgramBuffer {
 public:
  using Listener = std::function<void(const BufferChange&)>;

  ProgramBuffer() = default;

  // One listener (the channel forwards changes to its views).
  void set_listener(Listener l) { listener_ = std::move(l); }

  // --- reading ---
  int editor_line_count() const { return static_cast<int>(lines_.size()); }
  // 1-based. Beyond the last line (or below 1) `out` keeps its value and false is returned.
  bool get_editor_line(int line, QString& out) const;
  // 1-based; an empty text for a line that does not exist.
  QString line(int line) const;
  const QStringList& lines() const { return lines_; }
  // Every line followed by CR LF.
  QString editor_text() const;
  int editor_text_length() const;
  // True when there is nothing to send: no line, or exactly one empty line.
  bool is_empty_program() const;

  // --- changing ---
  void memo_add(const QString& text);
  void add_editor_lines(const QStringList& lines);
  // Replaces line `line` (1-based); a line beyond the end is appended after empty lines.
  void put_editor_line(int line, const QString& text);
  void set_lines(const QStringList& lines);
  void clear_editor();

  // Loads a file byte for byte, replacing every line. False (and *error) when it cannot
  // be read; the buffer is unchanged then.
  bool load_editor_lines(const QString& path, QString* error = nullptr);
  // Writes every line followed by the buffer's line break (none after the last line when
  // the loaded file had none), atomically. False (and *error) on failure.
  bool save_editor_to_file(const QString& path, QString* error = nullptr) const;
  QByteArray to_bytes() const;

  LineBreak line_break() const { return break_; }
  void set_line_break(LineBreak b) { break_ = b; }

  // --- caret, selection, active line ---
  int editor_cursor_line() const { return caret_line_; }
  void set_cursor_line(int line);
  int selection_start_line() const { return sel_first_; }
  int selection_end_line() const { return sel_last_; }
  void set_selection(int first_line, int last_line);
  void editor_select_all() { set_selection(1, editor_line_count()); }
  int active_line() const { return active_line_; }
  // Marks the 1-based line as the one being sent or received last.
  void highlight_line(int line);
  bool active_line_shown() const { return active_line_shown_; }
  void show_active_line(bool on);

  // --- flags ---
  bool is_memo_modified() const { return modified_; }
  void set_memo_modified(bool on);
  bool read_only() const { return read_only_; }
  void set_read_only(bool on);
  // read-only := editor_read_only_setting or not writable.
  void set_editor_writable(bool writable, bool editor_read_only_setting = false) {
    set_read_only(editor_read_only_setting || !writable);
  }

  // Counts changes of the text (not of caret, flags or marks): two equal revisions mean
  // the same lines.
  std::uint64_t revision() const { return revision_; }

  const QString& file_name() const { return file_name_; }
  void set_file_name(const QString& name) { file_name_ = name; }

 private:
  void notify(BufferChange::Kind kind, int first = 0, int count = 0) {
    if (kind == BufferChange::Reset || kind == BufferChange::Appended || kind == BufferChange::LineChanged)
      ++revision_;
    if (listener_) listener_(BufferChange{kind, first, count});
  }

  QStringList lines_;
  LineBreak break_ = LineBreak::CrLf;
  bool final_break_ = true;
  int caret_line_ = 1;
  int sel_first_ = 0;
  int sel_last_ = 0;
  int active_line_ = 0;
  bool active_line_shown_ = false;
  bool modified_ = false;
  bool read_only_ = false;
  QString file_name_;
  std::uint64_t revision_ = 0;
  Listener listener_;
};

// Splits bytes (one character per byte) into lines at CR LF, LF or CR. A break at the
// very end does not start another line. *final_break tells whether the text ended in one;
// *style gives the first break found (CR LF when there is none).
QStringList split_program_lines(const QByteArray& bytes, bool* final_break = nullptr,
                                LineBreak* style = nullptr);

}  // namespace lathmere
