// The settings dialogs on the offscreen platform over simulated machines: the
// Configuration dialog's fields to DNC.ini and the machine's record and back, Save
// setting the running channel's port up again, refused values beside their fields with
// the file untouched, the "Cancel Send?" question; App Settings recolouring an open
// editor and refusing a web server address it cannot use; the Machines dialog's add,
// copy, rename, delete and reorder with the channels rebuilt, refused while a machine
// transfers or holds a program not saved; and a language file switching every window's texts and back.
#include "channel_call.h"
#include "desk.h"
#include "gui/app_settings_dialog.h"
#include "gui/configuration_dialog.h"
#include "gui/machines_dialog.h"
#include "settings/data_folder.h"
#include "settings/ini_file.h"
#include "settings/language.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBlock>
#include <QTreeWidget>
#include <QTest>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

using gui::AppSettingsDialog;
using gui::ConfigurationDialog;
using gui::MachinesDialog;
using gui::MachineFrame;

// Puts a value into the control of a DNC.ini key as the operator would: a text, a
// combo box's text or entry, "1"/"0" for a box, a choice's value.
void set_field(ConfigurationDialog* d, const QString& key, const QString& value) {
  // ASSERT is allowed here because the helper returns void. A missing control ends only this
  // helper, and the caller's later checks then fail.
  QWidget* w = d->field(key);
  ASSERT_NE(w, nullptr) << key.toStdString();
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(value);
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    // A fixed-list box takes the value as an entry index. setCurrentIndex alone does not emit
    // activated, which Qt sends only for a user's choice, so the signal is emitted by hand to
    // reach the dialog's handlers.
    c->isEditable() ? c->setCurrentText(value) : c->setCurrentIndex(value.toInt());
    if (!c->isEditable()) emit c->activated(value.toInt());
  } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
    b->setChecked(value == "1");
  } else if (QButtonGroup* g = d->choice(key)) {
    // A single letter is a choice whose button id is that letter's character code, as for
    // CommParity "E". Any other value is taken as a numeric id.
    const int id = value.size() == 1 && value.at(0).isLetter() ? value.at(0).unicode() : value.toInt();
    ASSERT_NE(g->button(id), nullptr) << key.toStdString();
    g->button(id)->setChecked(true);
  }
}

// What the control of a key shows, in the form DNC.ini holds it.
QString field_value(ConfigurationDialog* d, const QString& key) {
  QWidget* w = d->field(key);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->isEditable() ? c->currentText() : QString::number(c->currentIndex());
  if (auto* b = qobject_cast<QCheckBox*>(w)) return b->isChecked() ? "1" : "0";
  if (QButtonGroup* g = d->choice(key)) {
    const int id = g->checkedId();
    // CommParity ids are character codes, so they are turned back into the letter; other groups
    // give the id as a number.
    return key == "CommParity" ? QString(QChar(id)) : QString::number(id);
  }
  // "?" marks a key with no control, and it never equals a value written to the file.
  return "?";
}

QString ini_value(const QString& data, const QString& section, const QString& key) {
  // The "<absent>" default lets a missing key be told apart from an empty one, as in the
  // CommDevice check after a port number.
  return IniFile(dnc_ini_path(data)).readString(section, key, "<absent>");
}

ConfigurationDialog* open_configuration(gui::MainWindow& w) {
  w.open_configuration();
  ConfigurationDialog* d = w.configuration_dialog();
  EXPECT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  return d;
}

struct FieldCase {
  const char* key;
  QString typed;
  QString written;  // in DNC.ini, and shown again when the dialog reads the file
  // Reads the same field from a machine record, so one case can check both the workspace's record
  // and the running channel's.
  std::function<QString(const MachineSettingsRecord&)> record;
};

