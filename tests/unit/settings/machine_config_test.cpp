// The save rules of a machine's configuration, what they refuse, and the section written
// in one replace and read back by the loader; the App Settings keys written and read.
#include "settings/app_settings.h"
#include "settings/ini_file.h"
#include "settings/machine_config.h"
#include "settings/machine_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

using namespace lathmere;

namespace {

// config_number evaluates the text as an arithmetic expression and rounds halves to even: "10/4"
// is 2.5 and becomes 2, "3.5" becomes 4, "-2.5" becomes -2. Surrounding spaces are ignored, and
// text that is not an expression gives nullopt.
TEST(ConfigNumber, TypedNumbersAreExpressionsRoundedHalvesToEven) {
  const std::pair<const char*, std::optional<int>> rounded[] = {
      {"12", 12}, {"10/4", 2}, {"3.5", 4}, {"2*8", 16}, {" 7 ", 7}, {"-2.5", -2}, {"abc", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, want] : rounded) EXPECT_EQ(config_number(QString::fromLatin1(text)), want) << text;
  // config_number_truncated drops the fraction toward zero instead: 7.9 gives 7 and -1.5 gives -1,
  // where rounding would give 8 and -2.
  EXPECT_EQ(config_number_truncated("7.9"), 7);
  EXPECT_EQ(config_number_truncated("-1.5"), -1);
  EXPECT_EQ(config_number_truncated("x"), std::nullopt);
}

// One save rule: typed makes the user's edit on a record, saved checks the field after
// normalize_machine_config, and what names the case in the failure message.
struct RuleCase {
  const char* what;
  std::function<void(MachineSettingsRecord&)> typed;
  std::function<bool(const MachineSettingsRecord&)> saved;
};

TEST(NormalizeMachineConfig, SaveRules) {
  // Ports 0 and 300 fall back to 1 while 255 is kept; a punch delay of 250 becomes 100 and -3
  // becomes 0; a renumber start of 0 and an increment of 101 become 5, but an increment of 0 is
  // kept; 31 auto-receive seconds become 0. Extensions gain a leading dot or lose a leading "*",
  // and an empty one becomes ".*". Folders are trimmed and end with a native separator, and
  // "<32>%" expands to a space and a percent sign.
  const std::vector<RuleCase> cases = {
      {"port 0 becomes 1", [](auto& r) { r.comm_port = 0; }, [](auto& r) { return r.comm_port == 1; }},
      {"port 300 becomes 1", [](auto& r) { r.comm_port = 300; }, [](auto& r) { return r.comm_port == 1; }},
      {"port 255 stays", [](auto& r) { r.comm_port = 255; }, [](auto& r) { return r.comm_port == 255; }},
      {"delay 250 is 100", [](auto& r) { r.punch_wait = 250; }, [](auto& r) { return r.punch_wait == 100; }},
      {"delay -3 is 0", [](auto& r) { r.punch_wait = -3; }, [](auto& r) { return r.punch_wait == 0; }},
      {"renumber start 0 is 5", [](auto& r) { r.RenumberStart = 0; }, [](auto& r) { return r.RenumberStart == 5; }},
      {"increment 0 stays", [](auto& r) { r.RenumberIncrement = 0; }, [](auto& r) { return r.RenumberIncrement == 0; }},
      {"increment 101 is 5", [](auto& r) { r.RenumberIncrement = 101; }, [](auto& r) { return r.RenumberIncrement == 5; }},
      {"seconds 31 are 0", [](auto& r) { r.AutoReceiveSeconds = 31; }, [](auto& r) { return r.AutoReceiveSeconds == 0; }},
      {"extension NC", [](auto& r) { r.DefaultExtension = "NC"; }, [](auto& r) { return r.DefaultExtension == ".NC"; }},
      {"extension *.NC", [](auto& r) { r.DefaultExtension = "*.NC"; }, [](auto& r) { return r.DefaultExtension == ".NC"; }},
      {"no extension", [](auto& r) { r.DefaultExtension = ""; }, [](auto& r) { return r.DefaultExtension == ".*"; }},
      {"folder gets its separator", [](auto& r) { r.DefaultReadDirectory = " /srv/nc "; },
       [](auto& r) { return r.DefaultReadDirectory == QDir::toNativeSeparators("/srv/nc/"); }},
      {"binary: no auto serve, no wait, handshake None",
       [](auto& r) {
         // A binary file type overrides the serving choices: auto serve and the wait are cleared,
         // and the handshake becomes None although XON/XOFF was chosen.
         r.file_type = kFileBinary;
         r.auto_dnc_flag = true;
         r.WaitForSignalChecked = true;
         r.comm_handshake = kHandshakeXonXoff;
       },
       [](auto& r) { return !r.auto_dnc_flag && !r.WaitForSignalChecked && r.comm_handshake == kHandshakeNone; }},
      {"auto serve waits for the signal",
       [](auto& r) {
         // With auto serve on, saving turns the unchecked wait-for-signal box back on.
         r.auto_dnc_flag = true;
         r.WaitForSignalChecked = false;
       },
       [](auto& r) { return r.WaitForSignalChecked; }},
      {"strip set expanded", [](auto& r) { r.StripChars = "<32>%"; },
       [](auto& r) { return r.translated_strip_chars_string == " %"; }},
  };
  for (const RuleCase& c : cases) {
    // A fresh record for each case, so one rule's edit cannot leak into the next check.
    MachineSettingsRecord r;
    // Port 1 and renumber start 5 are set before the edit, so these two fields start in range and
    // only the case's edit decides what saved sees.
    r.comm_port = 1;
    r.RenumberStart = 5;
    c.typed(r);
    // Normalizing works in place on the record, and saved reads that same object.
    normalize_machine_config(r);
    EXPECT_TRUE(c.saved(r)) << c.what;
  }
}

// check_machine_config returns one ConfigProblem for each value that cannot work, keyed by its INI
// key (DefaultDir, InputFilter, ReceiveEvent) rather than the field name, and always with a
// message; a workable record gives an empty list.
TEST(CheckMachineConfig, ValuesThatCannotWorkNamedByTheirKeys) {
  QTemporaryDir dir;
  const QString data = dir.path() + "/";
  // The programs folder and send.lua are created in the data folder so the baseline's relative
  // folder and script resolve there.
  QDir().mkpath(data + "programs");
  ASSERT_TRUE(QFile(data + "send.lua").open(QIODevice::WriteOnly));
  MachineSettingsRecord ok;
  ok.comm_baud_rate = 9600;
  ok.punch_format = 1;
  ok.DefaultReadDirectory = "programs/";  // relative: in the data folder
  ok.SendLineScript = "send.lua";
  // The baseline must pass, or every bad case below would also report its problems and the size
  // check of one would fail.
  EXPECT_TRUE(check_machine_config(ok, data).isEmpty());

  // Each change breaks one value: a baud rate of 0 or below, a read, save or backup folder that
  // does not exist (relative ones looked up in the data folder, absolute ones as given),
  // punch_format 2 with no translation file or a missing one, line and button scripts that do not
  // exist, and strip or before strings whose angle-bracket code is unclosed or not a number.
  const std::pair<const char*, std::function<void(MachineSettingsRecord&)>> bad[] = {
      {"CommBaudRate", [](auto& r) { r.comm_baud_rate = 0; }},
      {"CommBaudRate", [](auto& r) { r.comm_baud_rate = -9600; }},
      {"DefaultDir", [](auto& r) { r.DefaultReadDirectory = "missing/"; }},
      {"DefaultSaveDir", [](auto& r) { r.DefaultSaveDirectory = "/no/such/folder/"; }},
      {"BackupDirectory", [](auto& r) { r.backup_directory = "gone/"; }},
      {"CharTransFile", [](auto& r) { r.punch_format = 2; }},
      {"CharTransFile", [](auto& r) { r.punch_format = 2; r.CharTransFile = "none.txt"; }},
      {"InputFilter", [](auto& r) { r.ReceiveLineScript = "absent.lua"; }},
      {"ReceiveEvent", [](auto& r) { r.ReceiveButtonScript = "/absent.lua"; }},
      {"StripChars", [](auto& r) { r.StripChars = "<13"; }},
      {"BeforeString", [](auto& r) { r.BeforeString = "<x>"; }},
  };
  for (const auto& [key, change] : bad) {
    // Each case starts from a copy of the valid record, so exactly one value differs.
    MachineSettingsRecord r = ok;
    change(r);
    const QList<ConfigProblem> problems = check_machine_config(r, data);
    // ASSERT rather than EXPECT, so front() is never read from an empty list.
    ASSERT_EQ(problems.size(), 1) << key;
    EXPECT_EQ(problems.front().key, QString::fromLatin1(key));
    EXPECT_FALSE(problems.front().text.isEmpty());
  }
}

// Loads [Mill], changes many fields, normalizes, writes the section with write_machine_config,
// then loads it again and compares each field. The same file must keep keys the write does not
// cover, the comment above [Mill], the [Lathe] section and [Lathmere]'s own keys, and gain the
// version.
TEST(WriteMachineConfig, TheLoaderReadsBackWhatWasWrittenAndOtherLinesStay) {
  QTemporaryDir dir;
  const QString data = dir.path() + "/";
  const QString path = data + "DNC.ini";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The seed holds a comment above [Mill], keys SendQueueMs and MaxLog that the write does not
    // cover, and a second machine, so each kind of line that must survive is present.
    f.write("[Lathmere]\nMultiServer=1\n; the mill\n[Mill]\nCommPort=2\nSendQueueMs=50\nMaxLog=9\n[Lathe]\nCommPort=3\n");
  }
  MachineSettingsRecord r;
  // Loading first fills the record from the file, so fields not set below carry their file values
  // into the write.
  load_machine_settings(r, IniFile(path).read(), "Mill", data);
  // Each value differs from the load default of an empty section (4800 baud, parity E, 7 data
  // bits, 2 stop bits, EndChar20 on), so a key lost on writing would read back as the default and
  // fail.
  r.comm_baud_rate = 19200;
  r.CommDevice = "rfc2217://10.0.4.20:4001";
  r.comm_parity = 'O';
  r.comm_data_bits = 8;
  r.comm_stop_bits = 1;
  r.comm_handshake = kHandshakeRtsCts;
  r.punch_format = 3;
  r.EOB_type = 1;
  r.punch_wait = 4;
  r.DefaultExtension = ".NC";
  r.BeforeString = "%<13>";
  r.StripComments = true;
  r.EndChar34 = true;
  r.EndChar20 = false;
  r.UseSubprograms = true;
  r.UseLOOP = true;
  r.GetCommand = "(GET*";
  r.RenumberStart = 10;
  // An increment of 0 survives the save rules, so it must round-trip as 0 and not return as the
  // default 5.
  r.RenumberIncrement = 0;
  r.AutoReceiveSeconds = 7;
  r.AfterReceiveTimer = true;
  r.always_init_comm = true;
  normalize_machine_config(r);
  IniFile ini(path);
  QString error;
  // The version string is stored as Version in [Lathmere], checked below; on failure error holds
  // the reason and is printed.
  ASSERT_TRUE(write_machine_config(ini, "Mill", r, "1.2.3", &error)) << error.toStdString();

