// The utilities of the File menu (DNCUtilities.ini) and what running one starts.
#pragma once

#include <QString>
#include <QStringList>
#include <array>

namespace lathmere {

class IniDocument;

inline constexpr int kUtilityCount = 10;
inline constexpr const char kUtilitiesFileName[] = "DNCUtilities.ini";
inline constexpr const char kUtilitiesSection[] = "Utilities";

// Field number index (1-based) of a comma-separated value; a field that is exactly "'"
// stands for ",". Fields past the 100th are empty.
QString utility_field(int index, const QString& value);

enum UtilityMode : int {
  kUtilityNoFile = 0,          // any value other than 1 and 2
  kUtilityCurrentFile = 1,     // the machine's current file
  kUtilitySelectedOrCurrent = 2,  // the one selected file, else the current file
};

struct UtilityEntry {
  bool visible = false;  // the menu item "UtilityN" is shown
  QString caption;
  QString program;
  int mode = 0;
};

struct UtilityTable {
  std::array<UtilityEntry, kUtilityCount> entries;  // entry N-1 is menu item UtilityN
  QStringList problems;  // values that could not be read as given
};

// Keys Utility1..Utility10 of the section "Utilities".
UtilityTable load_utilities(const IniDocument& ini);

// The file a utility works on.
struct UtilityFile {
  QString file;
  bool refused = false;  // the mode needs a file and there is none: "No File Selected"
};
UtilityFile utility_target_file(int mode, const QString& nc_filename,
                                const QStringList& selected_files);

// What running a utility does.
struct UtilityLaunch {
  enum Kind { Process, Script };
  Kind kind = Process;
  QString program;       // the full path of the program or script
  QString argument;      // the parameter prefix, passed as one argument (may be empty)
  QString working_dir;   // the folder given in the program field; empty for none
  // False: report "Can't find" with the program path and start nothing.
  bool program_exists() const;
};

// Splits the program field into program and parameter prefix: the prefix starts at the
// first "/" that follows a blank (any "/" on Windows); a program without a folder is
// looked for in app_dir. A Corliss program gets "/F" and the file as its parameter; a
// ".lua" (or ".pcu") program is a script for the machine's engine.
UtilityLaunch plan_utility(const QString& program_field, const QString& app_dir,
                           const QString& file);

// The setup sheet of a file: the maker's setup-sheet program Corliss, started in its
// folder (the CorlissPath setting, the data folder when that is empty) as
// corliss.exe, or corliss where programs carry no extension. Its arguments, each passed as
// one: "/P" when setup sheets are printed directly (SetupPrint), "/F" and the file, "/N"
// and the machine's name.
struct SetupSheetLaunch {
  QString program;
  QStringList arguments;
  QString working_dir;
  // False: report "Corliss not found" with the program's path and start nothing.
  bool program_exists() const;
};
inline constexpr const char kCorlissNotFound[] = "Corliss not found";
SetupSheetLaunch plan_setup_sheet(const QString& corliss_path, const QString& data_folder,
                                  const QString& file, const QString& machine, bool setup_print);

}  // namespace lathmere
