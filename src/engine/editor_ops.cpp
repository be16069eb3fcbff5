// The channel's editor operations: loading a file, the not-saved guard, and saving the
// editor (with numbered backup copies).
#include "engine/channel_engine.h"

#include "settings/data_folder.h"
#include "settings/language.h"

#include <QDateTime>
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
    note(lang(T_CANT_FIND) + QLatin1Char(' ') + lang(T_FILENAME) + QLatin1Char(' ') + path);
    return false;
  }
  if (!buffer_.load_editor_lines(path, &error)) {
    note(error);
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
  return auto_save_file(name);
}

// ---------------------------------------------------------------- saving

namespace {
// The highest number n of the files base-n.ext in the folder (case-insensitive).
int highest_backup_number(const QString& folder, const QString& base, const QString& ext) {
  const QStringList names = QDir(folder).entryList({base + QLatin1Char('*')}, QDir::Files | QDir::Hidden,
                                                   QDir::NoSort);
  int best = 0;
  for (const QString& n : names) {
    const qsizetype dash = n.lastIndexOf(QLatin1Char('-'));
    const qsizetype dot = n.lastIndexOf(QLatin1Char('.'));
    if (dash < 0) continue;
    if (n.left(dash).compare(base, Qt::CaseInsensitive) != 0) continue;
    const QString file_ext = dot > dash ? n.mid(dot) : QString();
    if (file_ext.compare(ext, Qt::CaseInsensitive) != 0) continue;
    const QString num = dot > dash ? n.mid(dash + 1, dot - dash - 1) : n.mid(dash + 1);
    bool ok = false;
    const int v = num.toInt(&ok);
    if (ok && v > best) best = v;
  }
  return best;
}
}  // namespace

bool ChannelEngine::auto_save_file(const QString& file_name) {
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
    return false;
  }
  QString error;
  if (!buffer_.save_editor_to_file(name, &error)) {
    // The text stays in the editor, still marked as not saved.
    note(lang(T_SAVE) + QStringLiteral(": ") + error);
    program_.set_pending_note(lang(T_SAVE) + QStringLiteral(": ") + error);
    return false;
  }
  buffer_.set_memo_modified(false);
  rec_.memo_modified = false;
  set_and_display_filename(name);
  note(lang(T_FILE_SAVED));

  if (!rec_.backup_directory.isEmpty()) {
    QString b = with_slashes(rec_.backup_directory);
    if (!b.endsWith(QLatin1Char('/'))) b += QLatin1Char('/');
    const QString file = file_part(name);
    const qsizetype first_dot = file.indexOf(QLatin1Char('.'));
    const qsizetype last_dot = file.lastIndexOf(QLatin1Char('.'));
    const QString base = first_dot < 0 ? file : file.left(first_dot);
    const QString ext = last_dot < 0 ? QString() : file.mid(last_dot);
    int n = highest_backup_number(b, base, ext) + 1;
    QString copy;
    // A numbered copy never replaces an existing file.
    do {
      copy = b + base + QLatin1Char('-') + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')) + ext;
      ++n;
    } while (QFileInfo::exists(copy));
    if (!buffer_.save_editor_to_file(copy, &error)) note(lang(T_SAVE) + QStringLiteral(": ") + error);
  }
  return true;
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
  return auto_save_file(chosen);
}

}  // namespace lathmere
