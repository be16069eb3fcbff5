// The channel's port operations as the operator sees them: the port summary line, the
// status after a port was prepared, the XON indicator and a Receive on a port that does
// not open.
#include "engine_rig.h"

#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// Observer that keeps only the latest port summary and open flag, so each case checks the line
// from the last port change rather than every line seen.
struct PortLineLog : RecordingObserver {
  QString line;
  bool open = false;
  void port_line(int, const QString& text, bool o) override {
    line = text;
    open = o;
  }
};

// One parameter row: a label, a function that edits the default settings record before the rig is
// built, and the summary line expected once the port is open.
struct SettingsCase {
  const char* name;
  void (*configure)(MachineSettingsRecord&);
  QString expected;
};

// Prints only the case name, so gtest labels and failure messages show a readable name instead of
// the raw struct bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class PortSummary : public ::testing::TestWithParam<SettingsCase> {};

// Opens the port with the case's settings and checks the summary and open flag, then closes it and
// checks that the line falls back to "Not Connected" with the flag cleared.
TEST_P(PortSummary, DescribesTheOpenPort) {
  const SettingsCase& c = GetParam();
  MachineSettingsRecord r = default_record();
  c.configure(r);
  Rig rig(r);
  PortLineLog log;
  // Attached before opening so that the summary emitted during open_comm_port is captured.
  rig.engine->set_observer(&log);
  ASSERT_TRUE(rig.engine->open_comm_port());
  EXPECT_EQ(log.line, c.expected);
  EXPECT_TRUE(log.open);
  rig.engine->close_port();
  EXPECT_EQ(log.line, "Not Connected");
  EXPECT_FALSE(log.open);
}

// Cases that change only a few fields keep the rest from default_record, which the expectations
// show as 9600 Baud, 8 db, 1 sb, ASCII, None and COM1. Across the rows, handshake codes 0 to 4
// read as xon, none, hwx, an empty field and cts.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortSummary,
    ::testing::Values(
        SettingsCase{"IsoEvenXonWait", [](MachineSettingsRecord& r) {
                       r.comm_baud_rate = 4800;
                       r.comm_data_bits = 7;
                       r.comm_stop_bits = 2;
                       r.comm_parity = QLatin1Char('E');
                       // punch_format 3 is expected to appear as "ISO" in the summary.
                       r.punch_format = 3;
                       r.comm_handshake = 0;
                       r.WaitForSignalChecked = true;
                     }, "4800 Baud, 7 db, 2 sb, ISO, Even, COM1, xon, wait"},
        SettingsCase{"AsciiNoneNoWait", [](MachineSettingsRecord& r) {
                       r.comm_handshake = 1;
                       r.WaitForSignalChecked = false;
                     }, "9600 Baud, 8 db, 1 sb, ASCII, None, COM1, none, no wait"},
        SettingsCase{"OtherShowsTheTableName", [](MachineSettingsRecord& r) {
                       r.comm_baud_rate = 19200;
                       r.comm_parity = QLatin1Char('O');
                       // With punch_format 2 the summary shows a short form taken from the
                       // translation table's file name: "/tables/FANUC.TXT" is expected as "FAN".
                       r.punch_format = 2;
                       r.CharTransFile = "/tables/FANUC.TXT";
                       r.comm_handshake = 2;
                       r.WaitForSignalChecked = false;
                       // comm_port 3 is shown as "COM3", so the number appears in the text as it
                       // is.
                       r.comm_port = 3;
                     }, "19200 Baud, 8 db, 1 sb, FAN, Odd, COM3, hwx, no wait"},
        SettingsCase{"RtsCts", [](MachineSettingsRecord& r) {
                       r.comm_handshake = 4;
                       r.WaitForSignalChecked = true;
                     }, "9600 Baud, 8 db, 1 sb, ASCII, None, COM1, cts, wait"},
        SettingsCase{"HandshakeThreeHasNoText", [](MachineSettingsRecord& r) {
                       r.comm_handshake = 3;
                       r.WaitForSignalChecked = true;
                     }, "9600 Baud, 8 db, 1 sb, ASCII, None, COM1, , wait"},
        SettingsCase{"BinaryShortForm", [](MachineSettingsRecord& r) { r.file_type = 1; }, "9600 Baud, COM1"},
        SettingsCase{"UnlistedBaudIsApplied", [](MachineSettingsRecord& r) {
                       // A rate outside the usual list, like 7200 here or 4000000 below, is still
                       // applied and reported as given.
                       r.comm_baud_rate = 7200;
                       r.comm_handshake = 1;
                       r.WaitForSignalChecked = false;
                     }, "7200 Baud, 8 db, 1 sb, ASCII, None, COM1, none, no wait"},
        SettingsCase{"HighBaudIsApplied", [](MachineSettingsRecord& r) {
                       r.comm_baud_rate = 4000000;
                       r.comm_handshake = 1;
                       r.WaitForSignalChecked = false;
                     }, "4000000 Baud, 8 db, 1 sb, ASCII, None, COM1, none, no wait"},
        SettingsCase{"NoRateLeavesTheRate", [](MachineSettingsRecord& r) {
                       // A zero rate leaves the port at 9600, and the summary reports that rate.
                       r.comm_baud_rate = 0;
                       r.comm_handshake = 1;
                       r.WaitForSignalChecked = false;
                     }, "9600 Baud, 8 db, 1 sb, ASCII, None, COM1, none, no wait"},
        SettingsCase{"DeviceTextInsteadOfCom", [](MachineSettingsRecord& r) {
                       // A non-empty CommDevice replaces the "COMn" text in the summary.
                       r.CommDevice = "/dev/ttyUSB0";
                       r.comm_handshake = 1;
                       r.WaitForSignalChecked = false;
                     }, "9600 Baud, 8 db, 1 sb, ASCII, None, /dev/ttyUSB0, none, no wait"}),
    [](const auto& p) { return std::string(p.param.name); });

