// Saving one machine's configuration: the rules a value typed into the Configuration
// dialog (or any other front end) goes through before it becomes the machine's record
// and its section of DNC.ini.
//
// The flow: the front end fills a MachineSettingsRecord from its controls (typed numbers
// through config_number), normalize_machine_config applies the save rules (limits,
// folder and extension forms, the binary and auto-serve rules), check_machine_config
// says which values cannot work (each named by its INI key, so the front end shows it
// beside its field), and write_machine_config writes the section in one atomic replace.
// Nothing here touches a running channel (app/machine_config.h does).
//
// Threading: pure functions on their arguments; any thread. Errors are returned, never
// thrown; a failed write leaves DNC.ini as it was.
#pragma once

#include "settings/machine_settings.h"

#include <QList>
#include <QString>
#include <optional>

namespace lathmere {

class IniFile;

// A value the save refuses: the INI key of its field and what is wrong, for the operator.
struct ConfigProblem {
  QString key;
  QString text;
};

// A typed number: the text evaluated as an arithmetic expression ("10/4", "2*8") and
// rounded to the nearest whole number, halves to even. nullopt when it is no number.
std::optional<int> config_number(const QString& text);
// The same, truncated toward zero (the "Seconds After" box).
std::optional<int> config_number_truncated(const QString& text);

// The save rules, in place:
//  - CommPort outside 1..255 becomes 1; PunchWait is held to 0..100;
//  - RenumberStart outside 1..100 and RenumberIncrement outside 0..100 become 5;
//    AutoReceiveSeconds outside 0..30 becomes 0;
//  - the three folders are trimmed and get a trailing separator (normalize_directory);
//    the default extension takes the form ".NC" (normalize_extension);
//  - a binary machine has no auto serve, no wait for a signal and handshake None;
//    auto serve implies the wait for a signal;
//  - FilterFiles is off without an extension;
//  - the strip set is expanded again from StripChars.
void normalize_machine_config(MachineSettingsRecord& record);

// What cannot work, each by the key of its field (empty: nothing). A relative folder or
// file is looked for in `data_folder` (ending with a separator):
//  - CommBaudRate that is no rate (0, negative);
//  - DefaultDir, DefaultSaveDir, BackupDirectory naming a folder that does not exist;
//  - the Other format without a translation file that exists (CharTransFile);
//  - a script file (InputFilter, OutputFilter, SendEvent, ReceiveEvent) that does not exist;
//  - StripChars, BeforeString, AfterString holding a "<" without its number and ">".
// The port is checked above this layer (app/machine_config.h): it needs the port layer.
QList<ConfigProblem> check_machine_config(const MachineSettingsRecord& record, const QString& data_folder);

// Loads the Other format's translation tables from CharTransFile (relative names in
// `data_folder`); other formats keep theirs. Returns the file's messages.
QStringList reload_translation_tables(MachineSettingsRecord& record, const QString& data_folder);

// Writes the configuration keys of `record` into `section` and `version` as Version in
// [Lathmere], in one atomic replace; keys the dialog does not edit (CommDevice's
// neighbours such as SendQueueMs, MaxLog, comments) stay as they are. CharTransFile is
// written only for the Other format. False and *error when the file cannot be written
// (it is unchanged).
bool write_machine_config(IniFile& ini, const QString& section, const MachineSettingsRecord& record,
                          const QString& version, QString* error = nullptr);

}  // namespace lathmere