TEST(ConfigurationDialog, EachFieldWritesItsKeyAndRecordFieldAndShowsWhatTheFileHolds) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  QDir().mkpath(desk.d + "progs");
  const QString progs = desk.d + "progs/";
  // n and b render a record's numbers and flags as DNC.ini writes them, so each record lambda
  // returns something comparable with written.
  auto n = [](int v) { return QString::number(v); };
  auto b = [](bool v) { return QString(v ? "1" : "0"); };
  // Where written differs from typed, the dialog changes the value before writing it. For
  // PunchWait, "2*4" becomes 8, 250 becomes 100 and -3 becomes 0. A folder gains its trailing "/".
  // "NC" and "*.NC" become ".NC", and an empty extension becomes ".*". 7.9 seconds become 7 and 45
  // become 0. A RenumberStart of 0 becomes 5.
  const std::vector<FieldCase> cases = {
      {"CommBaudRate", "9600", "9600", [&](auto& r) { return n(r.comm_baud_rate); }},
      {"CommBaudRate", "250000", "250000", [&](auto& r) { return n(r.comm_baud_rate); }},
      {"CommDataBits", "7", "7", [&](auto& r) { return n(r.comm_data_bits); }},
      {"CommStopBits", "2", "2", [&](auto& r) { return n(r.comm_stop_bits); }},
      {"CommHandshake", "4", "4", [&](auto& r) { return n(r.comm_handshake); }},
      {"PunchType", "3", "3", [&](auto& r) { return n(r.punch_format); }},
      {"EOB", "2", "2", [&](auto& r) { return n(r.EOB_type); }},
      {"CommParity", "E", "E", [&](auto& r) { return QString(r.comm_parity); }},
      {"PunchWait", "2*4", "8", [&](auto& r) { return n(r.punch_wait); }},
      {"PunchWait", "250", "100", [&](auto& r) { return n(r.punch_wait); }},
      {"PunchWait", "-3", "0", [&](auto& r) { return n(r.punch_wait); }},
      {"DefaultDir", progs, progs, [&](auto& r) { return r.DefaultReadDirectory; }},
      {"DefaultDir", desk.d + "progs", progs, [&](auto& r) { return r.DefaultReadDirectory; }},
      {"DefaultSaveDir", progs, progs, [&](auto& r) { return r.DefaultSaveDirectory; }},
      {"BackupDirectory", progs, progs, [&](auto& r) { return r.backup_directory; }},
      {"DefaultExt", "NC", ".NC", [&](auto& r) { return r.DefaultExtension; }},
      {"DefaultExt", "*.NC", ".NC", [&](auto& r) { return r.DefaultExtension; }},
      {"DefaultExt", "", ".*", [&](auto& r) { return r.DefaultExtension; }},
      {"FilterFiles", "1", "1", [&](auto& r) { return b(r.FilterFiles); }},
      {"StripComments", "1", "1", [&](auto& r) { return b(r.StripComments); }},
      {"StartCommentChar", "[", "[", [&](auto& r) { return r.StartCommentChar; }},
      {"BeforeString", "%<13><10>", "%<13><10>", [&](auto& r) { return r.BeforeString; }},
      {"AfterString", "M30", "M30", [&](auto& r) { return r.AfterString; }},
      {"StripChars", "<32>", "<32>", [&](auto& r) { return r.translated_strip_chars_string == " " ? r.StripChars : "?"; }},
      {"StripBlankLines", "1", "1", [&](auto& r) { return b(r.StripBlankLines); }},
      {"EndChar34", "1", "1", [&](auto& r) { return b(r.EndChar34); }},
      {"EndOnString", "1", "1", [&](auto& r) { return b(r.EndOnString); }},
      {"EndofReceiveString", "M02", "M02", [&](auto& r) { return r.EndofReceiveString; }},
      {"AfterReceiveTimer", "1", "1", [&](auto& r) { return b(r.AfterReceiveTimer); }},
      {"AutoReceiveSeconds", "7.9", "7", [&](auto& r) { return n(r.AutoReceiveSeconds); }},
      {"AutoReceiveSeconds", "45", "0", [&](auto& r) { return n(r.AutoReceiveSeconds); }},
      {"SendChar20", "1", "1", [&](auto& r) { return b(r.SendChar20); }},
      {"GetCommand", "(GET*", "(GET*", [&](auto& r) { return r.GetCommand; }},
      {"LogProgNumber", "O0777", "O0777", [&](auto& r) { return r.LogProgNumber; }},
      {"RenumberStart", "0", "5", [&](auto& r) { return n(r.RenumberStart); }},
      {"RenumberStart", "10", "10", [&](auto& r) { return n(r.RenumberStart); }},
      {"RenumberIncrement", "0", "0", [&](auto& r) { return n(r.RenumberIncrement); }},
      {"ExistingOnly", "1", "1", [&](auto& r) { return b(r.ExistingOnly); }},
      {"UseSubPrograms", "1", "1", [&](auto& r) { return b(r.UseSubprograms); }},
      {"UseLOOP", "1", "1", [&](auto& r) { return b(r.UseLOOP); }},
      {"AlwaysInitComm", "1", "1", [&](auto& r) { return b(r.always_init_comm); }},
      // The port box takes device servers and stable device names as they stand.
      {"CommDevice", "tcp://127.0.0.1:1", "tcp://127.0.0.1:1", [&](auto& r) { return r.CommDevice; }},
      {"CommDevice", "rfc2217://127.0.0.1:1", "rfc2217://127.0.0.1:1", [&](auto& r) { return r.CommDevice; }},
      {"CommDevice", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", [&](auto& r) { return r.CommDevice; }},
      {"CommDevice", "sim://mill", "sim://mill", [&](auto& r) { return r.CommDevice; }},
  };
  gui::MainWindow& w = desk.open();
  // Each case opens the dialog afresh, saves, and checks four places: DNC.ini, the workspace's
  // record, the channel's own record and the reopened dialog.
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " typed " + c.typed.toStdString());
    ConfigurationDialog* d = open_configuration(w);
    set_field(d, c.key, c.typed);
    // On failure, the text the dialog shows beside the field is printed.
    ASSERT_TRUE(d->save_machine_settings()) << d->problem(c.key).toStdString();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(ini_value(desk.d, "Mill", c.key), c.written);
    EXPECT_EQ(c.record(desk.ws->machine_settings(0)), c.written);
    // The running machine has it too.
    EXPECT_EQ(call(desk.ws->channel(0), [&](ChannelEngine& e) { return c.record(e.rec()); }), c.written);
    // And back: the dialog shows what the file holds, also after a new start.
    open_configuration(w);
    EXPECT_EQ(field_value(d, c.key), c.written);
    d->reject();
  }
  // A port number is the classic CommPort (the device name empty).
  {
    ConfigurationDialog* d = open_configuration(w);
    // A bare number in the port box is saved as CommPort with CommDevice emptied, and is shown
    // again as the number.
    set_field(d, "CommDevice", "3");
    ASSERT_TRUE(d->save_machine_settings());
    EXPECT_EQ(ini_value(desk.d, "Mill", "CommPort"), "3");
    EXPECT_EQ(ini_value(desk.d, "Mill", "CommDevice"), "");
    open_configuration(w);
    EXPECT_EQ(d->port_box()->currentText(), "3");
    d->reject();
  }
  // A new start reads the same values into the dialog.
  desk.window.reset();
  desk.ws.reset();
  gui::MainWindow& again = desk.open();
  ConfigurationDialog* d = open_configuration(again);
  for (const char* key : {"CommParity", "PunchWait", "DefaultDir", "DefaultExt", "EndChar34", "AutoReceiveSeconds",
                          "RenumberIncrement", "UseLOOP", "StripChars"})
    EXPECT_EQ(field_value(d, key), ini_value(desk.d, "Mill", key)) << key;
  EXPECT_EQ(d->port_box()->currentText(), "3");
  d->reject();
}