// A rate that is no rate at all is said in the status line; the port keeps its rate.
TEST(PortBaudRate, NoRateIsReported) {
  MachineSettingsRecord r = default_record();
  // A negative rate is not applied: the port stays at 9600, and a note naming the bad value is
  // expected among the status notes.
  r.comm_baud_rate = -9600;
  Rig rig(r);
  ASSERT_TRUE(rig.engine->open_comm_port());
  EXPECT_EQ(rig.line.a().Settings().BaudRate, 9600);
  bool said = false;
  // The rate note need not be the last one, so every note is checked with endsWith.
  for (const QString& n : rig.obs.notes) said = said || n.endsWith("baud rate -9600 is not a rate; the port stays at 9600 Baud");
  // On failure this prints all notes joined, so the mismatch is visible.
  EXPECT_TRUE(said) << rig.obs.notes.join(" | ").toStdString();
}

TEST(PortSummaryOther, MissingTableSaysSoAndShowsOther) {
  MachineSettingsRecord r = default_record();
  // Format 2 with no translation table: the summary falls back to the word "Other", and a note
  // says that the table is required.
  r.punch_format = 2;
  r.CharTransFile.clear();
  r.comm_handshake = 1;
  r.WaitForSignalChecked = false;
  Rig rig(r);
  PortLineLog log;
  rig.engine->set_observer(&log);
  ASSERT_TRUE(rig.engine->open_comm_port());
  EXPECT_EQ(log.line, "9600 Baud, 8 db, 1 sb, Other, None, COM1, none, no wait");
  // Headless, the message becomes a status note.
  EXPECT_TRUE(log.notes.contains("Error \"Other\" format requires translation file"))
      << log.notes.join(" | ").toStdString();
}

TEST(CommReady, StatusAfterThePortWasPrepared) {
  // Each row sets auto-serve, the device and whether opening fails. Only the start of the last
  // note is compared, because the failure text goes on with the reason.
  struct C {
    const char* name;
    bool fail_open;
    bool auto_serve;
    const char* device;
    QString expected_start;
  } cases[] = {{"Ready", false, false, "", "COM1 Ready"},
               {"ReadyOnDevice", false, false, "/dev/ttyUSB0", "/dev/ttyUSB0 Ready"},
               {"AutoServe", false, true, "", "Waiting for Server Command"},
               {"CannotOpen", true, false, "", "Cannot Initialize Serial Port: COM1"}};
  for (const C& c : cases) {
    MachineSettingsRecord r = default_record();
    r.auto_dnc_flag = c.auto_serve;
    r.CommDevice = QString::fromLatin1(c.device);
    Rig rig(r);
    // Makes side a of the virtual line refuse to open with this reason.
    if (c.fail_open) rig.line.a().set_open_failure("No such device");
    // The return value is ignored because the CannotOpen row fails while the other rows succeed;
    // the notes carry the check for all four.
    rig.engine->open_comm_port();
    ASSERT_FALSE(rig.obs.notes.isEmpty()) << c.name;
    EXPECT_TRUE(rig.obs.notes.last().startsWith(c.expected_start))
        << c.name << ": " << rig.obs.notes.last().toStdString();
  }
}

