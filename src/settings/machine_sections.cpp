/*
 * Edits the machine sections of DNC.ini. Each public operation checks its name argument first,
 * then hands its change to change_file, which applies it to the parsed document under
 * IniFile::modify and turns the outcome into a SectionResult. The application and Dirs sections
 * are never treated as machines, so these operations refuse to add, rename, copy or delete them,
 * and reordering always puts them first.
 */
#include "settings/machine_sections.h"

#include "settings/ini_file.h"
#include "settings/machine_settings.h"

#include <QDir>

namespace lathmere {

namespace {

// True for the application and Dirs section names written in any case, such as "lathmere" or
// "DIRS".
bool reserved(const QString& name) {
  return name.compare(QLatin1StringView(kAppSection), Qt::CaseInsensitive) == 0 ||
         name.compare(QLatin1StringView(kDirsSection), Qt::CaseInsensitive) == 0;
}

bool valid_name(const QString& name) {
  // Rejects blank names and names with leading or trailing whitespace, so " Mill" and "Mill"
  // cannot become two different sections.
  if (name.trimmed().isEmpty() || name.trimmed() != name) return false;
  if (reserved(name)) return false;
  // A bracket or a line break cannot stand inside a section header line.
  for (QChar c : name)
    if (c == u'[' || c == u']' || c == u'\r' || c == u'\n') return false;
  return true;
}

// A reserved section never counts as a machine, even though it is present in the file.
bool is_machine(const IniDocument& doc, const QString& name) {
  return !reserved(name) && doc.hasSection(name);
}

}  // namespace

QString default_new_machine_dir() {
  // Uses native separators and adds a trailing one, the same form normalize_directory gives a
  // folder.
  QString home = QDir::toNativeSeparators(QDir::homePath());
  if (!home.endsWith(QDir::separator())) home += QDir::separator();
  return home;
}

// Runs change on the file under the write lock; it returns the status, and the file is
// saved only when the status is Ok.
template <typename F>
SectionResult change_file(IniFile& ini, F&& change) {
  SectionResult result;
  bool saved = ini.modify(
      [&](IniDocument& doc) {
        result.status = change(doc);
        return result.ok();
      },
      &result.error);
  // A failed save replaces whatever status the change produced, and result.error keeps the text
  // that modify reported.
  if (!saved) result.status = SectionStatus::WriteFailed;
  return result;
}

SectionResult add_machine_section(IniFile& ini, const QString& name, const QString& copyFrom,
                                  const QString& defaultDir) {
  // The name is checked before change_file runs, so an invalid name leaves DNC.ini untouched.
  if (!valid_name(name)) return {SectionStatus::InvalidName, {}};
  return change_file(ini, [&](IniDocument& doc) {
    if (doc.hasSection(name)) return SectionStatus::AlreadyExists;
    if (copyFrom.isEmpty()) {
      doc.appendSection(name, {{u"DefaultDir"_qs, defaultDir}});
    } else {
      if (!is_machine(doc, copyFrom)) return SectionStatus::NotFound;
      // The copy takes every entry of the source section, including its own DefaultDir, so
      // defaultDir plays no part here.
      doc.appendSection(name, doc.entries(copyFrom));
    }
    return SectionStatus::Ok;
  });
}

SectionResult rename_machine_section(IniFile& ini, const QString& from, const QString& to) {
  if (!valid_name(to)) return {SectionStatus::InvalidName, {}};
  return change_file(ini, [&](IniDocument& doc) {
    if (!is_machine(doc, from)) return SectionStatus::NotFound;
    // A change of case alone, such as "mill" to "Mill", is allowed even though hasSection finds
    // the old section under the new name.
    if (from.compare(to, Qt::CaseInsensitive) != 0 && doc.hasSection(to)) return SectionStatus::AlreadyExists;
    doc.renameSection(from, to);
    return SectionStatus::Ok;
  });
}

SectionResult delete_machine_section(IniFile& ini, const QString& name) {
  return change_file(ini, [&](IniDocument& doc) {
    if (!is_machine(doc, name)) return SectionStatus::NotFound;
    doc.removeSection(name);
    return SectionStatus::Ok;
  });
}

SectionResult reorder_machine_sections(IniFile& ini, const QStringList& machines) {
  return change_file(ini, [&](IniDocument& doc) {
    // The two reserved sections are placed ahead of the machine names the caller gave.
    QStringList order{QString::fromLatin1(kAppSection), QString::fromLatin1(kDirsSection)};
    order += machines;
    doc.reorderSections(order);
    return SectionStatus::Ok;
  });
}

}  // namespace lathmere
