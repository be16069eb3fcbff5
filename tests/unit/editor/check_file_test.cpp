/*
 * Tests the check of the editor's lines against a file on disk. It covers the comparison with a
 * byte array, the size of the editor text with its line breaks, reading the file with its three
 * result codes, and the lookup of a product folder and its program from the [Lathmere] settings.
 * Temporary folders keep every disk test self-contained.
 */
#include "editor/check_file.h"
#include "settings/ini_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

namespace lathmere {
namespace {

TEST(CheckFile, Comparison) {
  const QStringList editor{"%", "O1 (A)", "G01X5", "%"};
  struct Case {
    const char* name;
    QByteArray file;
    bool same;
  } cases[] = {
      {"identical", "%\r\nO1 (A)\r\nG01X5\r\n%\r\n", true},
      {"one changed character", "%\r\nO1 (A)\r\nG01X6\r\n%\r\n", false},
      {"no break after the last line", "%\r\nO1 (A)\r\nG01X5\r\n%", false},
      {"LF breaks change the size", "%\nO1 (A)\nG01X5\n%\n", false},
      {"same size, moved break", "%\r\nO1 (A)G\r\n01X5\r\n%\r\n", false},
      {"empty file", "", false},
  };
  // A match needs each line followed by CR LF, byte for byte; a missing last break, LF-only
  // breaks, a moved break or an empty file all differ.
  for (const Case& c : cases) EXPECT_EQ(editor_matches_file(editor, c.file), c.same) << c.name;
  // Line lengths 1 + 6 + 5 + 1 = 13, plus two bytes of CR LF after each of the four lines, give
  // 21.
  EXPECT_EQ(editor_text_size_with_breaks(editor), 21);
}

TEST(CheckFile, FromDisk) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("p.nc"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("G01X\xB0\r\n");  // a Latin-1 byte maps to one character
  f.close();
  // Same here shows the file is taken one character per byte, matching a line built with
  // fromLatin1.
  EXPECT_EQ(check_editor_against_file({QString::fromLatin1("G01X\xB0")}, path), CheckFileResult::Same);
  EXPECT_EQ(check_editor_against_file({QStringLiteral("G01X")}, path), CheckFileResult::Different);
  QString error;
  // A missing file gives Unreadable and fills the optional error text.
  EXPECT_EQ(check_editor_against_file({}, dir.filePath(QStringLiteral("none.nc")), &error),
            CheckFileResult::Unreadable);
  EXPECT_FALSE(error.isEmpty());
}

TEST(CheckFile, CompareToolIsFoundInItsProductFolder) {
  QTemporaryDir program_dir;
  QTemporaryDir tool_dir;
  ASSERT_TRUE(program_dir.isValid() && tool_dir.isValid());
  const QString sep = QDir::separator();
  const QString program_folder = QDir::toNativeSeparators(program_dir.path());
  const QString tool_folder = QDir::toNativeSeparators(tool_dir.path());

  // Without the setting the product is looked for beside the program.
  const IniDocument none = IniDocument::parse(QStringLiteral("[Lathmere]\nMultiServer=1\n"));
  EXPECT_EQ(find_product_folder(none, QStringLiteral("Brindle"), program_folder), program_folder + sep);
  // With BrindlePath set, the folder comes from the setting, in native separators with a trailing
  // separator.
  const IniDocument set =
      IniDocument::parse(QStringLiteral("[Lathmere]\nBrindlePath=") + tool_dir.path() + QStringLiteral("\n"));
  const QString folder = find_product_folder(set, QStringLiteral("Brindle"), program_folder);
  EXPECT_EQ(folder, tool_folder + sep);

  // An empty string is the result when no program file is present.
  EXPECT_EQ(find_brindle_program(folder), QString());  // "Brindle not found"
  QFile tool(tool_dir.filePath(QStringLiteral("Brindle.exe")));
  ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
  tool.close();
  EXPECT_EQ(find_brindle_program(folder), tool_folder + sep + QStringLiteral("Brindle.exe"));
  // A folder of that name is no program.
  ASSERT_TRUE(QDir(program_dir.path()).mkdir(QStringLiteral("Brindle")));
  // Even with the Brindle folder present beside the program, the lookup finds nothing there.
  EXPECT_EQ(find_brindle_program(program_folder), QString());
}

}  // namespace
}  // namespace lathmere