TEST(XonIndicator, RedrawnOnlyWhenItChanges) {
  Rig rig;
  // Sets a known state, then clears the recorded changes, so only the next four calls count. Those
  // four calls should give two redraws, because repeating the current state draws nothing.
  rig.engine->set_xon_indicator(false);
  rig.obs.xon_changes.clear();
  rig.engine->set_xon_indicator(true);
  rig.engine->set_xon_indicator(true);
  rig.engine->set_xon_indicator(false);
  rig.engine->set_xon_indicator(false);
  EXPECT_EQ(rig.obs.xon_changes, (std::vector<bool>{true, false}));
  // The record's xon field ends false, matching the last call.
  EXPECT_FALSE(rig.rec().xon);
}

TEST(XonIndicator, FollowsCtsUnderRtsCts) {
  MachineSettingsRecord r = default_record();
  // Handshake 4 is the mode the summary shows as "cts".
  r.comm_handshake = 4;
  Rig rig(r);
  ASSERT_TRUE(rig.engine->open_comm_port());
  // RTS raised on side b is expected to reach the engine as CTS. run(5) lets the rig carry the
  // change across before it is read.
  rig.line.b().SetRTS();
  rig.run(5);
  EXPECT_TRUE(rig.engine->read_cts());
  EXPECT_TRUE(rig.rec().xon);
  rig.line.b().ClearRTS();
  rig.run(5);
  EXPECT_FALSE(rig.engine->read_cts());
  EXPECT_FALSE(rig.rec().xon);
}

TEST(ReceivePort, PortThatDoesNotOpenSaysSoAndTheNextReceiveTriesAgain) {
  Rig rig;
  rig.line.a().set_open_failure("No such device");
  // With the open failure set, Receive must leave receiving off and the buttons enabled.
  rig.engine->receive_button();
  EXPECT_TRUE(rig.obs.notes.last().startsWith("Cannot Initialize Serial Port: COM1"))
      << rig.obs.notes.last().toStdString();
  EXPECT_FALSE(rig.rec().receiving_flag);
  EXPECT_TRUE(rig.obs.buttons);
  // An empty reason clears the failure, so the second Receive opens the same rig's port.
  rig.line.a().set_open_failure({});
  rig.engine->receive_button();
  EXPECT_TRUE(rig.rec().receiving_flag);
  // Bytes fed straight to the engine; the trailing DC4 ends reception, leaving "O1" in the buffer.
  rig.engine->on_rx_bytes("O1\n\x14");
  rig.run(5);
  EXPECT_EQ(rig.engine->buffer().lines(), QStringList{"O1"});
}

// Each button that tries the port says once why it did not open, whatever retries it
// makes underneath (the port is tried twice; "always initialise" closes and tries again).
TEST(OpenFailure, OneNoteWithTheReasonPerAttempt) {
  // Each row presses one button, with or without always_init_comm. The loop requires exactly one
  // failure note per press, however many opens happen underneath.
  struct C {
    const char* name;
    bool always_init;
    void (*press)(Rig&);
  } cases[] = {
      {"Receive", false, [](Rig& r) { r.engine->receive_button(); }},
      {"ReceiveAlwaysInit", true, [](Rig& r) { r.engine->receive_button(); }},
      {"Send", false, [](Rig& r) { r.engine->send_button(); }},
      {"SendAlwaysInit", true, [](Rig& r) { r.engine->send_button(); }},
      {"Reset", false, [](Rig& r) { r.engine->reset_button_click(); }},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    MachineSettingsRecord r = default_record();
    r.always_init_comm = c.always_init;
    Rig rig(r);
    // A program is loaded so that Send has something to transmit. The notes are cleared afterwards
    // so only notes from the press are counted.
    rig.program_lines({"%", "O1", "%"});
    rig.line.a().set_open_failure("No such device");
    rig.obs.notes.clear();
    c.press(rig);
    // run(500) gives any delayed retry time to post its own note before the count.
    rig.run(500);
    QStringList failures;
    for (const QString& n : rig.obs.notes)
      if (n.startsWith("Cannot Initialize Serial Port")) failures << n;
    ASSERT_EQ(failures.size(), 1) << rig.obs.notes.join(" | ").toStdString();
    EXPECT_EQ(failures.first(), "Cannot Initialize Serial Port: COM1 (No such device)");
  }
}

}  // namespace
}  // namespace lathmere::test
