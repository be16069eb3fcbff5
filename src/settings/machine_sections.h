// Adding, copying, renaming, deleting and reordering machine sections of DNC.ini.
// Every operation is one atomic replacement of the file.
#pragma once

#include <QString>
#include <QStringList>

namespace lathmere {

class IniFile;

enum class SectionStatus {
  Ok,
  AlreadyExists,  // a machine of that name (compared without regard to case) exists
  NotFound,       // no machine section of that name
  InvalidName,    // empty, "Lathmere", "Dirs", or holding "[", "]" or a line break
  WriteFailed,    // the file could not be written; it is unchanged
};

struct SectionResult {
  SectionStatus status = SectionStatus::Ok;
  QString error;  // the system's text for WriteFailed
  bool ok() const { return status == SectionStatus::Ok; }
};

// A new machine: with copyFrom empty, a section holding only DefaultDir = defaultDir;
// otherwise a copy of every key of that machine's section.
SectionResult add_machine_section(IniFile& ini, const QString& name, const QString& copyFrom,
                                  const QString& defaultDir);
// Renames in place: the section keeps its place, keys and comments.
SectionResult rename_machine_section(IniFile& ini, const QString& from, const QString& to);
SectionResult delete_machine_section(IniFile& ini, const QString& name);
// The application section first, then Dirs, then the machines in the order given; other
// sections and comments are kept (after the machines).
SectionResult reorder_machine_sections(IniFile& ini, const QStringList& machines);

// The folder a new machine reads from: the user's home folder.
QString default_new_machine_dir();

}  // namespace lathmere
