/*
 * Reads the File menu's utility entries from an ini section and turns one entry into what to
 * start. load_utilities splits each UtilityN value into caption, program and mode with
 * utility_field. utility_target_file picks the file from the mode, and plan_utility splits the
 * program field into a program path, a parameter prefix and a working folder. plan_setup_sheet
 * builds the start of the setup-sheet program from its folder setting; each launch struct only
 * describes a start, checked with program_exists.
 */
#include "editor/utilities.h"

#include "settings/ini_file.h"

#include <QDir>
#include <QFileInfo>

namespace lathmere {

QString utility_field(int index, const QString& value) {
  constexpr int kMaxFields = 100;
  if (index < 1 || index > kMaxFields) return QString();
  int from = 0;
  // Skips index-1 commas: for "Run,tool.exe,2" and index 3 the loop passes two commas and from
  // lands on "2"; a comma missing on the way gives an empty field.
  for (int k = 1; k < index; ++k) {
    const int comma = int(value.indexOf(QLatin1Char(','), from));
    if (comma < 0) return QString();
    from = comma + 1;
  }
  const int comma = int(value.indexOf(QLatin1Char(','), from));
  const QString field = comma < 0 ? value.mid(from) : value.mid(from, comma - from);
  // A lone apostrophe is how a comma is written inside a field, since a real comma would split it.
  if (field == QLatin1String("'")) return QStringLiteral(",");
  return field;
}

UtilityTable load_utilities(const IniDocument& ini) {
  UtilityTable table;
  const QString section = QLatin1String(kUtilitiesSection);
  for (int i = 1; i <= kUtilityCount; ++i) {
    const QString key = QStringLiteral("Utility") + QString::number(i);
    const QString value = ini.readString(section, key, QString());
    UtilityEntry& e = table.entries[size_t(i - 1)];
    // An empty or absent key leaves the entry hidden, with the default mode 0.
    if (value.isEmpty()) continue;
    e.visible = true;
    e.caption = utility_field(1, value);
    e.program = utility_field(2, value).trimmed();
    const QString mode = utility_field(3, value).trimmed();
    if (!mode.isEmpty()) {
      bool ok = false;
      const int m = mode.toInt(&ok);
      // A mode that is not a number becomes kUtilityNoFile and is reported in problems; an empty
      // mode keeps the default 0.
      if (ok) {
        e.mode = m;
      } else {
        e.mode = kUtilityNoFile;
        table.problems << QStringLiteral("%1: the mode \"%2\" is not a number; the utility "
                                         "runs without a file")
                              .arg(key, mode);
      }
    }
  }
  return table;
}

UtilityFile utility_target_file(int mode, const QString& nc_filename,
                                const QStringList& selected_files) {
  UtilityFile r;
  r.file = nc_filename;
  // With mode 2 and no selected file or several, the current file is used; mode 0 is never
  // refused, even with no file.
  if (mode == kUtilitySelectedOrCurrent && selected_files.size() == 1)
    r.file = selected_files.first();
  if ((mode == kUtilityCurrentFile || mode == kUtilitySelectedOrCurrent) && r.file.isEmpty())
    r.refused = true;
  return r;
}

namespace {

int parameter_start(const QString& program) {
#ifdef Q_OS_WIN
  return int(program.indexOf(QLatin1Char('/')));
#else
  // "/" is the path separator here: a parameter starts at a "/" after a blank.
  const int p = int(program.indexOf(QLatin1String(" /")));
  return p < 0 ? -1 : p + 1;
#endif
}

bool has_folder(const QString& path) {
  return path.contains(QLatin1Char('/')) || path.contains(QLatin1Char('\\'));
}

}  // namespace

UtilityLaunch plan_utility(const QString& program_field, const QString& app_dir,
                           const QString& file) {
  UtilityLaunch launch;
  QString program = program_field;
  // For "tool /x" off Windows, p is 5, so the argument is "/x" and the program "tool " before
  // trimming.
  const int p = parameter_start(program);
  if (p >= 0) {
    launch.argument = program.mid(p);
    program = program.left(p);
  }
  program = program.trimmed();
  // The folder given in the field (before the default folder is put in front).
  if (has_folder(program)) {
    QString dir = program;
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    launch.working_dir = QFileInfo(dir).path();
  } else {
    program = QDir(app_dir).filePath(program);
  }
  launch.program = program;

  const QString suffix = QFileInfo(program).suffix().toLower();
  if (suffix == QLatin1String("lua") || suffix == QLatin1String("pcu")) {
    launch.kind = UtilityLaunch::Script;
    return launch;
  }
  // The argument set here replaces any parameter prefix taken from the field.
  if (QFileInfo(program).fileName().toUpper().contains(QLatin1String("CORLISS.EXE")) ||
      QFileInfo(program).fileName().toUpper() == QLatin1String("CORLISS"))
    launch.argument = QStringLiteral("/F") + file;
  return launch;
}

bool UtilityLaunch::program_exists() const { return QFileInfo(program).isFile(); }

SetupSheetLaunch plan_setup_sheet(const QString& corliss_path, const QString& data_folder,
                                  const QString& file, const QString& machine, bool setup_print) {
  SetupSheetLaunch launch;
  launch.working_dir = corliss_path.isEmpty() ? data_folder : corliss_path;
  const QDir dir(launch.working_dir);
  launch.program = dir.filePath(QStringLiteral("corliss.exe"));
  // The name with the extension is preferred; the bare name is used only when it exists and the
  // other does not.
  if (!QFileInfo(launch.program).isFile() && QFileInfo(dir.filePath(QStringLiteral("corliss"))).isFile())
    launch.program = dir.filePath(QStringLiteral("corliss"));
  if (setup_print) launch.arguments << QStringLiteral("/P");
  launch.arguments << QStringLiteral("/F") + file << QStringLiteral("/N") + machine;
  return launch;
}

bool SetupSheetLaunch::program_exists() const { return QFileInfo(program).isFile(); }

}  // namespace lathmere
