/*
 * Checks how load_machine_settings turns one INI section into a MachineSettingsRecord: defaults
 * for missing keys, bad or out-of-range values replaced by a default or clamped, folders given
 * native separators, event scripts resolved against the data folder, and translation tables read
 * only for the Other format. The load helper parses a body under an [M] header, so each case
 * states only the keys it sets. The file also covers read_machine_names, load_all_machine_settings
 * over a fixture file with two machines in both modes, and the defaults of read_app_settings.
 */
#include "settings/app_settings.h"
#include "settings/atomic_file.h"
#include "settings/ini_file.h"
#include "settings/machine_settings.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

#include <functional>

using namespace lathmere;

namespace {

// The data folder in native form with a trailing separator; event scripts given as bare names are
// expected as kFolder followed by the name.
const QString kFolder = QDir::toNativeSeparators(u"/data/lathmere/"_qs);

// Parses the body as section M and loads it with kFolder as the data folder, without a report,
// into a fresh record.
MachineSettingsRecord load(const QString& sectionBody) {
  IniDocument doc = IniDocument::parse(u"[M]\n"_qs + sectionBody);
  MachineSettingsRecord r;
  load_machine_settings(r, doc, u"M"_qs, kFolder);
  return r;
}

// Expected paths are written with forward slashes and turned native, so the same cases hold on
// Windows and elsewhere.
QString native(const char* p) { return QDir::toNativeSeparators(QString::fromLatin1(p)); }

}  // namespace

// An empty section gives every field its load default: serial port 1 at 4800 baud, parity E, 7
// data bits, 2 stop bits, handshake 0, and the bracketed command strings and renumbering values
// shown.
TEST(MachineSettings, DefaultsOfAnEmptySection) {
  MachineSettingsRecord r = load({});
  EXPECT_EQ(r.punch_format, 1);
  EXPECT_EQ(r.comm_handshake, 0);
  EXPECT_EQ(r.punch_wait, 0);
  EXPECT_EQ(r.comm_port, 1);
  EXPECT_EQ(r.CommDevice, u""_qs);
  EXPECT_EQ(r.comm_baud_rate, 4800);
  EXPECT_EQ(r.comm_parity, u'E');
  EXPECT_EQ(r.comm_data_bits, 7);
  EXPECT_EQ(r.comm_stop_bits, 2);
  EXPECT_EQ(r.EOB_type, 0);
  EXPECT_TRUE(r.WaitForSignalChecked);
  EXPECT_FALSE(r.auto_dnc_flag);
  EXPECT_EQ(r.DefaultExtension, u".*"_qs);
  EXPECT_EQ(r.StartCommentChar, u"("_qs);
  EXPECT_EQ(r.EndCommentChar, u")"_qs);
  EXPECT_TRUE(r.EndChar20);
  EXPECT_TRUE(r.SendChar20);
  EXPECT_FALSE(r.EndChar34);
  EXPECT_EQ(r.GetCommand, u"(G*"_qs);
  EXPECT_EQ(r.SaveCommand, u"(S*"_qs);
  EXPECT_EQ(r.LogCommand, u"(L*"_qs);
  EXPECT_EQ(r.ResetCommand, u"(X*"_qs);
  EXPECT_EQ(r.AutoSaveCommand, u"(A*"_qs);
  EXPECT_EQ(r.LogProgNumber, u"O0099"_qs);
  EXPECT_EQ(r.MAX_LOG, 6);
  EXPECT_EQ(r.in_buffer, 4096);
  EXPECT_EQ(r.out_buffer, 2048);
  EXPECT_EQ(r.RenumberStart, 5);
  EXPECT_EQ(r.RenumberIncrement, 5);
  EXPECT_EQ(r.AutoReceiveSeconds, 2);
  EXPECT_EQ(r.SendButtonScript, u""_qs);
  EXPECT_EQ(r.send_char_or_line, 0);
}