TEST(ConfigurationDialog, BinaryFileTypeSavesHandshakeNoneAndNoAutoServe) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n",
            sim_machine("Mill", "mill", "AutoServe=1\nCommHandshake=0\n") + sim_machine("Lathe", "lathe"));
  gui::MainWindow& w = desk.open();
  // The File menu's text entries, which a binary machine has no use for.
  const char* text_entries[] = {"SaveAsAction", "RenumberAction", "CheckFileAction", "VantorMenu"};
  for (const char* name : text_entries) {
    ASSERT_NE(w.findChild<QAction*>(name), nullptr) << name;
    EXPECT_TRUE(w.findChild<QAction*>(name)->isEnabled()) << name;
  }
  ConfigurationDialog* d = open_configuration(w);
  EXPECT_EQ(field_value(d, "AutoServe"), "1");
  // FileType entry 1 is the binary type here. The handshake box is expected disabled and set to 1
  // at once, and saving also writes AutoServe and WaitForSignal as 0.
  set_field(d, "FileType", "1");
  EXPECT_FALSE(d->field("CommHandshake")->isEnabled());
  EXPECT_EQ(field_value(d, "CommHandshake"), "1");
  ASSERT_TRUE(d->save_machine_settings());
  EXPECT_EQ(ini_value(desk.d, "Mill", "FileType"), "1");
  EXPECT_EQ(ini_value(desk.d, "Mill", "CommHandshake"), "1");
  EXPECT_EQ(ini_value(desk.d, "Mill", "AutoServe"), "0");
  EXPECT_EQ(ini_value(desk.d, "Mill", "WaitForSignal"), "0");
  // The channel takes the new file type on its own thread, so the test polls its snapshot.
  EXPECT_TRUE(wait_until([&] { return desk.ws->channel(0).snapshot().file_type == 1; }));
  EXPECT_FALSE(desk.ws->channel(0).snapshot().auto_serve);
  for (const char* name : text_entries) EXPECT_FALSE(w.findChild<QAction*>(name)->isEnabled()) << name;
  // They follow the machine chosen.
  w.select_machine(1);
  for (const char* name : text_entries) EXPECT_TRUE(w.findChild<QAction*>(name)->isEnabled()) << name;
  w.select_machine(0);
  for (const char* name : text_entries) EXPECT_FALSE(w.findChild<QAction*>(name)->isEnabled()) << name;
}

