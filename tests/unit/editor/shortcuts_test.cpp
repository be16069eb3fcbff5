/*
 * Checks the folder shortcuts kept in the [Dirs] section of an INI document. The cases cover
 * reading them, turning them into dropdown items, writing them back, saving them to a file and
 * finding the shortcut for a folder. Each value is a description and a path, split at the first
 * comma.
 */
#include "editor/shortcuts.h"

#include "settings/ini_file.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

namespace lathmere {
namespace {

// Only [Dirs] is read, so the Dir1 in [Lathmere] is ignored. Values without a comma, including an
// empty one, are skipped.
TEST(Shortcuts, ReadSkipsValuesWithoutComma) {
  const IniDocument ini = IniDocument::parse(QStringLiteral(
      "[Lathmere]\nDir1=not here,/x\n"
      "[Dirs]\nDir1=Mill,/srv/nc/mill\nDir2=broken\nDir3=\nDir4=Lathe,/srv/nc/lathe,old\n"
      "Other=Drives,\n"));
  const ShortcutList list = read_shortcuts(ini);
  ASSERT_EQ(list.shortcuts.size(), 3u);
  // All five keys of the section count as read, even the two that were skipped.
  EXPECT_EQ(list.keys_read, 5);
  EXPECT_EQ(list.shortcuts[0].description, QStringLiteral("Mill"));
  EXPECT_EQ(list.shortcuts[0].path, QStringLiteral("/srv/nc/mill"));
  EXPECT_EQ(list.shortcuts[1].path, QStringLiteral("/srv/nc/lathe,old"));  // first comma splits
  EXPECT_EQ(list.shortcuts[2].description, QStringLiteral("Drives"));
  EXPECT_TRUE(list.shortcuts[2].path.isEmpty());
  // The dropdown starts with a blank item and shows each description in capitals.
  EXPECT_EQ(shortcut_dropdown_items(list.shortcuts),
            (QStringList{"", "MILL", "LATHE", "DRIVES"}));
}

TEST(Shortcuts, NoShortcutsGivesOnlyTheBlankItem) {
  const ShortcutList list = read_shortcuts(IniDocument::parse(QStringLiteral("[Lathmere]\n")));
  EXPECT_TRUE(list.shortcuts.empty());
  EXPECT_EQ(shortcut_dropdown_items(list.shortcuts), QStringList{QString()});
  // The dropdown shows at most 10 rows.
  EXPECT_EQ(shortcut_dropdown_rows(1), 1);
  EXPECT_EQ(shortcut_dropdown_rows(25), 10);
}

// Writing replaces every key of [Dirs] with Dir1, Dir2 and so on, so the old Dir2 is overwritten
// and no key beyond the new list remains. Other sections and the leading comment survive.
TEST(Shortcuts, WriteReplacesSectionAndKeepsTheRest) {
  IniDocument ini = IniDocument::parse(QStringLiteral(
      "; settings\n[Lathmere]\nPrintColumns=2\n[Dirs]\nDir1=Old,/old\nDir2=Gone,/gone\n"
      "[Mill]\nCommPort=1\n"));
  write_shortcuts(ini, {{"Mill", "/srv/mill/"}, {"Lathe", "/srv/lathe/"}});
  const ShortcutList list = read_shortcuts(ini);
  ASSERT_EQ(list.shortcuts.size(), 2u);
  EXPECT_EQ(ini.value(QStringLiteral("Dirs"), QStringLiteral("Dir2")),
            QStringLiteral("Lathe,/srv/lathe/"));
  EXPECT_FALSE(ini.hasKey(QStringLiteral("Dirs"), QStringLiteral("Dir3")));
  EXPECT_EQ(ini.readInt(QStringLiteral("Lathmere"), QStringLiteral("PrintColumns"), 0), 2);
  EXPECT_EQ(ini.readInt(QStringLiteral("Mill"), QStringLiteral("CommPort"), 0), 1);
  EXPECT_TRUE(ini.toText().startsWith(QStringLiteral("; settings")));
}

TEST(Shortcuts, SaveToFileAndFailure) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  IniFile file(dir.filePath(QStringLiteral("DNC.ini")));
  QString error;
  ASSERT_TRUE(save_shortcuts(file, {{"Mill", "/srv/mill/"}}, &error)) << error.toStdString();
  EXPECT_EQ(read_shortcuts(file.read()).shortcuts.size(), 1u);

  // A file inside a folder that does not exist cannot be saved; the call returns false with a
  // message.
  IniFile nowhere(dir.filePath(QStringLiteral("no/such/folder/DNC.ini")));
  error.clear();
  EXPECT_FALSE(save_shortcuts(nowhere, {{"Mill", "/srv/mill/"}}, &error));
  EXPECT_FALSE(error.isEmpty());
}

// match_shortcut returns the 1-based position of the first shortcut whose path equals the folder,
// ignoring trailing slashes and case. It returns 0 when none matches. An empty path never matches,
// not even an empty folder.
TEST(Shortcuts, MatchFolder) {
  const std::vector<DirShortcut> list{
      {"Drives", ""}, {"Mill", "/srv/NC/mill"}, {"Mill again", "/srv/nc/mill/"}, {"Lathe", "/srv/nc/lathe/"}};
  struct Case {
    const char* folder;
    int index;
  } cases[] = {
      {"/srv/nc/mill/", 2},  // normalised and without regard to case; the first match
      {"/srv/nc/mill", 2},
      {"/SRV/NC/LATHE", 4},
      {"/srv/nc", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(match_shortcut(list, QLatin1String(c.folder)), c.index) << c.folder;
}

}  // namespace
}  // namespace lathmere