TEST(MachineSettings, LoadRules) {
  // One key in, one field out, compared as text so that int, bool, string and parity cases share a
  // single table.
  struct Case {
    const char* ini;
    std::function<QString(const MachineSettingsRecord&)> field;
    QString expected;
  };
  // num, flag and str take a pointer to a member and return a reader that formats that field; flag
  // gives "true" or "false".
  auto num = [](int MachineSettingsRecord::*f) {
    return [f](const MachineSettingsRecord& r) { return QString::number(r.*f); };
  };
  auto flag = [](bool MachineSettingsRecord::*f) {
    return [f](const MachineSettingsRecord& r) { return QString::fromLatin1(r.*f ? "true" : "false"); };
  };
  auto str = [](QString MachineSettingsRecord::*f) { return [f](const MachineSettingsRecord& r) { return r.*f; }; };
  // Parity is a single character, so it is wrapped into a one-letter string for the comparison.
  auto parity = [](const MachineSettingsRecord& r) { return QString(r.comm_parity); };
  // Handshake 7 or -1, data bits 9, stop bits 0 and EOB 5 fall back to the defaults; parity keeps
  // its first letter, and empty gives N; a non-number baud rate keeps 4800, while a $ hex value is
  // read (0x4B00 is 19200). Buffers are clamped: InBuffer 100 becomes 1024 and OutBuffer 999999
  // becomes 125000; SendQueueMs empty is 2, 0 is 1 and 5000 is 1000. C:\CNC gains a trailing
  // separator but C:\CNC\A.B and CNC do not. Event scripts are joined to the data folder unless
  // absolute, and filter scripts are kept as given.
  const std::vector<Case> cases = {
      {"CommHandshake=7", num(&MachineSettingsRecord::comm_handshake), u"0"_qs},
      {"CommHandshake=4", num(&MachineSettingsRecord::comm_handshake), u"4"_qs},
      {"CommHandshake=-1", num(&MachineSettingsRecord::comm_handshake), u"0"_qs},
      {"CommDataBits=9", num(&MachineSettingsRecord::comm_data_bits), u"7"_qs},
      {"CommDataBits=8", num(&MachineSettingsRecord::comm_data_bits), u"8"_qs},
      {"CommStopBits=0", num(&MachineSettingsRecord::comm_stop_bits), u"2"_qs},
      {"CommStopBits=1", num(&MachineSettingsRecord::comm_stop_bits), u"1"_qs},
      {"EOB=5", num(&MachineSettingsRecord::EOB_type), u"0"_qs},
      {"EOB=2", num(&MachineSettingsRecord::EOB_type), u"2"_qs},
      {"CommParity=", parity, u"N"_qs},
      {"CommParity=NONE", parity, u"N"_qs},
      {"CommParity=ODD", parity, u"O"_qs},
      {"CommBaudRate=fast", num(&MachineSettingsRecord::comm_baud_rate), u"4800"_qs},
      {"CommBaudRate=$4B00", num(&MachineSettingsRecord::comm_baud_rate), u"19200"_qs},
      {"InBuffer=100", num(&MachineSettingsRecord::in_buffer), u"1024"_qs},
      {"OutBuffer=999999", num(&MachineSettingsRecord::out_buffer), u"125000"_qs},
      {"SendQueueMs=", num(&MachineSettingsRecord::send_queue_ms), u"2"_qs},
      {"SendQueueMs=0", num(&MachineSettingsRecord::send_queue_ms), u"1"_qs},
      {"SendQueueMs=5000", num(&MachineSettingsRecord::send_queue_ms), u"1000"_qs},
      {"RenumberStart=0", num(&MachineSettingsRecord::RenumberStart), u"5"_qs},
      {"RenumberStart=100", num(&MachineSettingsRecord::RenumberStart), u"100"_qs},
      {"RenumberIncrement=0", num(&MachineSettingsRecord::RenumberIncrement), u"0"_qs},
      {"RenumberIncrement=101", num(&MachineSettingsRecord::RenumberIncrement), u"5"_qs},
      {"AutoReceiveSeconds=31", num(&MachineSettingsRecord::AutoReceiveSeconds), u"0"_qs},
      {"AutoReceiveSeconds=30", num(&MachineSettingsRecord::AutoReceiveSeconds), u"30"_qs},
      {"DefaultExt=", str(&MachineSettingsRecord::DefaultExtension), u".*"_qs},
      {"DefaultExt=nc", str(&MachineSettingsRecord::DefaultExtension), u".nc"_qs},
      {"DefaultExt=*.nc", str(&MachineSettingsRecord::DefaultExtension), u".nc"_qs},
      {"DefaultExt=.nc", str(&MachineSettingsRecord::DefaultExtension), u".nc"_qs},
      {"DefaultDir=C:\\CNC", str(&MachineSettingsRecord::DefaultReadDirectory), native("C:/CNC/")},
      {"DefaultDir=C:\\CNC\\A.B", str(&MachineSettingsRecord::DefaultReadDirectory), native("C:/CNC/A.B")},
      {"DefaultDir=CNC", str(&MachineSettingsRecord::DefaultReadDirectory), u"CNC"_qs},
      {"DefaultSaveDir=/srv/nc/in", str(&MachineSettingsRecord::DefaultSaveDirectory), native("/srv/nc/in/")},
      {"BackupDirectory=/srv/nc/bak/", str(&MachineSettingsRecord::backup_directory), native("/srv/nc/bak/")},
      {"SendEvent=send.lua", str(&MachineSettingsRecord::SendButtonScript), kFolder + u"send.lua"_qs},
      {"SendEvent=/opt/scripts/send.lua", str(&MachineSettingsRecord::SendButtonScript),
       u"/opt/scripts/send.lua"_qs},
      {"ReceiveEvent=recv.lua", str(&MachineSettingsRecord::ReceiveButtonScript), kFolder + u"recv.lua"_qs},
      {"InputFilter=in.lua", str(&MachineSettingsRecord::ReceiveLineScript), u"in.lua"_qs},
      {"OutputFilter=out.lua", str(&MachineSettingsRecord::SendLineScript), u"out.lua"_qs},
      {"UseSubPrograms=1", flag(&MachineSettingsRecord::UseSubprograms), u"true"_qs},
      {"CommDevice=rfc2217://10.0.0.5:4001", str(&MachineSettingsRecord::CommDevice),
       u"rfc2217://10.0.0.5:4001"_qs},
      {"StripChars=<32>N", str(&MachineSettingsRecord::translated_strip_chars_string), u" N"_qs},
  };
  // Each case loads into a fresh record, so no key from an earlier case carries over.
  for (const Case& c : cases) {
    MachineSettingsRecord r = load(QString::fromLatin1(c.ini));
    EXPECT_EQ(c.field(r), c.expected) << c.ini;
  }
}