TEST(ConfigurationDialog, AutoServeTickedAndSavedStartsWaitingForTheMachinesCommand) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  gui::MainWindow& w = desk.open();
  MachineFrame* f = w.frame(0);
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(0).snapshot().port_open; }));
  ConfigurationDialog* d = open_configuration(w);
  // click acts on the box as an operator would, ticking AutoServe on this machine, which starts
  // with it off.
  qobject_cast<QCheckBox*>(d->field("AutoServe"))->click();
  // save_clicked is the button's path, which may ask a question. None is expected while the
  // machine is idle, and AutoServe also writes WaitForSignal=1.
  d->save_clicked();
  EXPECT_EQ(Desk::message_box(), nullptr);
  EXPECT_EQ(ini_value(desk.d, "Mill", "AutoServe"), "1");
  EXPECT_EQ(ini_value(desk.d, "Mill", "WaitForSignal"), "1");
  ASSERT_TRUE(wait_until([&] { return f->status_label()->text() == "Waiting for Server Command"; }))
      << f->status_label()->text().toStdString();
  // Saved again while it waits: no question, and it waits again with the new settings.
  open_configuration(w);
  set_field(d, "PunchWait", "3");
  d->save_clicked();
  EXPECT_EQ(Desk::message_box(), nullptr);
  EXPECT_EQ(ini_value(desk.d, "Mill", "PunchWait"), "3");
  EXPECT_TRUE(wait_until([&] {
    return call(desk.ws->channel(0), [](ChannelEngine& e) { return e.rec().punch_wait == 3 && e.rec().receiving_flag; });
  }));
  EXPECT_TRUE(desk.ws->busy_machine().isEmpty());
}

TEST(ConfigurationDialog, SaveWithAnotherPortOpensThatPortAndTheMachineSendsThere) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  // Two simulated devices each have their own output file. After the switch only second.nc may
  // receive bytes.
  desk.drip("mill", "first.nc");
  desk.drip("mill2", "second.nc");
  ASSERT_TRUE(write_file(desk.d + "prog.nc", "%\r\nG01 X1\r\nM30\r\n%\r\n"));
  gui::MainWindow& w = desk.open();
  MachineFrame* f = w.frame(0);
  ASSERT_TRUE(wait_until([&] { return f->port_label()->text().startsWith("115200 Baud"); }));
  ConfigurationDialog* d = open_configuration(w);
  // The port box shows CommDevice as it stands in the file.
  EXPECT_EQ(d->port_box()->currentText(), "sim://mill");
  set_field(d, "CommDevice", "sim://mill2");
  set_field(d, "CommBaudRate", "9600");
  ASSERT_TRUE(d->save_machine_settings());
  EXPECT_EQ(ini_value(desk.d, "Mill", "CommDevice"), "sim://mill2");
  // The port is set up again: the new device at the new rate.
  ASSERT_TRUE(wait_until([&] { return f->port_label()->text().startsWith("9600 Baud"); }))
      << f->port_label()->text().toStdString();
  EXPECT_TRUE(desk.ws->channel(0).snapshot().port_open);
  desk.ws->channel(0).load_file(desk.d + "prog.nc");
  // The 4 lines are "%", "G01 X1", "M30" and "%".
  ASSERT_TRUE(wait_until([&] { return f->editor()->blockCount() == 4; }));
  f->send();
  // 30 s allows for the slower rate. first.nc staying empty shows nothing went to the old device.
  EXPECT_TRUE(wait_until([&] { return read_file(desk.d + "sim/second.nc") == "%\r\nG01 X1\r\nM30\r\n%\r\n"; }, 30000))
      << read_file(desk.d + "sim/second.nc").toStdString();
  EXPECT_TRUE(read_file(desk.d + "sim/first.nc").isEmpty());
}

struct Refusal {
  const char* key;
  QString typed;
  const char* says;         // part of the text beside the field
  const char* at = nullptr;  // the field it is shown beside, when not the one typed in
};

TEST(ConfigurationDialog, ValueThatCannotWorkIsShownBesideItsFieldAndNothingIsWritten) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill") + sim_machine("Lathe", "lathe"));
  // An empty says string only requires some problem text, since every text contains the empty
  // string. The PunchType case is refused at CharTransFile, a different field from the one typed
  // in.
  const std::vector<Refusal> cases = {
      {"CommBaudRate", "0", "not a rate"},
      {"CommBaudRate", "fast", "not a number"},
      {"DefaultDir", desk.d + "no-such-folder", "does not exist"},
      {"BackupDirectory", "missing/", "does not exist"},
      {"CommDevice", "sim://lathe", "is the port of Lathe"},
      {"CommDevice", "tcp://host-without-port", ""},
      {"PunchWait", "ten", "not a number"},
      {"OutputFilter", desk.d + "nothing.lua", "does not exist"},
      {"StripChars", "<13", ""},
      {"PunchType", "2", "translation file", "CharTransFile"},
  };
  gui::MainWindow& w = desk.open();
  // These are the file's bytes before any attempt; every refusal must leave them unchanged.
  const QByteArray before = read_file(desk.d + "DNC.ini");
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.typed.toStdString());
    ConfigurationDialog* d = open_configuration(w);
    set_field(d, c.key, c.typed);
    // A refused save returns false and the dialog stays open, with the page holding the problem in
    // front.
    EXPECT_FALSE(d->save_machine_settings());
    EXPECT_TRUE(d->isVisible());
    const QString at = c.at ? c.at : c.key;
    EXPECT_FALSE(d->problem(at).isEmpty());
    EXPECT_TRUE(d->problem(at).contains(c.says)) << d->problem(at).toStdString();
    // The refused field's page is in front.
    EXPECT_TRUE(d->pages()->currentWidget()->isAncestorOf(d->field(at)));
    EXPECT_EQ(read_file(desk.d + "DNC.ini"), before);
    d->reject();
  }
  EXPECT_EQ(desk.ws->machine_settings(0).CommDevice, "sim://mill");
}

