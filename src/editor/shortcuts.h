// Directory shortcuts: the "Dirs" section of DNC.ini and matching a folder to one.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace lathmere {

class IniDocument;
class IniFile;

struct DirShortcut {
  QString description;
  QString path;  // a folder; empty stands for the drives view
};

struct ShortcutList {
  std::vector<DirShortcut> shortcuts;
  int keys_read = 0;  // every key of the section, also those skipped
};

// Every key of "Dirs" in file order; values that are empty or hold no "," are skipped;
// the rest is split at the first ",".
ShortcutList read_shortcuts(const IniDocument& ini);

// Replaces the "Dirs" section by Dir1..DirN = description "," path.
void write_shortcuts(IniDocument& ini, const std::vector<DirShortcut>& shortcuts);
// The same on the file, as one atomic replace; false and *error when it cannot be
// written (the file then stays as it was).
bool save_shortcuts(IniFile& ini, const std::vector<DirShortcut>& shortcuts,
                    QString* error = nullptr);

// The drop-down: a blank item 0, then each description in capitals.
QStringList shortcut_dropdown_items(const std::vector<DirShortcut>& shortcuts);
// How many rows the drop-down shows at once: its item count, at most 10.
int shortcut_dropdown_rows(int item_count);

// The 1-based number of the first shortcut whose folder is the given folder (both
// normalised, compared without regard to case), or 0 when none is or folder is empty.
int match_shortcut(const std::vector<DirShortcut>& shortcuts, const QString& folder);

}  // namespace lathmere