// Auto serve alone turns wait-for-signal on even when WaitForSignal=0; with FileType 1 or 2 auto
// serve and the wait are both cleared. Without auto serve, WaitForSignal=0 is kept, and a missing
// key with FileType 1 reads as true.
TEST(MachineSettings, AutoServeAndWaitForSignal) {
  struct Case {
    const char* ini;
    bool autoServe;
    bool waitForSignal;
  } cases[] = {
      {"AutoServe=1\nWaitForSignal=0", true, true},
      {"AutoServe=1\nWaitForSignal=0\nFileType=1", false, false},
      {"AutoServe=1\nFileType=2", false, false},
      {"AutoServe=0\nWaitForSignal=0", false, false},
      {"AutoServe=0\nFileType=1", false, true},
  };
  for (const Case& c : cases) {
    MachineSettingsRecord r = load(QString::fromLatin1(c.ini));
    EXPECT_EQ(r.auto_dnc_flag, c.autoServe) << c.ini;
    EXPECT_EQ(r.WaitForSignalChecked, c.waitForSignal) << c.ini;
  }
}

// Only configuration fields are loaded: punching, nc_filename and global_line_index keep the
// values set before the call, while CommPort is still read.
TEST(MachineSettings, LoadingLeavesRunTimeStateAlone) {
  IniDocument doc = IniDocument::parse(u"[M]\nCommPort=2\n"_qs);
  MachineSettingsRecord r;
  r.punching = true;
  r.nc_filename = u"part.nc"_qs;
  r.global_line_index = 42;
  load_machine_settings(r, doc, u"M"_qs, kFolder);
  EXPECT_TRUE(r.punching);
  EXPECT_EQ(r.nc_filename, u"part.nc"_qs);
  EXPECT_EQ(r.global_line_index, 42);
  EXPECT_EQ(r.comm_port, 2);
}

// PunchType 2 reads CharTransFile from the data folder; the line "37,11" sets the outgoing table
// at 37 to 11 and the incoming one at 11 back to 37, and no message is reported.
TEST(MachineSettings, OtherFormatLoadsTranslationTablesFromTheDataFolder) {
  QTemporaryDir dir;
  const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
  ASSERT_TRUE(write_file_atomically(folder + u"fanuc.tr"_qs, "37,11\n"));
  IniDocument doc = IniDocument::parse(u"[M]\nPunchType=2\nCharTransFile=fanuc.tr\n"_qs);
  MachineSettingsRecord r;
  SettingsLoadReport report;
  load_machine_settings(r, doc, u"M"_qs, folder, &report);
  EXPECT_EQ(r.trans_chars_out[37], 11);
  EXPECT_EQ(r.trans_chars_in[11], 37);
  EXPECT_TRUE(report.messages.isEmpty());

  // With another format the tables keep what they held.
  IniDocument ascii = IniDocument::parse(u"[M]\nPunchType=1\nCharTransFile=other.tr\n"_qs);
  // With PunchType 1 the named file is not read, so the same record keeps the table from the
  // earlier load.
  load_machine_settings(r, ascii, u"M"_qs, folder);
  EXPECT_EQ(r.trans_chars_out[37], 11);
}