  MachineSettingsRecord back;
  // One read serves both the reload and the checks on the lines the write had to keep.
  const IniDocument doc = ini.read();
  load_machine_settings(back, doc, "Mill", data);
  EXPECT_EQ(back.comm_baud_rate, 19200);
  EXPECT_EQ(back.CommDevice, "rfc2217://10.0.4.20:4001");
  EXPECT_EQ(back.comm_parity, QChar('O'));
  EXPECT_EQ(back.comm_data_bits, 8);
  EXPECT_EQ(back.comm_stop_bits, 1);
  EXPECT_EQ(back.comm_handshake, kHandshakeRtsCts);
  EXPECT_EQ(back.punch_format, 3);
  EXPECT_EQ(back.EOB_type, 1);
  EXPECT_EQ(back.punch_wait, 4);
  EXPECT_EQ(back.DefaultExtension, ".NC");
  EXPECT_EQ(back.BeforeString, "%<13>");
  EXPECT_TRUE(back.StripComments);
  EXPECT_TRUE(back.EndChar34);
  EXPECT_FALSE(back.EndChar20);
  EXPECT_TRUE(back.UseSubprograms);
  EXPECT_TRUE(back.UseLOOP);
  EXPECT_EQ(back.GetCommand, "(GET*");
  EXPECT_EQ(back.RenumberStart, 10);
  EXPECT_EQ(back.RenumberIncrement, 0);
  EXPECT_EQ(back.AutoReceiveSeconds, 7);
  EXPECT_TRUE(back.AfterReceiveTimer);
  EXPECT_TRUE(back.always_init_comm);
  // Keys the dialog does not edit, the comment, the other machine and [Lathmere] stay.
  EXPECT_EQ(doc.readInt("Mill", "SendQueueMs", 0), 50);
  EXPECT_EQ(doc.readInt("Mill", "MaxLog", 0), 9);
  // The comment still sits directly above the [Mill] header.
  EXPECT_TRUE(doc.toText().contains("; the mill\n[Mill]"));
  // [Lathe] keeps only its own key; nothing from the Mill write reached it.
  EXPECT_EQ(doc.keys("Lathe"), QStringList{"CommPort"});
  EXPECT_EQ(doc.readString("Lathmere", "Version", ""), "1.2.3");
  EXPECT_EQ(doc.readInt("Lathmere", "MultiServer", 0), 1);
  // The translation file is written only for the Other format.
  EXPECT_FALSE(doc.hasKey("Mill", "CharTransFile"));
}

