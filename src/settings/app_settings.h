// The application section of DNC.ini.
#pragma once

#include <QString>

namespace lathmere {

class IniDocument;
class IniFile;


struct AppSettings {
  bool MultiInstance = false;
  bool MultiServer = false;  // multi_machine
  int PrintMargin = 0;
  bool EditorReadOnly = false;
  bool WindowColor = false;
  bool Remote = false;
  int MachineFileTab = 1;
  QString LanguageFile;  // language_file
  QString LastMachine;
  bool MultiSelectFiles = false;
  bool SaveLastMachine = true;
  int PrintColumns = 1;
  bool SaveSplitterPosition = false;  // the left pane follows SplitterPercent
  int SplitterPercent = 60;  // left pane, percent of the window width
  QString ColumnSizes;
  QString CorlissPath;  // corliss_path, normalized as a folder
  bool MazatrolCamware = false;  // Mazatrol files in the CAMWARE layout (else Tarnwell)
};

AppSettings read_app_settings(const IniDocument& ini);

// The keys written when the program closes (only when SaveLastMachine is set; the
// caller checks). False and *error when the file cannot be written.
struct CloseState {
  QString LastMachine;
  int PrintColumns = 1;
  bool writeSplitter = false;
  int SplitterPercent = 60;  // left pane, percent of the window width
  int MachineFileTab = 0;
  QString ColumnSizes;
};
bool write_close_state(IniFile& ini, const CloseState& state, QString* error);

}  // namespace lathmere
