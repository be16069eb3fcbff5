// The channel's editor operations: loading a file, the not-saved guard, and saving the
// editor (with numbered backup copies).
#include "engine/channel_engine.h"

#include "settings/data_folder.h"
#include "settings/language.h"

#include <QDateTime>
#include <optional>
#include <QDir>
#include <QFileInfo>

namespace lathmere {

// ---------------------------------------------------------------- editor operations

void ChannelEngine::set_editor_writable(bool writable) {
  bool ro;
  {
    std::lock_guard<std::mutex> lock(program_.mutex);
    ro = program_.editor_read_only;
  }
  buffer_.set_editor_writable(writable, ro);
  rec_.global_ignore_editor_click = buffer_.read_only();
}

bool ChannelEngine::load_file_into_editor(const QString& path) {
  if (rec_.file_type != kFileNormal) {
    std::lock_guard<std::mutex> lock(program_.mutex);
    return program_.remote_app;
  }
  QString error;
  if (!QFileInfo::exists(path)) {
    note_error(lang(T_CANT_FIND) + QLatin1Char(' ') + lang(T_FILENAME) + QLatin1Char(' ') + path);
    return false;
  }
  if (!buffer_.load_editor_lines(path, &error)) {
    note_error(error);
    return false;
  }
  set_and_display_filename(path);
  buffer_.show_active_line(true);
  buffer_.highlight_line(1);
  buffer_.set_memo_modified(false);
  rec_.memo_modified = false;
  return true;
}

int ChannelEngine::check_if_file_saved() {
  // Without an operator (headless) unsaved text is kept by saving it under a new name
  // rather than dropped; a failed save keeps it in the buffer.
  if (!program_.remote_request() && prompter_ && !prompter_->interactive()) {
    if (!buffer_.is_memo_modified()) return 0;
    if (!save_unattended()) return 2;
    buffer_.set_memo_modified(false);
    rec_.memo_modified = false;
    return 6;
  }
  if (program_.remote_request() || !prompter_ || !prompter_->interactive()) {
    buffer_.set_memo_modified(false);
    rec_.memo_modified = false;
    return 0;
  }
  if (!buffer_.is_memo_modified()) return 0;
  if (prompter_->ask_save_text() != 6) {
    buffer_.set_memo_modified(false);
    rec_.memo_modified = false;
    return 7;
  }
  // A save that failed keeps the question open: the caller must not drop the text.
  if (!save_editor_file()) return 2;
  buffer_.set_memo_modified(false);
  rec_.memo_modified = false;
  return 6;
}

bool ChannelEngine::save_unattended() {
  QString folder = with_slashes(rec_.DefaultSaveDirectory.isEmpty() ? program_.data_folder : rec_.DefaultSaveDirectory);
  if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  QString base = rec_.global_machinename;
  for (QChar& c : base)
    if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_')) c = QLatin1Char('_');
  if (base.isEmpty()) base = QStringLiteral("machine%1").arg(machine_ + 1);
  QString ext = rec_.DefaultExtension;
  if (ext.isEmpty() || ext.contains(QLatin1Char('*'))) ext = QStringLiteral(".nc");
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString name = folder + base + QLatin1Char('-') + stamp + ext;
  for (int n = 2; QFileInfo::exists(name); ++n)
    name = folder + base + QLatin1Char('-') + stamp + QLatin1Char('-') + QString::number(n) + ext;
  return auto_save_file(name, {}, -1) == SaveOutcome::Saved;
}

// ---------------------------------------------------------------- saving

SaveOutcome ChannelEngine::auto_save_file(const QString& file_name, std::function<void()> after_late_save,
                                          int wait_ms) {
  QString name = with_slashes(file_name);
  if (!has_folder_part(name) && !rec_.DefaultSaveDirectory.isEmpty()) {
    QString dir = with_slashes(rec_.DefaultSaveDirectory);
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    name = dir + file_part(name);
  }
  if (!has_folder_part(name)) name = with_slashes(program_.data_folder) + name;
  const QString folder = folder_part(name);
  if (!QFileInfo(folder).isDir()) {
    program_.set_pending_note(lang(T_SAVE) + QLatin1Char(' ') + lang(T_PATH_NOT_EXIST));
    return SaveOutcome::Failed;
  }
  SaveJob job{name, buffer_.to_bytes(), with_slashes(rec_.backup_directory)};
  const std::uint64_t revision = buffer_.revision();
  auto late = [this, name, revision, then = std::move(after_late_save)](const SaveResult& r) {
    if (finish_save(name, revision, r) && then) then();
  };
  const std::optional<SaveResult> r = saver_->save(std::move(job), wait_ms, std::move(late));
  if (!r) {
    if (receive_reported_) receive_pending_name_ = name;
    // The disk is slow: the text stays marked not saved until the save has ended.
    note(lang(T_SAVE) + QStringLiteral(": ") + name + QStringLiteral("..."));
    return SaveOutcome::Pending;
  }
  return finish_save(name, revision, *r) ? SaveOutcome::Saved : SaveOutcome::Failed;
}

bool ChannelEngine::finish_save(const QString& name, std::uint64_t revision, const SaveResult& r) {
  if (!r.ok()) {
    // The text stays in the editor, still marked as not saved.
    note_error(lang(T_SAVE) + QStringLiteral(": ") + r.error);
    program_.set_pending_note(lang(T_SAVE) + QStringLiteral(": ") + r.error);
    return false;
  }
  // Text changed while a slow save ran is not what was saved: it stays marked.
  if (buffer_.revision() == revision) {
    buffer_.set_memo_modified(false);
    rec_.memo_modified = false;
    set_and_display_filename(name);
  }
  note(lang(T_FILE_SAVED));
  if (receive_reported_) {
    receive_saved_name_ = name;
    receive_saved_ = r;
  }
  if (!r.backup_error.isEmpty()) {
    // The file is saved; the copy is not. Kept for the next Receive's status line too.
    note_error(lang(T_SAVE) + QStringLiteral(": ") + r.backup_error);
    program_.set_pending_note(lang(T_SAVE) + QStringLiteral(": ") + r.backup_error);
  }
  return true;
}

QString ChannelEngine::ask_save_file_name(const QString& folder, const QString& extension, const QString& shown_name) {
  if (!prompter_ || !prompter_->interactive()) return {};
  return prompter_->ask_save_file_name(folder, extension, shown_name);
}

bool ChannelEngine::save_editor_file() {
  QString folder = folder_part(with_slashes(rec_.nc_filename));
  if (folder.isEmpty()) folder = with_slashes(rec_.DefaultSaveDirectory);
  if (folder.isEmpty()) folder = with_slashes(program_.data_folder);
  if (!prompter_ || !prompter_->interactive()) return false;
  QString chosen = prompter_->ask_save_file_name(folder, rec_.DefaultExtension, file_part(rec_.nc_filename));
  if (chosen.isEmpty()) return false;
  if (QFileInfo(file_part(chosen)).suffix().isEmpty() && !rec_.DefaultExtension.isEmpty() &&
      rec_.DefaultExtension != QLatin1String(".*"))
    chosen += rec_.DefaultExtension;
  return auto_save_file(chosen, {}, -1) == SaveOutcome::Saved;
}

}  // namespace lathmere