// A code that is not a closed number in angle brackets adds exactly one report message and leaves
// the expanded string empty rather than half expanded.
TEST(MachineSettings, BadStripCharsIsReported) {
  IniDocument doc = IniDocument::parse(u"[M]\nStripChars=<3x>\n"_qs);
  MachineSettingsRecord r;
  SettingsLoadReport report;
  load_machine_settings(r, doc, u"M"_qs, kFolder, &report);
  EXPECT_EQ(report.messages.size(), 1);
  EXPECT_TRUE(r.translated_strip_chars_string.isEmpty());
}

// Machine names are every section except the application section and Dirs, matched in any case and
// kept in file order; when none remain, including for an empty document, the list holds just
// "Default".
TEST(MachineNames, SectionsLessApplicationAndDirs) {
  struct Case {
    const char* ini;
    QStringList names;
  } cases[] = {
      {"[Lathmere]\nA=1\n[Dirs]\nB=2\n", {u"Default"_qs}},
      {"[Lathmere]\n[dirs]\n", {u"Default"_qs}},
      {"", {u"Default"_qs}},
      {"[Mill 1]\n[LATHMERE]\n[Lathe]\n[DIRS]\n[Router]\n", {u"Mill 1"_qs, u"Lathe"_qs, u"Router"_qs}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_machine_names(IniDocument::parse(QString::fromLatin1(c.ini))), c.names) << c.ini;
}

TEST(MachineNames, WindowsFixtureLoadsEveryMachine) {
  QByteArray bytes;
  // FIXTURES_DIR points at the shared fixture folder; the file is read as raw bytes and parsed
  // with fromBytes.
  ASSERT_TRUE(read_whole_file(QStringLiteral(FIXTURES_DIR "/windows.ini"), &bytes));
  IniDocument doc = IniDocument::fromBytes(bytes);
  AppSettings app = read_app_settings(doc);
  EXPECT_TRUE(app.MultiServer);
  EXPECT_EQ(app.LastMachine, u"Mill 2"_qs);
  EXPECT_TRUE(app.SaveLastMachine);

  // true loads every machine section in file order; no selected name is needed in that mode.
  auto all = load_all_machine_settings(doc, true, {}, kFolder);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].global_machinename, u"Mill 1"_qs);
  EXPECT_EQ(all[0].comm_port, 3);
  EXPECT_EQ(all[0].comm_baud_rate, 9600);
  EXPECT_EQ(all[0].comm_parity, u'N');
  EXPECT_EQ(all[0].comm_handshake, 4);
  EXPECT_EQ(all[0].punch_wait, 10);
  EXPECT_EQ(all[0].BeforeString, u"%<13><10>"_qs);
  EXPECT_EQ(all[0].DefaultExtension, u".nc"_qs);
  EXPECT_EQ(all[1].comm_data_bits, 7);
  EXPECT_TRUE(all[1].auto_dnc_flag);
  EXPECT_TRUE(all[1].WaitForSignalChecked);
  // The fixture's buffer sizes are clamped to the same bounds as in the load rules, 1024 and
  // 125000.
  EXPECT_EQ(all[1].in_buffer, 1024);
  EXPECT_EQ(all[1].out_buffer, 125000);
  EXPECT_TRUE(all[1].EndChar20);  // "yes" is not a number: the default

  // Single-machine mode loads the selected section into one record; section names are
  // compared without regard to case.
  auto single = load_all_machine_settings(doc, false, u"mill 2"_qs, kFolder);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].global_machinename, u"mill 2"_qs);
  // Asked for as "MILL 2", the section is still found: its name reads "mill 2" and its in_buffer
  // is 1024.
  auto other_case = load_all_machine_settings(doc, false, u"MILL 2"_qs, kFolder);
  EXPECT_EQ(other_case[0].global_machinename, u"mill 2"_qs);
  EXPECT_EQ(other_case[0].in_buffer, 1024);
  // A selected name with no section falls back to the first machine, Mill 1.
  auto unknown = load_all_machine_settings(doc, false, u"Gone"_qs, kFolder);
  EXPECT_EQ(unknown[0].global_machinename, u"Mill 1"_qs);
}

// An application section with no keys gives the defaults checked below, with no language file
// chosen.
TEST(AppSettings, DefaultsOfAnEmptyApplicationSection) {
  const AppSettings a = read_app_settings(IniDocument::parse(u"[Lathmere]\n"_qs));
  EXPECT_FALSE(a.MultiServer);
  EXPECT_EQ(a.MachineFileTab, 1);
  EXPECT_TRUE(a.SaveLastMachine);
  EXPECT_EQ(a.PrintColumns, 1);
  EXPECT_EQ(a.SplitterPercent, 60);  // a left pane of 0 % would hide the machine list
  EXPECT_EQ(a.LanguageFile, QString());
}
