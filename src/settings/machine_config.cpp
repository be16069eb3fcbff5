/*
 * Turns setting text into bounded integers through the expression evaluator and keeps a
 * MachineSettingsRecord within allowed ranges and consistent flag combinations. It also checks a
 * record against the disk and its control strings, reloads character translation tables, and
 * writes the record to an INI section. Relative folder, script and translation-file paths are
 * resolved against the data folder throughout. check_machine_config collects every problem as a
 * pair of INI key and message instead of stopping at the first one.
 */
#include "settings/machine_config.h"

#include "settings/data_folder.h"
#include "settings/ini_file.h"
#include "text/char_format.h"
#include "text/expression_evaluator.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace lathmere {

namespace {

// Accepts only the evaluator's two valid statuses. It then rejects NaN, infinities and magnitudes
// above 2e9, which keeps the later cast to int within int's range; for example, "2500000000" gives
// nullopt.
std::optional<double> evaluated(const QString& text) {
  int status = 0;
  const double v = evaluate_expression(text.trimmed(), status);
  if (status != kEvalValid && status != kEvalValidMultiplicative) return std::nullopt;
  if (!std::isfinite(v) || std::fabs(v) > 2e9) return std::nullopt;
  return v;
}

// Empty and absolute paths pass through unchanged; only relative ones are resolved in the data
// folder.
QString in_data_folder(const QString& path, const QString& data_folder) {
  if (path.isEmpty() || QDir::isAbsolutePath(path)) return path;
  return resolve_in_data_folder(path, data_folder);
}

}  // namespace

std::optional<int> config_number(const QString& text) {
  const std::optional<double> v = evaluated(text);
  if (!v) return std::nullopt;
  // Under the default rounding mode, 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int>(std::nearbyint(*v));  // the default rounding: halves to even
}

std::optional<int> config_number_truncated(const QString& text) {
  const std::optional<double> v = evaluated(text);
  if (!v) return std::nullopt;
  // Drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
  return static_cast<int>(std::trunc(*v));
}

// Values out of range are replaced by fixed defaults rather than clamped, except punch_wait. For
// example, comm_port 0 becomes 1, RenumberStart 200 becomes 5, and punch_wait 150 becomes 100.
void normalize_machine_config(MachineSettingsRecord& r) {
  if (r.comm_port < 1 || r.comm_port > 255) r.comm_port = 1;
  r.CommDevice = r.CommDevice.trimmed();
  r.punch_wait = std::clamp(r.punch_wait, 0, 100);
  if (r.RenumberStart < 1 || r.RenumberStart > 100) r.RenumberStart = 5;
  if (r.RenumberIncrement < 0 || r.RenumberIncrement > 100) r.RenumberIncrement = 5;
  if (r.AutoReceiveSeconds < 0 || r.AutoReceiveSeconds > 30) r.AutoReceiveSeconds = 0;
  for (QString* dir : {&r.DefaultReadDirectory, &r.DefaultSaveDirectory, &r.backup_directory})
    *dir = normalize_directory(dir->trimmed());
  r.DefaultExtension = normalize_extension(r.DefaultExtension.trimmed());
  // Runs before the auto-serve rule below, so a binary record ends with auto serve and
  // wait-for-signal both off.
  if (r.file_type == kFileBinary) {
    r.auto_dnc_flag = false;
    r.WaitForSignalChecked = false;
    r.comm_handshake = kHandshakeNone;
  }
  // Auto serve always implies waiting for the machine's signal.
  if (r.auto_dnc_flag) r.WaitForSignalChecked = true;
  // File filtering needs an extension to filter on.
  if (r.DefaultExtension.isEmpty()) r.FilterFiles = false;
  QString error;
  // If translation reports an error, the partial result is discarded so the translated strip
  // characters are empty, not half-translated.
  r.translated_strip_chars_string = translate_control_string(r.StripChars, true, &error);
  if (!error.isEmpty()) r.translated_strip_chars_string.clear();
}

// Leaves the record unchanged and returns problems in the order they are checked: baud rate,
// folders, translation file, scripts, control strings.
QList<ConfigProblem> check_machine_config(const MachineSettingsRecord& r, const QString& data_folder) {
  QList<ConfigProblem> out;
  const QString rate = baud_rate_problem(r.comm_baud_rate);
  if (!rate.isEmpty()) out.push_back({QStringLiteral("CommBaudRate"), rate});
  const std::pair<const char*, const QString*> folders[] = {{"DefaultDir", &r.DefaultReadDirectory},
                                                            {"DefaultSaveDir", &r.DefaultSaveDirectory},
                                                            {"BackupDirectory", &r.backup_directory}};
  for (const auto& [key, dir] : folders) {
    // An empty folder setting is not a problem and is not checked.
    if (dir->isEmpty()) continue;
    const QString path = in_data_folder(*dir, data_folder);
    // The message shows the resolved path with native separators.
    if (!QFileInfo(path).isDir())
      out.push_back({QString::fromLatin1(key), QStringLiteral("The folder does not exist: ") + QDir::toNativeSeparators(path)});
  }
  // A translation file is only required for the Other punch format; an empty or blank name is a
  // problem in itself.
  if (r.punch_format == kFormatOther) {
    if (r.CharTransFile.trimmed().isEmpty())
      out.push_back({QStringLiteral("CharTransFile"), QStringLiteral("The Other format needs a character translation file")});
    else if (!QFileInfo(in_data_folder(r.CharTransFile, data_folder)).isFile())
      out.push_back({QStringLiteral("CharTransFile"),
                     QStringLiteral("The file does not exist: ") + in_data_folder(r.CharTransFile, data_folder)});
  }
  const std::pair<const char*, const QString*> scripts[] = {{"InputFilter", &r.ReceiveLineScript},
                                                            {"OutputFilter", &r.SendLineScript},
                                                            {"SendEvent", &r.SendButtonScript},
                                                            {"ReceiveEvent", &r.ReceiveButtonScript}};
  for (const auto& [key, file] : scripts) {
    // A script name is trimmed before the empty check and the path lookup, so a name of spaces
    // alone counts as no script.
    if (file->trimmed().isEmpty()) continue;
    const QString path = in_data_folder(file->trimmed(), data_folder);
    if (!QFileInfo(path).isFile())
      out.push_back({QString::fromLatin1(key), QStringLiteral("The script file does not exist: ") + path});
  }
  const std::pair<const char*, const QString*> controls[] = {
      {"StripChars", &r.StripChars}, {"BeforeString", &r.BeforeString}, {"AfterString", &r.AfterString}};
  for (const auto& [key, text] : controls) {
    QString error;
    // Translation is done here only to collect its error; the translated result is thrown away.
    translate_control_string(*text, true, &error);
    if (!error.isEmpty()) out.push_back({QString::fromLatin1(key), error});
  }
  return out;
}

