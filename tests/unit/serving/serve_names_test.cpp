// Numbers after address letters and the file names that auto-serve commands give.
#include "serving/serve_names.h"

#include "settings/ini_file.h"
#include "settings/machine_settings.h"

#include <QDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

TEST(AddressValue, ReadsTheNumberAfterTheLetter) {
  struct C {
    char letter;
    const char* line;
    double value;
  } cases[] = {
      {'P', "M98 P12", 12},        {'P', "M98 P 1 2 L3", 12},  {'N', "N0100 G01", 100},
      {'X', "G01 X-1.5 Y2", -1.5}, {'X', "X10/4", 2.5},        {'X', "X2*3+1Y0", 7},
      {'P', "M98", 0},             {'P', "M98 PQ", 0},         {'X', "X1+", 0},
      {'p', "M98 P12", 0},         {'O', "O0012(SHAFT)", 12},  {'X', "X1/0", 0},
  };
  // Per these cases, digits may be spread with spaces ("P 1 2" gives 12) and the number may be an
  // expression (10/4 = 2.5, 2*3+1 = 7). The result is 0 when the letter is absent, differs in
  // case, is followed by no number, or the expression is incomplete or divides by zero.
  for (const C& c : cases)
    EXPECT_DOUBLE_EQ(address_value(QLatin1Char(c.letter), QString::fromLatin1(c.line)), c.value) << c.line;
}

MachineSettingsRecord record() {
  MachineSettingsRecord r;
  // Defaults for machine Mill come from an empty ini document; the save folder is then set without
  // a trailing separator, so joining must add one.
  load_machine_settings(r, IniDocument(), QStringLiteral("Mill"), QDir::tempPath() + QLatin1Char('/'));
  r.DefaultReadDirectory = QStringLiteral("/nc/read/");
  r.DefaultSaveDirectory = QStringLiteral("/nc/save");
  r.DefaultExtension = QStringLiteral(".NC");
  return r;
}

struct NameCase {
  const char* name;
  NameKind kind;
  QString line;
  QString command;
  QString end_comment;
  QString extension;
  QString prefix;
  QString expected;  // full path; empty: refused
};

class CommandFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CommandFileName, BuildsTheNameInsideTheFolder) {
  const NameCase& c = GetParam();
  MachineSettingsRecord r = record();
  r.EndCommentChar = c.end_comment;
  // Only a non-null extension replaces the default, so {} keeps .NC.
  if (!c.extension.isNull()) r.DefaultExtension = c.extension;
  r.AutoSavePrefix = c.prefix;
  // "/browser" is the fallback folder, used only when the folder setting is empty.
  const MachineFileName n = command_file_name(r, c.kind, c.line, c.command, QStringLiteral("/browser"));
  // A name is refused when it holds a parent step anywhere (also written with backslashes), is
  // absolute, or starts with a drive. The prefix is joined before the check, so "." with "./X"
  // becomes "../X" and is refused. A refused name also leaves path empty.
  if (c.expected.isEmpty()) {
    EXPECT_TRUE(n.refused);
    EXPECT_TRUE(n.path.isEmpty());
  } else {
    EXPECT_FALSE(n.refused);
    EXPECT_EQ(n.path, c.expected);
  }
}

