/*
 * Reads and writes folder shortcuts, kept as description,path values in one ini section, and maps
 * them to a drop-down and back. read_shortcuts and write_shortcuts work on a parsed IniDocument,
 * and save_shortcuts runs write_shortcuts inside IniFile::modify so the file changes in one step.
 * The drop-down starts with a blank item, so its item k is shortcut k-1; match_shortcut therefore
 * returns 1-based numbers and 0 for no match.
 */
#include "editor/shortcuts.h"

#include "settings/ini_file.h"
#include "settings/machine_settings.h"

#include <algorithm>

namespace lathmere {

ShortcutList read_shortcuts(const IniDocument& ini) {
  ShortcutList list;
  const auto entries = ini.entries(QLatin1String(kDirsSection));
  list.keys_read = int(entries.size());
  for (const auto& [key, value] : entries) {
    const int comma = int(value.indexOf(QLatin1Char(',')));
    if (value.isEmpty() || comma < 0) continue;
    // Only the first comma splits: "Jobs,/data/a,b" gives the description "Jobs" and the path
    // "/data/a,b".
    list.shortcuts.push_back({value.left(comma), value.mid(comma + 1)});
  }
  return list;
}

void write_shortcuts(IniDocument& ini, const std::vector<DirShortcut>& shortcuts) {
  const QString section = QLatin1String(kDirsSection);
  // Removing the section first drops keys past the new count, such as Dir7 when only five
  // shortcuts remain.
  ini.removeSection(section);
  std::vector<std::pair<QString, QString>> entries;
  entries.reserve(shortcuts.size());
  int k = 0;
  for (const DirShortcut& s : shortcuts)
    entries.emplace_back(QStringLiteral("Dir") + QString::number(++k),
                         s.description + QLatin1Char(',') + s.path);
  ini.appendSection(section, entries);
}

bool save_shortcuts(IniFile& ini, const std::vector<DirShortcut>& shortcuts, QString* error) {
  return ini.modify([&](IniDocument& doc) { write_shortcuts(doc, shortcuts); }, error);
}

QStringList shortcut_dropdown_items(const std::vector<DirShortcut>& shortcuts) {
  QStringList items{QString()};
  for (const DirShortcut& s : shortcuts) items << s.description.toUpper();
  return items;
}

int shortcut_dropdown_rows(int item_count) { return std::min(item_count, 10); }

namespace {

// A folder for comparison: normalised, with one trailing separator.
QString comparable_folder(const QString& folder) {
  QString f = normalize_directory(folder);
  // Backslashes become slashes and one final separator is added, so a path written with
  // backslashes or without a trailing slash matches its slash form.
  f.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
  return f;
}

}  // namespace

int match_shortcut(const std::vector<DirShortcut>& shortcuts, const QString& folder) {
  if (folder.isEmpty()) return 0;
  const QString wanted = comparable_folder(folder);
  for (size_t i = 0; i < shortcuts.size(); ++i) {
    if (shortcuts[i].path.isEmpty()) continue;
    if (comparable_folder(shortcuts[i].path).compare(wanted, Qt::CaseInsensitive) == 0)
      return int(i) + 1;
  }
  return 0;
}

}  // namespace lathmere