TEST(ConfigurationDialog, SavingWhileSendingAsksCancelSendAndNoKeepsEverything) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  desk.drip("mill", "slow.nc", 200);
  QByteArray prog;
  // 400 lines, so the send is still running when the dialog is saved.
  for (int i = 0; i < 400; ++i) prog += "N" + QByteArray::number(i) + " G01 X1 Y2\r\n";
  ASSERT_TRUE(write_file(desk.d + "prog.nc", prog));
  gui::MainWindow& w = desk.open();
  MachineFrame* f = w.frame(0);
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(0).snapshot().port_open; }));
  desk.ws->channel(0).load_file(desk.d + "prog.nc");
  ASSERT_TRUE(wait_until([&] { return f->editor()->blockCount() == 400; }));
  f->send();
  // punching is the snapshot's flag for a send under way; the dialog is opened only once it is
  // set.
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(0).snapshot().punching; }));
  const QByteArray before = read_file(desk.d + "DNC.ini");

  ConfigurationDialog* d = open_configuration(w);
  set_field(d, "PunchWait", "5");
  // Saving during a send asks "Cannot save when sending in progress". "No" leaves both the file
  // and the send as they were.
  d->save_clicked();
  gui::MessageDialog* box = Desk::message_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->findChild<QLabel*>("MessageTitle")->text(), "Cannot save when sending in progress");
  ASSERT_TRUE(Desk::answer("No"));
  EXPECT_EQ(read_file(desk.d + "DNC.ini"), before);
  EXPECT_TRUE(desk.ws->channel(0).snapshot().punching);

  // "Yes" resets the send before writing. The file then holds 5, punching stops, and the channel's
  // punch wait becomes 5.
  d->save_clicked();
  ASSERT_TRUE(Desk::answer("Yes"));  // the send is reset, then the settings saved
  EXPECT_EQ(ini_value(desk.d, "Mill", "PunchWait"), "5");
  EXPECT_TRUE(wait_until([&] { return !desk.ws->channel(0).snapshot().punching; }));
  EXPECT_TRUE(wait_until([&] { return call(desk.ws->channel(0), [](ChannelEngine& e) { return e.rec().punch_wait; }) == 5; }));
}

// ---------------------------------------------------------------- App Settings

TEST(AppSettingsDialog, ColoursAndFontSavedReachTheOpenEditorAtOnce) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  ASSERT_TRUE(write_file(desk.d + "line.nc", "G01X12.5Y-3\r\n"));
  gui::MainWindow& w = desk.open();
  MachineFrame* f = w.frame(0);
  desk.ws->channel(0).load_file(desk.d + "line.nc");
  ASSERT_TRUE(wait_until([&] { return f->editor()->toPlainText() == "G01X12.5Y-3" && !f->editor()->isReadOnly(); }));
  // The editor is repainted first because the formats are applied as it draws. The lambda is
  // reused after each save.
  auto ranges = [&] {
    f->editor()->viewport()->repaint();
    return f->editor()->document()->firstBlock().layout()->formats();
  };
  // Loaded with no colour keys in the file, the line has no formats.
  EXPECT_TRUE(ranges().isEmpty());

  w.open_app_settings();
  AppSettingsDialog* d = w.app_settings_dialog();
  ASSERT_TRUE(d->isVisible());
  EXPECT_EQ(d->colour_box(0)->currentIndex(), 0);  // black when the file has no colours
  // Typed in lower case, the address is written as "Y". Colour entry 4 is blue and is written as
  // clBlue.
  d->address_box(0)->setText("y");
  d->colour_box(0)->setCurrentIndex(4);  // blue
  d->use_highlight_box()->setChecked(true);
  d->findChild<QRadioButton*>("EditorLarge")->setChecked(true);
  ASSERT_TRUE(d->save_app_settings());
  // EditorLarge gives a 12-point editor font, applied to the open editor as soon as the save
  // returns.
  EXPECT_EQ(f->editor()->font().pointSize(), 12);
  EXPECT_EQ(ini_value(desk.d, "Lathmere", "Address1"), "Y");
  EXPECT_EQ(ini_value(desk.d, "Lathmere", "Color1"), "clBlue");
  EXPECT_EQ(ini_value(desk.d, "Lathmere", "UseColorHighlight"), "1");
  QList<QTextLayout::FormatRange> r = ranges();
  ASSERT_EQ(r.size(), 1);
  // In "G01X12.5Y-3" the Y begins at index 8 and its run goes to the end of the line.
  EXPECT_EQ(r[0].start, 8);  // Y-3
  EXPECT_EQ(r[0].format.foreground().color(), QColor(0, 0, 255));

  // Colouring off: the editor draws plainly again.
  w.open_app_settings();
  d->use_highlight_box()->setChecked(false);
  ASSERT_TRUE(d->save_app_settings());
  // Turning colouring off removes the ranges from the same open editor without a reload.
  EXPECT_TRUE(ranges().isEmpty());
}

