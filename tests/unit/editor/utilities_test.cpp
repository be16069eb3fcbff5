/*
 * Checks the external utility entries read from [Utilities]. The cases cover splitting a
 * comma-separated value into fields, loading up to ten entries with caption, program and mode, and
 * choosing which file a utility works on. They also cover planning how a utility or the setup
 * sheet program is started. Planning only builds program, arguments and working folder;
 * program_exists then looks on disk.
 */
#include "editor/utilities.h"

#include "settings/ini_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

namespace lathmere {
namespace {

// Fields count from 1. Index 0, an index past the last field, and anything beyond field 100 give
// an empty string. A field that is only "'" stands for a literal comma.
TEST(UtilityField, Fields) {
  // 150 commas make 151 empty fields, so the rows for 100 and 101 differ only in the limit of 100
  // fields.
  const QByteArray commas(150, ',');  // outlives the table that points into it
  struct Case {
    int index;
    const char* value;
    const char* field;
  } cases[] = {
      {1, "Backup,C:\\TOOLS\\BK.EXE /S,1", "Backup"},
      {2, "Backup,C:\\TOOLS\\BK.EXE /S,1", "C:\\TOOLS\\BK.EXE /S"},
      {3, "Backup,C:\\TOOLS\\BK.EXE /S,1", "1"},
      {4, "Backup,C:\\TOOLS\\BK.EXE /S,1", ""},
      {1, "Caption only", "Caption only"},
      {2, "Caption only", ""},
      {2, "a,,c", ""},
      {3, "a,,c", "c"},
      {2, "a,',c", ","},   // a lone "'" stands for a comma
      {2, "a,'x,c", "'x"},
      {3, "a,b", ""},
      {0, "a,b", ""},
      {101, commas.constData(), ""},  // past the 100th field
      {100, commas.constData(), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utility_field(c.index, QLatin1String(c.value)), QLatin1String(c.field))
        << c.index << " " << c.value;
  // With numbers as fields the 100th value is "100". The 101st is cut off even though it is
  // present.
  QString hundred;
  for (int i = 1; i <= 101; ++i) hundred += QString::number(i) + QLatin1Char(',');
  EXPECT_EQ(utility_field(100, hundred), QStringLiteral("100"));
  EXPECT_EQ(utility_field(101, hundred), QString());
}

// Keys Utility1 to Utility10 fill entries 0 to 9, and their fields are trimmed. Utility3 is
// missing, so its entry stays hidden. A missing mode is 0, and a mode that is not a number becomes
// 0 with a problem naming the key. Utility11 lies outside the table and adds no problem.
TEST(LoadUtilities, EntriesFromIni) {
  const IniDocument ini = IniDocument::parse(QStringLiteral(
      "[Utilities]\n"
      "Utility1=Backup,C:\\TOOLS\\BK.EXE /S,1\n"
      "Utility2=Caption only\n"
      "Utility4=Sheet, /opt/corliss/corliss , 2\n"
      "Utility5=Odd,/bin/true,x\n"
      "Utility10=Last,tool.lua\n"
      "Utility11=Ignored,x,1\n"));
  const UtilityTable t = load_utilities(ini);
  EXPECT_TRUE(t.entries[0].visible);
  EXPECT_EQ(t.entries[0].caption, QStringLiteral("Backup"));
  EXPECT_EQ(t.entries[0].program, QStringLiteral("C:\\TOOLS\\BK.EXE /S"));
  EXPECT_EQ(t.entries[0].mode, 1);
  EXPECT_TRUE(t.entries[1].visible);
  EXPECT_TRUE(t.entries[1].program.isEmpty());
  EXPECT_EQ(t.entries[1].mode, 0);
  EXPECT_FALSE(t.entries[2].visible);
  EXPECT_EQ(t.entries[3].program, QStringLiteral("/opt/corliss/corliss"));
  EXPECT_EQ(t.entries[3].mode, 2);
  EXPECT_EQ(t.entries[4].mode, 0);
  ASSERT_EQ(t.problems.size(), 1);
  EXPECT_TRUE(t.problems[0].contains(QStringLiteral("Utility5")));
  EXPECT_TRUE(t.entries[9].visible);
  EXPECT_EQ(t.entries[9].caption, QStringLiteral("Last"));
}

// Mode 1 works on the current NC file and is refused without one. Mode 2 prefers a single selected
// file, falls back to the current file, and is refused when neither is available. Mode 0 needs no
// file. Mode 7 gets the current file here, as mode 1 does.
TEST(UtilityFile, Modes) {
  const QString current = QStringLiteral("/nc/current.nc");
  const QStringList one{QStringLiteral("/nc/picked.nc")};
  const QStringList two{QStringLiteral("/nc/a.nc"), QStringLiteral("/nc/b.nc")};
  struct Case {
    int mode;
    QString nc;
    QStringList selected;
    QString file;
    bool refused;
  } cases[] = {
      {1, current, one, current, false},
      {1, QString(), one, QString(), true},
      {2, current, one, one[0], false},
      {2, current, two, current, false},
      {2, QString(), two, QString(), true},
      {2, QString(), one, one[0], false},
      {0, QString(), {}, QString(), false},
      {7, current, one, current, false},
  };
  for (const Case& c : cases) {
    const UtilityFile f = utility_target_file(c.mode, c.nc, c.selected);
    EXPECT_EQ(f.file, c.file) << c.mode;
    EXPECT_EQ(f.refused, c.refused) << c.mode;
  }
}

// The program ends at the first blank, and the rest is the argument. The working folder is the
// program's folder, with backslashes turned into slashes.
TEST(PlanUtility, ProgramAndParameterSplit) {
  const QString app = QStringLiteral("/opt/lathmere");
  UtilityLaunch l = plan_utility(QStringLiteral("C:\\TOOLS\\BK.EXE /S"), app, QStringLiteral("/nc/a.nc"));
  EXPECT_EQ(l.program, QStringLiteral("C:\\TOOLS\\BK.EXE"));
  EXPECT_EQ(l.argument, QStringLiteral("/S"));
  EXPECT_EQ(l.kind, UtilityLaunch::Process);
  EXPECT_EQ(l.working_dir, QStringLiteral("C:/TOOLS"));

  l = plan_utility(QStringLiteral("/usr/local/bin/backup /S /Q"), app, QString());
  EXPECT_EQ(l.program, QStringLiteral("/usr/local/bin/backup"));
  EXPECT_EQ(l.argument, QStringLiteral("/S /Q"));
  EXPECT_EQ(l.working_dir, QStringLiteral("/usr/local/bin"));

  // A bare name is looked up in the application folder and gets no working folder.
  l = plan_utility(QStringLiteral("tool"), app, QString());  // no folder: the program's own
  EXPECT_EQ(l.program, QStringLiteral("/opt/lathmere/tool"));
  EXPECT_TRUE(l.argument.isEmpty());
  EXPECT_TRUE(l.working_dir.isEmpty());

  l = plan_utility(QString(), app, QString());  // caption only: nothing to start
  EXPECT_FALSE(l.program_exists());

  // For this program the configured argument is replaced by "/F" followed by the NC file.
  l = plan_utility(QStringLiteral("/opt/corliss/CORLISS.EXE /X"), app, QStringLiteral("/nc/a.nc"));
  EXPECT_EQ(l.argument, QStringLiteral("/F/nc/a.nc"));

  // A .lua file is planned as a script, not a process.
  l = plan_utility(QStringLiteral("scripts/fix.lua"), app, QString());
  EXPECT_EQ(l.kind, UtilityLaunch::Script);
}

TEST(PlanUtility, ProgramExists) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile f(dir.filePath(QStringLiteral("bk")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_TRUE(plan_utility(QStringLiteral("bk /S"), dir.path(), QString()).program_exists());
  EXPECT_FALSE(plan_utility(QStringLiteral("missing /S"), dir.path(), QString()).program_exists());
  // A folder is no program.
  EXPECT_FALSE(plan_utility(dir.path(), dir.path(), QString()).program_exists());
}

// Each argument stays whole, so the blank in "my part.nc" needs no quoting. "/P" comes first only
// when printing is asked for, then "/F" with the file and "/N" with the machine name.
TEST(SetupSheet, ArgumentsEachWholeAndTheProgramInItsFolder) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/";
  struct Case {
    const char* program_file;  // made in the folder; null: none
    bool setup_print;
    const char* program;
    QStringList arguments;
    bool exists;
  };
  const QString file = "/nc/my part.nc";
  const Case cases[] = {
      {"corliss.exe", true, "corliss.exe", {"/P", "/F/nc/my part.nc", "/NHaas VF-2"}, true},
      {"corliss", false, "corliss", {"/F/nc/my part.nc", "/NHaas VF-2"}, true},
      {nullptr, false, "corliss.exe", {"/F/nc/my part.nc", "/NHaas VF-2"}, false},
  };
  for (const Case& c : cases) {
    // The folder is emptied and made again so that only this case's program file is present.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    if (c.program_file) {
      // Opening the file for writing creates it empty; it is closed when p goes out of scope.
      QFile p(folder + c.program_file);
      ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    }
    const SetupSheetLaunch l = plan_setup_sheet(folder, "/data/", file, "Haas VF-2", c.setup_print);
    // The program is whichever of the two names exists. With neither, the name with .exe is
    // planned and program_exists is false.
    EXPECT_EQ(l.program, QDir(folder).filePath(c.program)) << c.program;
    EXPECT_EQ(l.arguments, c.arguments) << c.program;
    EXPECT_EQ(l.working_dir, folder);
    EXPECT_EQ(l.program_exists(), c.exists) << c.program;
  }
  // Without a CorlissPath the data folder holds it.
  const SetupSheetLaunch l = plan_setup_sheet(QString(), "/data/", file, "M", true);
  EXPECT_EQ(l.working_dir, QStringLiteral("/data/"));
  EXPECT_EQ(l.program, QStringLiteral("/data/corliss.exe"));
}

}  // namespace
}  // namespace lathmere