QStringList reload_translation_tables(MachineSettingsRecord& r, const QString& data_folder) {
  // Returns an empty list and leaves the tables untouched unless the format is Other and a file is
  // named.
  if (r.punch_format != kFormatOther || r.CharTransFile.isEmpty()) return {};
  return load_translation_file(in_data_folder(r.CharTransFile, data_folder), r.trans_chars_out, r.trans_chars_in)
      .messages;
}

bool write_machine_config(IniFile& ini, const QString& section, const MachineSettingsRecord& r,
                          const QString& version, QString* error) {
  // Every key goes through one modify callback, and its return value is passed on. CharTransFile
  // is written only for the Other format, so any earlier value in the section is left in place.
  // The Version key goes to the application section, not the machine's section.
  return ini.modify(
      [&](IniDocument& d) {
        auto str = [&](const char* key, const QString& v) { d.writeString(section, QString::fromLatin1(key), v); };
        auto num = [&](const char* key, int v) { d.writeInt(section, QString::fromLatin1(key), v); };
        auto flag = [&](const char* key, bool v) { d.writeBool(section, QString::fromLatin1(key), v); };
        num("CommBaudRate", r.comm_baud_rate);
        num("CommPort", r.comm_port);
        str("CommDevice", r.CommDevice);
        num("PunchType", r.punch_format);
        num("CommHandshake", r.comm_handshake);
        str("CommParity", QString(r.comm_parity));
        num("CommDataBits", r.comm_data_bits);
        num("CommStopBits", r.comm_stop_bits);
        num("EOB", r.EOB_type);
        num("FileType", r.file_type);
        flag("AutoServe", r.auto_dnc_flag);
        flag("WaitForSignal", r.WaitForSignalChecked);
        num("PunchWait", r.punch_wait);
        str("DefaultDir", r.DefaultReadDirectory);
        str("DefaultSaveDir", r.DefaultSaveDirectory);
        str("BackupDirectory", r.backup_directory);
        str("DefaultExt", r.DefaultExtension);
        str("BeforeString", r.BeforeString);
        str("AfterString", r.AfterString);
        str("StartCommentChar", r.StartCommentChar);
        str("EndCommentChar", r.EndCommentChar);
        str("GetCommand", r.GetCommand);
        str("SaveCommand", r.SaveCommand);
        str("LogCommand", r.LogCommand);
        str("ResetCommand", r.ResetCommand);
        str("AutoSaveCommand", r.AutoSaveCommand);
        str("LogProgNumber", r.LogProgNumber);
        str("StripChars", r.StripChars);
        str("EndofReceiveString", r.EndofReceiveString);
        flag("StripComments", r.StripComments);
        flag("StripBlankLines", r.StripBlankLines);
        flag("SendChar20", r.SendChar20);
        flag("EndChar34", r.EndChar34);
        flag("EndChar20", r.EndChar20);
        flag("EndSecondPercent", r.EndSecondPercent);
        flag("EndOnString", r.EndOnString);
        flag("UseSubPrograms", r.UseSubprograms);
        flag("UseLOOP", r.UseLOOP);
        flag("ExistingOnly", r.ExistingOnly);
        flag("AddSpaces", r.AddSpaces);
        flag("IncludeComments", r.IncludeComments);
        flag("AfterReceiveTimer", r.AfterReceiveTimer);
        flag("AlwaysInitComm", r.always_init_comm);
        flag("FilterFiles", r.FilterFiles);
        num("SendByLine", r.send_char_or_line);
        str("InputFilter", r.ReceiveLineScript);
        str("OutputFilter", r.SendLineScript);
        str("SendEvent", r.SendButtonScript);
        str("ReceiveEvent", r.ReceiveButtonScript);
        num("InBuffer", r.in_buffer);
        num("OutBuffer", r.out_buffer);
        num("RenumberStart", r.RenumberStart);
        num("RenumberIncrement", r.RenumberIncrement);
        num("AutoReceiveSeconds", r.AutoReceiveSeconds);
        if (r.punch_format == kFormatOther) str("CharTransFile", r.CharTransFile);
        d.writeString(QString::fromLatin1(kAppSection), QStringLiteral("Version"), version);
      },
      error);
}

}  // namespace lathmere
