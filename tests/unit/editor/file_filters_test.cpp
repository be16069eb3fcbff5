/*
 * Tests the text helpers behind file lists and file dialogs. They turn filter text into a wildcard
 * pattern and match names against it, build the open and save dialog filters in their
 * pipe-separated form with a default extension, and convert these to Qt name filters. The last
 * test reads and writes the four column widths of the file list.
 */
#include "editor/file_filters.h"

#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

namespace lathmere {
namespace {

TEST(ListFilter, FromFilterText) {
  // Each case gives the filter text, whether FilterFiles is on, the machine extension and the
  // expected pattern. The text is wrapped in stars, and an extension typed in the text wins over
  // the machine one. The machine extension is added only with FilterFiles on, and stars inside the
  // text are removed, so '*PA*RT.TXT' becomes '*PART*.TXT'.
  struct Case {
    const char* text;
    bool filter_files;
    const char* extension;
    const char* filter;
  } cases[] = {
      {"", true, ".nc", "*.nc"},
      {"", false, ".nc", "*.*"},
      {"", true, "", "*.*"},
      {"12", true, ".nc", "*12*.nc"},
      {"12", false, ".nc", "*12*"},
      {"*", false, ".nc", "*"},  // from "***"
      {"*", true, ".nc", "*.nc"},
      {"ab.nc", true, ".txt", "*ab*.nc"},
      {"PART.TXT", true, ".nc", "*PART*.TXT"},
      {"PART.TXT", false, ".nc", "*PART*.TXT"},
      {"*PA*RT.TXT", false, "", "*PART*.TXT"},
      {".nc", false, "", "*.nc"},
      {"a.b.c", false, "", "*a*.b.c"},
      {"12", true, ".*", "*12*.*"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filter_from_text(QLatin1String(c.text), c.filter_files, QLatin1String(c.extension)),
              QLatin1String(c.filter))
        << c.text << " " << c.filter_files << " " << c.extension;
}

TEST(ListFilter, ExtensionFilter) {
  // Clearing the filter edit (F2) with FilterFiles on shows the machine's extension.
  EXPECT_EQ(apply_extension_filter(QString(), true, QStringLiteral(".nc")), QStringLiteral("*.nc"));
  EXPECT_EQ(apply_extension_filter(QString(), false, QStringLiteral(".nc")), QString());
  // With no machine extension there is nothing to show, so the filter stays empty even with
  // FilterFiles on.
  EXPECT_EQ(apply_extension_filter(QString(), true, QString()), QString());
  EXPECT_EQ(apply_extension_filter(QStringLiteral("12"), true, QStringLiteral(".nc")),
            QStringLiteral("*12*.nc"));
  EXPECT_EQ(apply_extension_filter(QStringLiteral("12"), false, QStringLiteral(".nc")),
            QStringLiteral("*12*"));
}

TEST(ListFilter, Matching) {
  // Matching ignores case, as PART12.NC fits *12*.nc, and both *.* and an empty filter take a name
  // without a dot.
  EXPECT_TRUE(matches_list_filter(QStringLiteral("PART12.NC"), QStringLiteral("*12*.nc")));
  EXPECT_FALSE(matches_list_filter(QStringLiteral("PART12.TXT"), QStringLiteral("*12*.nc")));
  EXPECT_TRUE(matches_list_filter(QStringLiteral("README"), QStringLiteral("*.*")));
  EXPECT_TRUE(matches_list_filter(QStringLiteral("README"), QString()));
  EXPECT_FALSE(matches_list_filter(QStringLiteral("README"), QStringLiteral("*.nc")));
}

TEST(DialogFilter, OpenAndSave) {
  // The open dialog's default extension drops the dot, and is '*' for no extension or '.*', where
  // the save dialog gives an empty one; without a description only the All Files pair is built,
  // and open then keeps the extension with its dot.
  struct Case {
    bool save;
    const char* description;
    const char* extension;
    const char* filter;
    const char* default_extension;
  } cases[] = {
      {false, "CNC", ".nc", "CNC Files (*.nc)|*.nc|All Files (*.*)|*.*", "nc"},
      {false, "CNC", "", "CNC Files (*.*)|*.*|All Files (*.*)|*.*", "*"},
      {false, "", ".nc", "All Files (*.*)|*.*", ".nc"},
      {false, "CNC", ".*", "CNC Files (*.*)|*.*|All Files (*.*)|*.*", "*"},
      {true, "CNC", ".nc", "CNC Files (*.nc)|*.nc|All Files (*.*)|*.*", "nc"},
      {true, "CNC", "", "CNC Files (*.*)|*.*|All Files (*.*)|*.*", ""},
      {true, "CNC", ".", "CNC Files (*.*)|*.*|All Files (*.*)|*.*", ""},
      {true, "", ".nc", "All Files (*.*)|*.*", "nc"},
  };
  for (const Case& c : cases) {
    const DialogFilter f = c.save
                               ? save_dialog_filter(QLatin1String(c.description), QLatin1String(c.extension))
                               : open_dialog_filter(QLatin1String(c.description), QLatin1String(c.extension));
    EXPECT_EQ(f.filter, QLatin1String(c.filter)) << c.save << c.description << c.extension;
    EXPECT_EQ(f.default_extension, QLatin1String(c.default_extension))
        << c.save << c.description << c.extension;
  }
}

TEST(DialogFilter, QtNameFilters) {
  // Each description and pattern pair yields one Qt filter, with '*.*' in the description shown as
  // '*'.
  EXPECT_EQ(qt_name_filters(QStringLiteral("CNC Files (*.nc)|*.nc|All Files (*.*)|*.*")),
            (QStringList{"CNC Files (*.nc)", "All Files (*)"}));
}

TEST(FileListColumns, WidthsFromSetting) {
  using W = std::array<int, 4>;
  // With no setting, the defaults 183, 50, 4, 150 are scaled, and 183 × 1.5 = 274.5 shows as 274.
  EXPECT_EQ(file_list_column_widths(QString(), 1.0), (W{183, 50, 4, 150}));
  EXPECT_EQ(file_list_column_widths(QString(), 1.5), (W{274, 75, 6, 225}));
  // Zero, negative, empty or unreadable entries keep that column's default, entries past the
  // fourth are ignored, and widths from the setting are not scaled, as the 2.0 round trip shows.
  EXPECT_EQ(file_list_column_widths(QStringLiteral("300,0,abc"), 1.0), (W{300, 50, 4, 150}));
  EXPECT_EQ(file_list_column_widths(QStringLiteral("1,2,3,4,5,"), 1.0), (W{1, 2, 3, 4}));
  EXPECT_EQ(file_list_column_widths(QStringLiteral("-5,,7"), 1.0), (W{183, 50, 7, 150}));
  // Each width is followed by a comma, the last one included.
  EXPECT_EQ(format_column_sizes(W{300, 50, 4, 150}), QStringLiteral("300,50,4,150,"));
  EXPECT_EQ(file_list_column_widths(format_column_sizes(W{9, 8, 7, 6}), 2.0), (W{9, 8, 7, 6}));
}

}  // namespace
}  // namespace lathmere