// A name without a dot gets the default extension, and one with a dot in its last part is kept as
// it is (ABC.TXT, A..B); a dot in a folder part only does not count. ".*" adds nothing. "(G*)"
// with no name gives temp.nc. The name stops at EndCommentChar. The prefix applies to (A* only.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandFileName,
    ::testing::Values(
        NameCase{"Plain", NameKind::Read, "(G* ABC)", "(G*", {}, {}, {}, "/nc/read/ABC.NC"},
        NameCase{"KeepsExtension", NameKind::Read, "(G* ABC.TXT)", "(G*", {}, {}, {}, "/nc/read/ABC.TXT"},
        NameCase{"NothingAfter", NameKind::Read, "(G*)", "(G*", {}, {}, {}, "/nc/read/temp.nc"},
        NameCase{"EndCommentChar", NameKind::Read, "(G* ABC] X)", "(G*", "]", {}, {}, "/nc/read/ABC.NC"},
        NameCase{"SaveFolderGetsSeparator", NameKind::Save, "(S* NEW)", "(S*", {}, {}, {}, "/nc/save/NEW.NC"},
        NameCase{"FolderPartStaysInside", NameKind::Read, "(G* part7/op1)", "(G*", {}, {}, {}, "/nc/read/part7/op1.NC"},
        NameCase{"BackslashFolderPart", NameKind::Read, "(G* part7\\op1)", "(G*", {}, {}, {}, "/nc/read/part7/op1.NC"},
        NameCase{"DotOnlyInFolder", NameKind::Read, "(G* v1.2/op1)", "(G*", {}, {}, {}, "/nc/read/v1.2/op1.NC"},
        NameCase{"StarExtensionAddsNothing", NameKind::Read, "(G* ABC)", "(G*", {}, ".*", {}, "/nc/read/ABC"},
        NameCase{"AutoSavePrefix", NameKind::Save, "(A* BRACKET-2)", "(A*", {}, {}, "M1-", "/nc/save/M1-BRACKET-2.NC"},
        NameCase{"NoPrefixForSave", NameKind::Save, "(S* NEW)", "(S*", {}, {}, "M1-", "/nc/save/NEW.NC"},
        NameCase{"ParentRefused", NameKind::Read, "(G* ../etc/passwd)", "(G*", {}, {}, {}, {}},
        NameCase{"InnerParentRefused", NameKind::Save, "(S* sub/../../x)", "(S*", {}, {}, {}, {}},
        NameCase{"BackslashParentRefused", NameKind::Read, "(G* ..\\x)", "(G*", {}, {}, {}, {}},
        NameCase{"AbsoluteRefused", NameKind::Save, "(S* /tmp/x)", "(S*", {}, {}, {}, {}},
        NameCase{"DriveRefused", NameKind::Read, "(G* C:\\NC\\X)", "(G*", {}, {}, {}, {}},
        // The prefix "." turns the machine's "./X" into "../X": the whole name is checked.
        NameCase{"PrefixMakingAParentRefused", NameKind::Save, "(A* ./X)", "(A*", {}, {}, ".", {}},
        NameCase{"PrefixBeforeAFolderPartStaysInside", NameKind::Save, "(A* sub/X)", "(A*", {}, {}, ".", "/nc/save/.sub/X.NC"},
        NameCase{"DotsInNameAllowed", NameKind::Read, "(G* A..B)", "(G*", {}, {}, {}, "/nc/read/A..B"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CommandFileNameFolder, EmptySettingUsesTheBrowserFolder) {
  MachineSettingsRecord r = record();
  r.DefaultReadDirectory.clear();
  // An empty read folder falls back to the browser folder, with a separator added.
  EXPECT_EQ(command_file_name(r, NameKind::Read, "(G* A)", "(G*", "/browser").path, "/browser/A.NC");
}

TEST(AutoSaveName, ProgramNumberCommandsNameByTheNumber) {
  struct C {
    const char* command;
    const char* line;
    const char* expected;
  } cases[] = {
      {"O", "O0012 (SHAFT)", "/nc/save/0012.NC"},
      {"O", "O12 (BRACKET)", "/nc/save/0012.NC"},
      {":", ":5", "/nc/save/0005.NC"},
      {"O", "(TOOL O1)", ""},
      {"O", " O12", ""},
      {"(A*", "(A* BRACKET-2)", "/nc/save/BRACKET-2.NC"},
  };
  // With a program number command, the number is taken only from a line starting with that letter
  // and is padded to four digits (O12 gives 0012, :5 gives 0005). "(TOOL O1)" and " O12" name
  // nothing, and "(A*" names the file by the text after it.
  for (const C& c : cases) {
    MachineSettingsRecord r = record();
    r.AutoSaveCommand = QString::fromLatin1(c.command);
    EXPECT_EQ(auto_save_name(r, QString::fromLatin1(c.line), "/browser").path, QString::fromLatin1(c.expected))
        << c.line;
  }
  MachineSettingsRecord r = record();
  r.AutoSaveCommand = "O";
  r.AutoSavePrefix = "LATHE-";
  // The prefix goes before the padded number.
  EXPECT_EQ(auto_save_name(r, "O12 (BRACKET)", "/b").path, "/nc/save/LATHE-0012.NC");
}

}  // namespace
}  // namespace lathmere::test
