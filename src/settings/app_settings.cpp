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
  a.CorlissPath = normalize_directory(str("CorlissPath", QString()));
  a.MazatrolCamware = flag("MazatrolCamware", false);
  return a;
}

bool write_close_state(IniFile& ini, const CloseState& st, QString* error) {
  const QString s = QString::fromLatin1(kAppSection);
  return ini.modify(
      [&](IniDocument& d) {
        d.writeString(s, u"LastMachine"_qs, st.LastMachine);
        d.writeInt(s, u"PrintColumns"_qs, st.PrintColumns);
        if (st.writeSplitter) d.writeInt(s, u"SplitterPercent"_qs, st.SplitterPercent);
        d.writeInt(s, u"MachineFileTab"_qs, st.MachineFileTab > 1 ? 1 : st.MachineFileTab);
        d.writeString(s, u"ColumnSizes"_qs, st.ColumnSizes);
      },
      error);
}

}  // namespace lathmere