TEST(AppSettingsDialog, KeysWrittenAndReadBackAndAWebAddressItCannotUseIsRefused) {
  Desk desk("MultiServer=1\nSaveLastMachine=1\n", sim_machine("Mill", "mill"));
  gui::MainWindow& w = desk.open();
  w.open_app_settings();
  AppSettingsDialog* d = w.app_settings_dialog();
  const QByteArray before = read_file(desk.d + "DNC.ini");
  // With remote control on, an empty address is refused first. Then a malformed address and a port
  // above 65535 are each refused at their own fields, and the file stays as it was.
  d->remote_box()->setChecked(true);
  d->ip_address_box()->setCurrentText("");
  EXPECT_FALSE(d->save_app_settings());
  EXPECT_FALSE(d->problem("IPAddress").isEmpty());
  d->ip_address_box()->setCurrentText("300.1.1.1");
  d->ip_port_box()->setText("70000");
  EXPECT_FALSE(d->save_app_settings());
  EXPECT_TRUE(d->problem("IPAddress").contains("not an IP address"));
  EXPECT_FALSE(d->problem("IPPort").isEmpty());
  EXPECT_EQ(read_file(desk.d + "DNC.ini"), before);

  // The spy counts saved signals from the one save that succeeds. Its second argument must be
  // true.
  QSignalSpy saved(d, &AppSettingsDialog::saved);
  d->ip_address_box()->setCurrentText("127.0.0.1");
  d->ip_port_box()->setText("8090");
  d->option("SaveSplitterPosition")->setChecked(true);
  d->option("MultiSelectFiles")->setChecked(true);
  d->option("SaveLastMachine")->setChecked(false);
  d->findChild<QCheckBox*>("FileBold")->setChecked(true);
  d->findChild<QRadioButton*>("FileLarge")->setChecked(true);
  d->findChild<QRadioButton*>("SetupPreview")->setChecked(true);
  ASSERT_TRUE(d->save_app_settings());
  ASSERT_EQ(saved.count(), 1);
  EXPECT_TRUE(saved.at(0).at(1).toBool());  // the web server is to restart
  // Some values are written though no control for them was touched, such as EditFontSize 9 and
  // LanguageFile "Default - English". SetupPreview writes SetupPrint 0, and FileLarge writes
  // FileFontSize 12.
  const std::pair<const char*, const char*> written[] = {
      {"Remote", "1"},         {"IPAddress", "127.0.0.1"},  {"IPPort", "8090"},      {"SaveSplitterPosition", "1"},
      {"MultiSelectFiles", "1"}, {"SaveLastMachine", "0"}, {"FileBold", "1"},       {"FileFontSize", "12"},
      {"EditFontSize", "9"},   {"SetupPrint", "0"},         {"LanguageFile", "Default - English"}};
  for (const auto& [key, value] : written) EXPECT_EQ(ini_value(desk.d, "Lathmere", key), value) << key;
  // The workspace's app settings follow the save, not only the file.
  EXPECT_TRUE(desk.ws->app_settings().SaveSplitterPosition);
  // Shown again as written.
  w.open_app_settings();
  EXPECT_TRUE(d->remote_box()->isChecked());
  EXPECT_EQ(d->ip_port_box()->text(), "8090");
  EXPECT_TRUE(d->option("MultiSelectFiles")->isChecked());
  d->reject();
}

// ---------------------------------------------------------------- Machines

QStringList dropdown_names(gui::MainWindow& w) {
  // Collects the dropdown's texts in order, so the machine order can be compared.
  QStringList out;
  for (int i = 0; i < w.machine_dropdown()->count(); ++i) out << w.machine_dropdown()->itemText(i);
  return out;
}

