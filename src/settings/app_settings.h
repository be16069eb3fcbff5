// The application section of DNC.ini.
#pragma once

#include <QString>
#include <array>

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

// What the App Settings dialog edits of [Lathmere]. Colours are the eight rule colours
// as indexes 0..7 (black, red, lime, yellow, blue, fuchsia, aqua, white); a colour text in
// the file that is none of them reads as 0 (as the colouring counts it). Index 5 of the colour and bold arrays is the
// comment rule.
struct AppSettingsChoices {
  QString LanguageFile;  // "Default - English" or a language file name
  bool large_editor_font = false;  // EditFontSize 12, else 9
  bool EditorBold = false;
  bool large_file_font = false;    // FileFontSize 12, else 9
  bool FileBold = false;
  bool SetupPrint = true;          // setup sheet printed (true) or previewed
  bool PrintColor = false;
  std::array<QString, 5> Address;  // upper case
  std::array<int, 6> Color{};      // Color1..5, CommentColor
  std::array<int, 6> BackColor{};  // BackColor1..5, CommentBackColor
  std::array<bool, 6> Bold{};      // Bold1..5, CommentBold
  bool UseColorHighlight = false;
  bool MultiServer = false;        // taken at the next start
  bool MazatrolCamware = false;    // taken at the next start
  bool MultiInstance = false;      // taken at the next start
  bool SaveSplitterPosition = false;
  bool MultiSelectFiles = false;
  bool SaveLastMachine = true;
  bool Remote = false;             // "Use Remote Mobile App"
  QString IPAddress;               // empty: no server
  int IPPort = 8082;
};

AppSettingsChoices read_app_settings_choices(const IniDocument& ini);
// Writes every key of `choices` in one atomic replace (LanguageFile first; a file that
// cannot be written is left as it was: false and *error).
bool write_app_settings_choices(IniFile& ini, const AppSettingsChoices& choices, QString* error = nullptr);

}  // namespace lathmere
