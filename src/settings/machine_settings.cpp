/*
 * Turns a machine's section of DNC.ini into a MachineSettingsRecord. load_machine_settings reads
 * each key with a default and then applies the load rules. Out-of-range numbers are replaced or
 * saturated, folders and the extension are put in normal form, auto serve is tied to the file
 * type, and the strip set and the Other format's translation tables are built.
 * load_all_machine_settings takes its sections from read_machine_names, loads each one and stores
 * the section's name in its record.
 */
#include "settings/machine_settings.h"

#include "text/char_format.h"
#include "settings/data_folder.h"
#include "settings/ini_file.h"

#include <QDir>

#include <algorithm>

namespace lathmere {

namespace {

// Maps both "\\" and "/" to the native separator, whichever platform is running.
QString to_native(QString path) {
  const QChar sep = QDir::separator();
  path.replace(u'\\', sep).replace(u'/', sep);
  return path;
}

// Unlike std::clamp, an out-of-range value is replaced rather than pulled to the nearer limit:
// clamp_or(0, 1, 100, 5) gives 5, not 1.
int clamp_or(int v, int lo, int hi, int otherwise) { return (v < lo || v > hi) ? otherwise : v; }

QString with_data_folder(const QString& name, const QString& data_folder) {
  // An empty name stays empty, and a name that has_folder_part accepts is kept as it is. Only a
  // bare name such as "send.bas" becomes data_folder + "send.bas".
  if (name.isEmpty() || has_folder_part(name)) return name;
  return data_folder + name;
}

}  // namespace

QString baud_rate_problem(int rate) {
  // Any positive rate passes this check; only 0 and negative rates are refused.
  if (rate > 0) return {};
  return QStringLiteral("baud rate %1 is not a rate").arg(rate);
}

QString normalize_directory(const QString& path) {
  if (path.isEmpty()) return path;
  // A path without a folder part is returned as typed, and its separators are not converted.
  if (!has_folder_part(path)) return path;
  QString p = to_native(path);
  const QChar sep = QDir::separator();
  qsizetype lastSep = p.lastIndexOf(sep);
  QString last = p.mid(lastSep + 1);
  // A last part with no dot is taken to be a folder: "C:/cnc/jobs" gets a trailing separator and
  // "C:/cnc/a.nc" does not. A path that already ends in a separator has an empty last part and is
  // left as it is.
  if (!last.isEmpty() && !last.contains(u'.')) p += sep;
  return p;
}

QString normalize_extension(const QString& ext) {
  if (ext.isEmpty()) return u".*"_qs;
  qsizetype dot = ext.indexOf(u'.');
  if (dot < 0) return u"."_qs + ext;
  // Everything before the first dot is dropped, so "*.nc" becomes ".nc", and "a.b.nc" gives
  // ".b.nc".
  return ext.mid(dot);
}

QStringList read_machine_names(const IniDocument& ini) {
  QStringList names;
  for (const QString& s : ini.sectionNames()) {
    if (s.compare(QLatin1StringView(kAppSection), Qt::CaseInsensitive) == 0) continue;
    if (s.compare(QLatin1StringView(kDirsSection), Qt::CaseInsensitive) == 0) continue;
    names.push_back(s);
  }
  // With this fallback the list is never empty.
  if (names.isEmpty()) names.push_back(QString::fromLatin1(kDefaultMachineName));
  return names;
}

void load_machine_settings(MachineSettingsRecord& r, const IniDocument& ini, const QString& section,
                           const QString& data_folder, SettingsLoadReport* report) {
  const QString& s = section;
  auto str = [&](const char* key, const QString& def) { return ini.readString(s, QString::fromLatin1(key), def); };
  auto num = [&](const char* key, int def) { return ini.readInt(s, QString::fromLatin1(key), def); };
  auto flag = [&](const char* key, bool def) { return ini.readBool(s, QString::fromLatin1(key), def); };
  auto note = [&](const QString& text) {
    if (report) report->messages.push_back(text);
  };

  r.punch_format = num("PunchType", 1);
  // A handshake value outside 0..4 falls back to 0 (XON/XOFF).
  r.comm_handshake = clamp_or(num("CommHandshake", 0), 0, 4, 0);
  r.punch_wait = num("PunchWait", 0);
  r.comm_port = num("CommPort", 1);
  r.CommDevice = str("CommDevice", QString());
  r.comm_baud_rate = num("CommBaudRate", 4800);
  QString parity = str("CommParity", u"EVEN"_qs);
  // An empty parity reads as NONE. Only the first character is kept, so "EVEN" is stored as 'E'
  // and "NONE" as 'N'.
  if (parity.isEmpty()) parity = u"NONE"_qs;
  r.comm_parity = parity.at(0);
  r.comm_data_bits = num("CommDataBits", 7);
  // Only 7 or 8 data bits and 1 or 2 stop bits are kept; any other value returns to the default, 7
  // and 2 respectively.
  if (r.comm_data_bits != 7 && r.comm_data_bits != 8) r.comm_data_bits = 7;
  r.comm_stop_bits = num("CommStopBits", 2);
  if (r.comm_stop_bits != 1 && r.comm_stop_bits != 2) r.comm_stop_bits = 2;
  r.EOB_type = clamp_or(num("EOB", 0), 0, 2, 0);
  r.WaitForSignalChecked = flag("WaitForSignal", true);
  r.SelectStart = flag("SelectStart", false);
  r.file_type = num("FileType", 0);
  r.auto_dnc_flag = flag("AutoServe", false);
  // Auto serve forces the wait for a signal. Any file type other than normal (binary or either
  // Mazatrol type) then turns both off, whatever WaitForSignal held.
  if (r.auto_dnc_flag) {
    r.WaitForSignalChecked = true;
    if (r.file_type != kFileNormal) {
      r.auto_dnc_flag = false;
      r.WaitForSignalChecked = false;
    }
  }
  r.BeforeString = str("BeforeString", QString());
  r.AfterString = str("AfterString", QString());
  // The extension and the folders get the same normal forms the save applies, so a hand-edited
  // file loads the same way as a saved one.
  r.DefaultExtension = normalize_extension(str("DefaultExt", QString()));
  r.DefaultReadDirectory = normalize_directory(str("DefaultDir", QString()));
  r.DefaultSaveDirectory = normalize_directory(str("DefaultSaveDir", QString()));
  r.backup_directory = normalize_directory(str("BackupDirectory", QString()));
  r.EndofReceiveString = str("EndofReceiveString", QString());
  r.StripComments = flag("StripComments", false);
  r.StartCommentChar = str("StartCommentChar", u"("_qs);
  r.EndCommentChar = str("EndCommentChar", u")"_qs);
  r.StripBlankLines = flag("StripBlankLines", false);
  r.EndChar34 = flag("EndChar34", false);
  r.EndChar20 = flag("EndChar20", true);
  r.EndSecondPercent = flag("EndSecondPercent", false);
  r.EndOnString = flag("EndOnString", false);
  r.SendChar20 = flag("SendChar20", true);
  r.UseSubprograms = flag("UseSubprograms", false);
  r.UseLOOP = flag("UseLOOP", false);
  r.GetCommand = str("GetCommand", u"(G*"_qs);
  r.SaveCommand = str("SaveCommand", u"(S*"_qs);
  r.LogCommand = str("LogCommand", u"(L*"_qs);
  r.ResetCommand = str("ResetCommand", u"(X*"_qs);
  r.AutoSaveCommand = str("AutoSaveCommand", u"(A*"_qs);
  r.LogProgNumber = str("LogProgNumber", u"O0099"_qs);
  r.StripChars = str("StripChars", QString());
  {
    QString error;
    // A malformed StripChars is reported and leaves the strip set empty rather than partly
    // expanded.
    QString expanded = translate_control_string(r.StripChars, true, &error);
    if (!error.isEmpty()) {
      note(u"StripChars: "_qs + error);
      expanded.clear();
    }
    r.translated_strip_chars_string = expanded;
  }
  r.MAX_LOG = num("MaxLog", 6);
  r.ReceiveLineScript = str("InputFilter", QString());
  r.SendLineScript = str("OutputFilter", QString());
  // This value is not read from the file; every load sets it to 0.
  r.send_char_or_line = 0;
  // The buffers and SendQueueMs saturate at their limits instead of falling back: InBuffer 200000
  // loads as 125000, and 500 loads as 1024.
  r.in_buffer = std::clamp(num("InBuffer", 4096), 1024, 125000);
  r.out_buffer = std::clamp(num("OutBuffer", 2048), 1024, 125000);
  r.send_queue_ms = std::clamp(num("SendQueueMs", 2), 1, 1000);
  r.FilterFiles = flag("FilterFiles", false);
  // Renumber values out of range return to 5, so RenumberIncrement 200 loads as 5.
  r.RenumberStart = clamp_or(num("RenumberStart", 5), 1, 100, 5);
  r.RenumberIncrement = clamp_or(num("RenumberIncrement", 5), 0, 100, 5);
  r.ExistingOnly = flag("ExistingOnly", false);
  r.AddSpaces = flag("AddSpaces", false);
  r.IncludeComments = flag("IncludeComments", false);
  r.always_init_comm = flag("AlwaysInitComm", false);
  // The button scripts get their full path at load time, while the line scripts keep the name as
  // written.
  r.SendButtonScript = with_data_folder(str("SendEvent", QString()), data_folder);
  r.ReceiveButtonScript = with_data_folder(str("ReceiveEvent", QString()), data_folder);
  r.AfterReceiveTimer = flag("AfterReceiveTimer", false);
  // The default is 2, but a value outside 0..30, such as 45, loads as 0.
  r.AutoReceiveSeconds = clamp_or(num("AutoReceiveSeconds", 2), 0, 30, 0);
  r.sub_file_prefix = str("SubFilePrefix", QString());
  r.CharTransFile = str("CharTransFile", QString());
  // The tables are loaded only for the Other format with a file named; otherwise trans_chars_out
  // and trans_chars_in keep whatever the record already held.
  if (r.punch_format == kFormatOther && !r.CharTransFile.isEmpty()) {
    TranslationLoadResult t =
        load_translation_file(with_data_folder(r.CharTransFile, data_folder), r.trans_chars_out, r.trans_chars_in);
    for (const QString& m : t.messages) note(m);
  }
  r.AutoSavePrefix = str("AutoSavePrefix", QString());
}

std::vector<MachineSettingsRecord> load_all_machine_settings(const IniDocument& ini, bool multi_machine,
                                                             const QString& selected,
                                                             const QString& data_folder,
                                                             std::vector<SettingsLoadReport>* reports) {
  const QStringList names = read_machine_names(ini);
  QStringList sections;
  if (multi_machine) {
    sections = names;
  } else {
    // The first name is used when selected is empty or matches no section.
    QString pick = names.front();
    // Section names are compared without regard to case, as the file reads them.
    for (const QString& n : names) {
      if (n.compare(selected, Qt::CaseInsensitive) == 0) {
        pick = n;
        break;
      }
    }
    sections.push_back(pick);
  }
  std::vector<MachineSettingsRecord> out(sections.size());
  // There is one report per loaded record, at the same index, and each starts empty.
  if (reports) reports->assign(sections.size(), SettingsLoadReport{});
  for (qsizetype i = 0; i < sections.size(); ++i) {
    load_machine_settings(out[i], ini, sections[i], data_folder, reports ? &(*reports)[i] : nullptr);
    // The record gets the name as the file spells it, not as selected was typed.
    out[i].global_machinename = sections[i];
  }
  return out;
}

}  // namespace lathmere