TEST(MachinesDialog, AddCopyRenameDeleteAndReorderRebuildTheMachines) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n",
            sim_machine("Mill", "mill", "DefaultExt=.NC\n") + sim_machine("Lathe", "lathe"));
  gui::MainWindow& w = desk.open();
  w.open_machines();
  MachinesDialog* d = w.machines_dialog();
  ASSERT_EQ(d->list()->count(), 2);

  // Add with nothing selected: a machine of one key, its own frame and list entry.
  d->add_box()->setText("Router");
  ASSERT_TRUE(d->add());
  EXPECT_EQ(dropdown_names(w), (QStringList{"Mill", "Lathe", "Router"}));
  EXPECT_EQ(w.frame_count(), 3);
  EXPECT_EQ(w.machine_list_model()->count(), 3);
  EXPECT_EQ(IniFile(dnc_ini_path(desk.d)).read().keys("Router"), QStringList{"DefaultDir"});
  EXPECT_EQ(d->list()->count(), 3);

  // A name that exists is refused, whatever its case.
  d->add_box()->setText("mill");
  // "mill" clashes with "Mill" despite the case. The refusal also opens a box, which is answered
  // OK.
  EXPECT_FALSE(d->add());
  EXPECT_TRUE(d->message().startsWith("Already Exists"));
  ASSERT_TRUE(Desk::answer("OK"));

  // Add with Mill selected: a copy of Mill.
  d->list()->setCurrentRow(0);
  d->add_box()->setText("Mill 2");
  ASSERT_TRUE(d->add());
  EXPECT_EQ(ini_value(desk.d, "Mill 2", "DefaultExt"), ".NC");
  EXPECT_EQ(ini_value(desk.d, "Mill 2", "CommDevice"), "sim://mill");
  EXPECT_EQ(w.frame_count(), 4);

  // Rename keeps the settings and the place.
  d->list()->setCurrentRow(3);
  d->edit_box()->setText("Mill B");
  ASSERT_TRUE(d->rename());
  EXPECT_EQ(dropdown_names(w), (QStringList{"Mill", "Lathe", "Router", "Mill B"}));
  EXPECT_EQ(ini_value(desk.d, "Mill B", "DefaultExt"), ".NC");
  EXPECT_EQ(w.machine_list_model()->entry(3).name, "Mill B");

  // Delete.
  d->list()->setCurrentRow(3);
  ASSERT_TRUE(d->remove());
  EXPECT_EQ(dropdown_names(w), (QStringList{"Mill", "Lathe", "Router"}));
  EXPECT_FALSE(IniFile(dnc_ini_path(desk.d)).read().hasSection("Mill B"));
  EXPECT_EQ(w.frame_count(), 3);

  // Reorder: Router up twice, written when the dialog closes.
  d->list()->setCurrentRow(2);
  // From row 2, two moves reach the top. The order is only pending: the dropdown keeps the old
  // order until accept writes "Router, Mill, Lathe".
  d->move_selected(-1);
  d->move_selected(-1);
  d->move_selected(-1);  // not past the top
  EXPECT_TRUE(d->reorder_pending());
  EXPECT_EQ(dropdown_names(w), (QStringList{"Mill", "Lathe", "Router"}));
  d->accept();
  EXPECT_FALSE(d->isVisible());
  // read_machine_names gives the machine order as the file holds it.
  EXPECT_EQ(read_machine_names(IniFile(dnc_ini_path(desk.d)).read()), (QStringList{"Router", "Mill", "Lathe"}));
  EXPECT_EQ(dropdown_names(w), (QStringList{"Router", "Mill", "Lathe"}));
  EXPECT_EQ(w.machine_list_model()->entry(0).name, "Router");
  // The rebuilt machines run: their ports open again.
  EXPECT_TRUE(wait_until([&] { return w.machine_list_model()->entry(1).port_open; }));
}

TEST(MachinesDialog, NothingChangesWhileAMachineTransfersAndTheMessageSaysWhich) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill") + sim_machine("Lathe", "lathe"));
  desk.drip("lathe", "slow.nc", 200);
  QByteArray prog;
  // 400 lines, so the lathe's send lasts while every change in the dialog is tried.
  for (int i = 0; i < 400; ++i) prog += "N" + QByteArray::number(i) + " G01 X1 Y2\r\n";
  ASSERT_TRUE(write_file(desk.d + "prog.nc", prog));
  gui::MainWindow& w = desk.open();
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(1).snapshot().port_open; }));
  w.select_machine(1);
  desk.ws->channel(1).load_file(desk.d + "prog.nc");
  ASSERT_TRUE(wait_until([&] { return w.frame(1)->editor()->blockCount() == 400; }));
  w.frame(1)->send();
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(1).snapshot().punching; }));
  const QByteArray before = read_file(desk.d + "DNC.ini");
  // The sending channel's address is kept, to show later that no rebuild replaced it.
  Channel* sending = &desk.ws->channel(1);

  w.open_machines();
  MachinesDialog* d = w.machines_dialog();
  d->add_box()->setText("Router");
  EXPECT_FALSE(d->add());
  // The refusal message names the machine that is transferring.
  EXPECT_TRUE(d->message().startsWith("Lathe is transferring")) << d->message().toStdString();
  d->list()->setCurrentRow(0);
  EXPECT_FALSE(d->remove());
  // This moves Mill down. The pending reorder is the only change left for the later accept.
  d->move_selected(1);
  d->accept();
  // accept is refused while the lathe sends: the dialog stays open and the file is unchanged.
  EXPECT_TRUE(d->isVisible()) << "the reorder waits for the transfer";
  EXPECT_EQ(read_file(desk.d + "DNC.ini"), before);
  // The send goes on, on the same channel.
  EXPECT_EQ(&desk.ws->channel(1), sending);
  EXPECT_TRUE(desk.ws->channel(1).snapshot().punching);
  // After the reset no machine is busy, so only the next reason for refusal remains.
  desk.ws->channel(1).reset();
  ASSERT_TRUE(wait_until([&] { return desk.ws->busy_machine().isEmpty(); }));
  // A program typed and not saved would be lost with the rebuild: refused too.
  w.select_machine(0);
  // An unsaved program on the mill now blocks the rebuild, with a "not saved" message.
  QTest::keyClicks(w.frame(0)->editor(), "g00 z50");
  d->accept();
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(d->message().contains("not saved")) << d->message().toStdString();
  // Clear asks about saving; "No" drops the program, and the workspace then reports no unsaved
  // machine.
  w.frame(0)->clear();
  ASSERT_TRUE(Desk::answer("No"));  // not saved: dropped
  ASSERT_TRUE(wait_until([&] { return desk.ws->unsaved_machine().isEmpty(); }));
  EXPECT_EQ(read_file(desk.d + "DNC.ini"), before);
  d->accept();
  EXPECT_FALSE(d->isVisible());
  // The move made earlier now applies: Lathe comes above Mill.
  EXPECT_EQ(dropdown_names(w), (QStringList{"Lathe", "Mill"}));
}

