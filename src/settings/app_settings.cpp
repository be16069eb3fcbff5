/*
 * Maps the application section of the ini to structures and back. read_app_settings gives the
 * start-up settings, the choices pair reads and writes what the settings dialog edits, and
 * write_close_state stores what the window leaves at closing. Each key missing from the file takes
 * the default given at its read. Writes go through IniFile::modify with a lambda that edits the
 * document, and return its result and error.
 */
#include "settings/app_settings.h"

#include "settings/ini_file.h"
#include "settings/machine_settings.h"

namespace lathmere {

AppSettings read_app_settings(const IniDocument& ini) {
  const QString s = QString::fromLatin1(kAppSection);
  auto str = [&](const char* key, const QString& def) { return ini.readString(s, QString::fromLatin1(key), def); };
  auto num = [&](const char* key, int def) { return ini.readInt(s, QString::fromLatin1(key), def); };
  auto flag = [&](const char* key, bool def) { return ini.readBool(s, QString::fromLatin1(key), def); };
  AppSettings a;
  a.MultiInstance = flag("MultiInstance", false);
  a.MultiServer = flag("MultiServer", false);
  a.PrintMargin = num("PrintMargin", 0);
  a.EditorReadOnly = flag("EditorReadOnly", false);
  a.WindowColor = flag("WindowColor", false);
  a.Remote = flag("Remote", false);
  a.MachineFileTab = num("MachineFileTab", 1);
  a.LanguageFile = str("LanguageFile", QString());
  a.LastMachine = str("LastMachine", QString());
  a.MultiSelectFiles = flag("MultiSelectFiles", false);
  a.SaveLastMachine = flag("SaveLastMachine", true);
  a.PrintColumns = num("PrintColumns", 1);
  a.SaveSplitterPosition = flag("SaveSplitterPosition", false);
  a.SplitterPercent = num("SplitterPercent", 60);
  a.ColumnSizes = str("ColumnSizes", QString());
  // CorlissPath is the only value altered on read: it comes back in normalize_directory's folder
  // form rather than as typed.
  a.CorlissPath = normalize_directory(str("CorlissPath", QString()));
  a.MazatrolCamware = flag("MazatrolCamware", false);
  return a;
}

// LastMachine and the other keys are written unconditionally here, since the caller decides
// whether to call at all.
bool write_close_state(IniFile& ini, const CloseState& st, QString* error) {
  const QString s = QString::fromLatin1(kAppSection);
  return ini.modify(
      [&](IniDocument& d) {
        d.writeString(s, u"LastMachine"_qs, st.LastMachine);
        d.writeInt(s, u"PrintColumns"_qs, st.PrintColumns);
        // Without writeSplitter this call makes no SplitterPercent write.
        if (st.writeSplitter) d.writeInt(s, u"SplitterPercent"_qs, st.SplitterPercent);
        // Clamped from above only: 3 is written as 1, while 0 or a negative value is written
        // unchanged.
        d.writeInt(s, u"MachineFileTab"_qs, st.MachineFileTab > 1 ? 1 : st.MachineFileTab);
        d.writeString(s, u"ColumnSizes"_qs, st.ColumnSizes);
      },
      error);
}

namespace {

// Listed in index order, the same order as kColourValues, so a colour's name and number share one
// index.
constexpr const char* kColourNames[8] = {"clBlack", "clRed",     "clLime", "clYellow",
                                         "clBlue",  "clFuchsia", "clAqua", "clWhite"};

// An index outside 0..7, e.g. 9, writes "clBlack", which reads back as 0.
QString colour_name(int index) { return QString::fromLatin1(kColourNames[index >= 0 && index < 8 ? index : 0]); }

// The eight colours in the number form of the colour texts (0x00BBGGRR).
constexpr int kColourValues[8] = {0x000000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// A colour text as the colouring reads it: one of the eight names, or a number (decimal,
// "0x" or "$") that is exactly one of the eight; anything else is colour 0.
int colour_index_of(const IniDocument& ini, const QString& s, const QString& key) {
  // A missing key reads as clBlack, index 0. Names match in any case, so "CLRED" is 1. A number
  // must equal a table value exactly, so "255" (0x0000FF) is red, 1, while "254" or text that does
  // not parse (-1) falls through to 0.
  const QString text = ini.readString(s, key, QStringLiteral("clBlack"));
  for (int i = 0; i < 8; ++i)
    if (text.compare(QLatin1String(kColourNames[i]), Qt::CaseInsensitive) == 0) return i;
  const int value = parse_profile_int(text, -1);
  for (int i = 0; i < 8; ++i)
    if (value == kColourValues[i]) return i;
  return 0;
}

}  // namespace

AppSettingsChoices read_app_settings_choices(const IniDocument& ini) {
  const QString s = QString::fromLatin1(kAppSection);
  auto flag = [&](const QString& key, bool def) { return ini.readBool(s, key, def); };
  AppSettingsChoices c;
  c.LanguageFile = ini.readString(s, QStringLiteral("LanguageFile"), QString());
  // Only exactly 12 counts as large: a size of 10 or 11 reads as small and is written back as 9.
  c.large_editor_font = ini.readInt(s, QStringLiteral("EditFontSize"), 9) == 12;
  c.EditorBold = flag(QStringLiteral("EditorBold"), false);
  c.large_file_font = ini.readInt(s, QStringLiteral("FileFontSize"), 9) == 12;
  c.FileBold = flag(QStringLiteral("FileBold"), false);
  c.SetupPrint = flag(QStringLiteral("SetupPrint"), true);
  c.PrintColor = flag(QStringLiteral("PrintColor"), false);
  // Indexes 0..4 read the numbered keys 1..5. Index 5 reads the Comment keys and has no address,
  // since Address holds five entries.
  for (int i = 0; i < 6; ++i) {
    const size_t k = static_cast<size_t>(i);
    const QString n = i < 5 ? QString::number(i + 1) : QString();
    if (i < 5) c.Address[k] = ini.readString(s, QStringLiteral("Address") + n, QString()).trimmed().toUpper();
    c.Color[k] = colour_index_of(ini, s, i < 5 ? QStringLiteral("Color") + n : QStringLiteral("CommentColor"));
    c.BackColor[k] =
        colour_index_of(ini, s, i < 5 ? QStringLiteral("BackColor") + n : QStringLiteral("CommentBackColor"));
    c.Bold[k] = flag(i < 5 ? QStringLiteral("Bold") + n : QStringLiteral("CommentBold"), false);
  }
  c.UseColorHighlight = flag(QStringLiteral("UseColorHighlight"), false);
  c.MultiServer = flag(QStringLiteral("MultiServer"), false);
  c.MazatrolCamware = flag(QStringLiteral("MazatrolCamware"), false);
  c.MultiInstance = flag(QStringLiteral("MultiInstance"), false);
  c.SaveSplitterPosition = flag(QStringLiteral("SaveSplitterPosition"), false);
  c.MultiSelectFiles = flag(QStringLiteral("MultiSelectFiles"), false);
  c.SaveLastMachine = flag(QStringLiteral("SaveLastMachine"), true);
  c.Remote = flag(QStringLiteral("Remote"), false);
  // IPAddress is read as stored; only the write trims it.
  c.IPAddress = ini.readString(s, QStringLiteral("IPAddress"), QString());
  c.IPPort = ini.readInt(s, QStringLiteral("IPPort"), 8082);
  return c;
}

// Every key is written whatever the file held, so a save also adds keys that were missing. Colours
// go out as names through colour_name, so a number form in the file is replaced by its name.
bool write_app_settings_choices(IniFile& ini, const AppSettingsChoices& c, QString* error) {
  return ini.modify(
      [&](IniDocument& d) {
        const QString s = QString::fromLatin1(kAppSection);
        auto flag = [&](const QString& key, bool v) { d.writeBool(s, key, v); };
        d.writeString(s, QStringLiteral("LanguageFile"), c.LanguageFile);
        flag(QStringLiteral("EditorBold"), c.EditorBold);
        flag(QStringLiteral("FileBold"), c.FileBold);
        d.writeInt(s, QStringLiteral("EditFontSize"), c.large_editor_font ? 12 : 9);
        d.writeInt(s, QStringLiteral("FileFontSize"), c.large_file_font ? 12 : 9);
        flag(QStringLiteral("SetupPrint"), c.SetupPrint);
        flag(QStringLiteral("PrintColor"), c.PrintColor);
        for (int i = 0; i < 6; ++i) {
          const size_t k = static_cast<size_t>(i);
          const QString n = i < 5 ? QString::number(i + 1) : QString();
          // Trimmed and upper-cased on both read and write, so " g " is stored as "G".
          if (i < 5) d.writeString(s, QStringLiteral("Address") + n, c.Address[k].trimmed().toUpper());
          flag(i < 5 ? QStringLiteral("Bold") + n : QStringLiteral("CommentBold"), c.Bold[k]);
          d.writeString(s, i < 5 ? QStringLiteral("Color") + n : QStringLiteral("CommentColor"),
                        colour_name(c.Color[k]));
          d.writeString(s, i < 5 ? QStringLiteral("BackColor") + n : QStringLiteral("CommentBackColor"),
                        colour_name(c.BackColor[k]));
        }
        flag(QStringLiteral("UseColorHighlight"), c.UseColorHighlight);
        flag(QStringLiteral("MultiServer"), c.MultiServer);
        flag(QStringLiteral("MazatrolCamware"), c.MazatrolCamware);
        flag(QStringLiteral("MultiInstance"), c.MultiInstance);
        flag(QStringLiteral("SaveSplitterPosition"), c.SaveSplitterPosition);
        flag(QStringLiteral("MultiSelectFiles"), c.MultiSelectFiles);
        flag(QStringLiteral("SaveLastMachine"), c.SaveLastMachine);
        flag(QStringLiteral("Remote"), c.Remote);
        d.writeString(s, QStringLiteral("IPAddress"), c.IPAddress.trimmed());
        d.writeInt(s, QStringLiteral("IPPort"), c.IPPort);
      },
      error);
}

}  // namespace lathmere
