// Names and numbers taken from lines that a machine punched: the number after an address
// letter, and the file names that auto-serve commands give. A name from a machine always
// stays inside the folder it is resolved against.
#pragma once

#include <QChar>
#include <QString>
#include <functional>

namespace lathmere {

struct MachineSettingsRecord;

// The number after the first `letter` of `line` (case as given): blanks removed, cut before
// the first character that is not a digit, "+", "-", ".", "*" or "/", then evaluated as an
// arithmetic expression. 0 when the letter is missing or nothing evaluates.
double address_value(QChar letter, const QString& line);

// A double truncated towards zero into the int range.
int truncate_to_int(double v);

enum class NameKind { Read, Save };

struct MachineFileName {
  QString path;          // the full path inside the folder; empty when refused or not named
  QString name;          // the name relative to the folder, "/" separated
  bool refused = false;  // the name would leave the folder (".." part or absolute path)
};

// True when a name that a machine sent would leave the folder it is resolved against: an
// absolute path, a drive ("C:"), or a ".." part. Either separator counts.
bool name_leaves_folder(const QString& name);

// The folder with one trailing "/", "\" turned into "/" (empty stays empty).
QString folder_with_separator(const QString& folder);

// The folder that stands in for an empty folder setting: the file browser's folder when
// `browser` gives one, else `otherwise`.
QString browser_folder_or(const std::function<QString()>& browser, const QString& otherwise);

// The file named by the text after `command` in `line`: cut at `EndCommentChar` (else at
// ")"), trimmed, "temp.nc" when nothing is left, `DefaultExtension` appended when the file
// part has none, `AutoSavePrefix` in front for the auto-save command, inside
// `DefaultReadDirectory` (kind Read) or `DefaultSaveDirectory` (kind Save), or inside
// `fallback_folder` when that setting is empty.
MachineFileName command_file_name(const MachineSettingsRecord& r, NameKind kind, const QString& line,
                                  const QString& command, const QString& fallback_folder);

// The save name that an `AutoSaveCommand` line gives. For the command ":" or "O" only a line
// beginning with that letter names the program (O12 (BRACKET) gives 0012 + extension);
// otherwise empty.
MachineFileName auto_save_name(const MachineSettingsRecord& r, const QString& line,
                               const QString& fallback_folder);

}  // namespace lathmere