// ---------------------------------------------------------------- languages

TEST(Language, GermanFileSwitchesMenuButtonAndStatusTextAndBackToEnglish) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(LATHMERE_DEMO_DIR "/Deutsch.lang"), desk.d + "Deutsch.lang"));
  gui::MainWindow& w = desk.open();
  MachineFrame* f = w.frame(0);
  QMenu* settings = w.findChild<QMenu*>("SettingsMenu");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->title(), "&Settings");
  EXPECT_EQ(f->button("SendButton")->text(), "Send");
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(0).snapshot().port_open; }));

  // choose goes through App Settings as an operator would. The ASSERT after setCurrentText shows
  // that the box really has that entry.
  auto choose = [&](const QString& language) {
    w.open_app_settings();
    AppSettingsDialog* d = w.app_settings_dialog();
    d->language_box()->setCurrentText(language);
    ASSERT_EQ(d->language_box()->currentText(), language);
    ASSERT_TRUE(d->save_app_settings());
  };
  choose("Deutsch.lang");
  EXPECT_EQ(ini_value(desk.d, "Lathmere", "LanguageFile"), "Deutsch.lang");
  EXPECT_EQ(settings->title(), "&Einstellungen");
  EXPECT_EQ(w.findChild<QAction*>("ConfigurationAction")->text(), "Konfiguration...");
  EXPECT_EQ(f->button("SendButton")->text(), "Senden");
  EXPECT_EQ(f->button("ResetButton")->text(), "Zurücksetzen");
  // Dialogs made before the switch follow too, their page trees and tabs included.
  EXPECT_EQ(w.app_settings_dialog()->findChild<QPushButton*>("AppSettingsCancelButton")->text(), "Abbrechen");
  w.open_configuration();
  EXPECT_EQ(w.configuration_dialog()->tree()->topLevelItem(0)->text(0), "Serielles Format");
  EXPECT_EQ(qobject_cast<QCheckBox*>(w.configuration_dialog()->field("SendChar20"))->text(), "Senden Zeichen #20");
  w.configuration_dialog()->reject();
  EXPECT_EQ(w.findChild<QTabWidget*>("LeftPages")->tabText(1), "Dateien");
  // Status texts are taken at the moment they are shown.
  f->receive();
  EXPECT_TRUE(wait_until([&] { return f->status_label()->text().startsWith("Warte"); }))
      << f->status_label()->text().toStdString();
  f->reset();

  // Choosing "Default - English" restores the English texts in the same windows.
  choose("Default - English");
  EXPECT_EQ(settings->title(), "&Settings");
  EXPECT_EQ(f->button("SendButton")->text(), "Send");
  f->receive();
  EXPECT_TRUE(wait_until([&] { return f->status_label()->text().startsWith("Waiting"); }))
      << f->status_label()->text().toStdString();
  f->reset();
}

TEST(Language, GermanDemoFileHasEveryKeyOfTheTable) {
  const IniDocument doc = IniDocument::fromBytes(read_file(QStringLiteral(LATHMERE_DEMO_DIR "/Deutsch.lang")));
  int keys = 0;
  // Every LangKey value is walked. Keys with an empty name are skipped; the rest must each have a
  // non-empty text in the language section.
  for (int i = 0; i < kLangEntryCount; ++i) {
    const QString key = lang_key_name(static_cast<LangKey>(i));
    if (key.isEmpty()) continue;
    ++keys;
    EXPECT_FALSE(doc.readString(QString::fromLatin1(kLanguageSection), key, QString()).isEmpty()) << key.toStdString();
  }
  // The lower bound keeps the test from passing with almost no keys checked.
  EXPECT_GT(keys, 190);
}

}  // namespace
}  // namespace lathmere::test