// Reading a file that holds nothing gives the defaults; writing stores each colour as one of eight
// names and the font choices as point sizes; reading back returns the same choices.
TEST(AppSettingsChoices, WrittenAndReadBackWithEightColoursAndDefaults) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/DNC.ini";
  IniFile ini(path);
  // Nothing in the file: every colour black, both fonts small, printed setup sheets.
  const AppSettingsChoices none = read_app_settings_choices(ini.read());
  for (int c : none.Color) EXPECT_EQ(c, 0);
  EXPECT_FALSE(none.large_editor_font);
  EXPECT_FALSE(none.large_file_font);
  EXPECT_TRUE(none.SetupPrint);
  EXPECT_TRUE(none.SaveLastMachine);
  // The remote port defaults to 8082.
  EXPECT_EQ(none.IPPort, 8082);

  AppSettingsChoices c;
  c.LanguageFile = "Deutsch.lang";
  c.large_editor_font = true;
  c.FileBold = true;
  c.SetupPrint = false;
  // Five addresses including empty ones, which must come back in the same places.
  c.Address = {"X", "G1", "", "", "T"};
  // Colour indexes; Color[0] is 1, written below as clRed under Color1.
  c.Color = {1, 2, 0, 0, 7, 4};
  c.BackColor = {0, 0, 0, 0, 3, 6};
  c.Bold = {true, false, false, false, false, true};
  c.UseColorHighlight = true;
  c.MultiServer = true;
  c.SaveSplitterPosition = true;
  c.MultiSelectFiles = true;
  c.SaveLastMachine = false;
  c.Remote = true;
  c.IPAddress = "192.168.1.20";
  c.IPPort = 8090;
  QString error;
  ASSERT_TRUE(write_app_settings_choices(ini, c, &error));
  const IniDocument doc = ini.read();
  EXPECT_EQ(doc.readString("Lathmere", "Color1", ""), "clRed");
  EXPECT_EQ(doc.readString("Lathmere", "CommentBackColor", ""), "clAqua");
  // large_editor_font on gives EditFontSize 12; large_file_font left off gives FileFontSize 9.
  EXPECT_EQ(doc.readString("Lathmere", "EditFontSize", ""), "12");
  EXPECT_EQ(doc.readString("Lathmere", "FileFontSize", ""), "9");
  const AppSettingsChoices back = read_app_settings_choices(doc);
  EXPECT_EQ(back.LanguageFile, c.LanguageFile);
  EXPECT_EQ(back.Address, c.Address);
  EXPECT_EQ(back.Color, c.Color);
  EXPECT_EQ(back.BackColor, c.BackColor);
  EXPECT_EQ(back.Bold, c.Bold);
  EXPECT_TRUE(back.large_editor_font);
  EXPECT_FALSE(back.SetupPrint);
  EXPECT_FALSE(back.SaveLastMachine);
  EXPECT_TRUE(back.MultiSelectFiles);
  EXPECT_EQ(back.IPAddress, "192.168.1.20");
  EXPECT_EQ(back.IPPort, 8090);
  // A colour that is none of the eight counts as black; the number form of one of them is it.
  ASSERT_TRUE(ini.writeString("Lathmere", "Color2", "clNavy"));
  // Color3, read into Color[2], is given in number form; it reads as 1, the index written as clRed
  // above.
  ASSERT_TRUE(ini.writeString("Lathmere", "Color3", "$0000FF"));
  // Each writeString goes to the file, so the document is read again before each check.
  EXPECT_EQ(read_app_settings_choices(ini.read()).Color[1], 0);
  EXPECT_EQ(read_app_settings_choices(ini.read()).Color[2], 1);
}

}  // namespace
