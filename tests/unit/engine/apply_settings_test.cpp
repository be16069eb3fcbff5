// Applying edited settings from a configuration dialog: the configuration is taken, the
// run-time state kept, an open port re-configured, and nothing changes while a transfer runs.
#include "engine_rig.h"

#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// The dialog works on a copy of the record. apply_settings takes its configuration fields but
// keeps the engine's own run-time fields, here the two file names and receive_or_send.
TEST(ApplySettings, TakesTheConfigurationAndKeepsTheRunTimeState) {
  Rig rig(sending_record());
  rig.rec().nc_filename = QStringLiteral("/nc/KEEP.NC");
  rig.rec().global_filename = QStringLiteral("NEXT.NC");
  rig.rec().receive_or_send = 103;
  MachineSettingsRecord edited = rig.engine->rec();
  edited.AfterString = QStringLiteral("M30");
  edited.StripBlankLines = true;
  edited.DefaultSaveDirectory = QStringLiteral("/elsewhere/");
  edited.nc_filename = QStringLiteral("dialog copy");  // run-time fields of the copy are ignored
  edited.receive_or_send = 0;
  QString reason;
  ASSERT_TRUE(rig.engine->apply_settings(edited, &reason)) << reason.toStdString();
  EXPECT_EQ(rig.engine->rec().AfterString, "M30");
  EXPECT_TRUE(rig.engine->rec().StripBlankLines);
  EXPECT_EQ(rig.engine->rec().DefaultSaveDirectory, "/elsewhere/");
  EXPECT_EQ(rig.engine->rec().nc_filename, "/nc/KEEP.NC");
  EXPECT_EQ(rig.engine->rec().global_filename, "NEXT.NC");
  EXPECT_EQ(rig.engine->rec().receive_or_send, 103);
  // The next send uses them.
  rig.program_lines({"G01", "", "M02"});
  rig.engine->send_button();
  ASSERT_TRUE(sent(rig));
  // StripBlankLines drops the empty line, and AfterString is sent after the program.
  EXPECT_EQ(rig.machine->got, wire({"G01", "M02"}) + "M30");
}

TEST(ApplySettings, ReconfiguresAnOpenPort) {
  Rig rig(sending_record());
  ASSERT_TRUE(rig.engine->open_comm_port());
  MachineSettingsRecord edited = rig.engine->rec();
  edited.comm_baud_rate = 4800;
  edited.comm_data_bits = 7;
  edited.comm_parity = QLatin1Char('E');
  edited.comm_handshake = kHandshakeRtsCts;
  ASSERT_TRUE(rig.engine->apply_settings(edited));
  // The edit reaches the open port: 'E' becomes even parity, and RTS/CTS handshaking turns on
  // output CTS flow.
  const PortSettings& s = rig.line.a().Settings();
  EXPECT_EQ(s.BaudRate, 4800);
  EXPECT_EQ(s.DataBits, 7);
  EXPECT_EQ(s.Parity, PortParity::Even);
  EXPECT_TRUE(s.OutputCtsFlow);
}

// Each case starts a transfer and leaves it running: a 100-line send advanced 20 steps, a send
// waiting for XON, and a receive.
TEST(ApplySettings, RefusedWhileATransferRuns) {
  struct C {
    const char* name;
    void (*start)(Rig&);
  } cases[] = {
      {"Sending", [](Rig& rig) {
         QStringList prog;
         for (int i = 0; i < 100; ++i) prog << QStringLiteral("N%1 G01").arg(i);
         rig.program_lines(prog);
         rig.engine->send_button();
         rig.run(20);
       }},
      {"WaitingForXon", [](Rig& rig) {
         rig.rec().WaitForSignalChecked = true;
         rig.program_lines(kProgram);
         rig.engine->send_button();
         rig.run(20);
       }},
      {"Receiving", [](Rig& rig) { rig.engine->receive_button(); }},
  };
  for (const C& c : cases) {
    Rig rig(sending_record());
    c.start(rig);
    MachineSettingsRecord edited = rig.engine->rec();
    edited.comm_baud_rate = 2400;
    edited.AfterString = QStringLiteral("M30");
    QString reason;
    EXPECT_FALSE(rig.engine->apply_settings(edited, &reason)) << c.name;
    EXPECT_FALSE(reason.isEmpty()) << c.name;
    // A refused edit changes nothing, so the baud rate keeps 9600 and AfterString stays empty.
    EXPECT_EQ(rig.engine->rec().comm_baud_rate, 9600) << c.name;
    EXPECT_TRUE(rig.engine->rec().AfterString.isEmpty()) << c.name;
    // Once it has ended, the same edit is taken.
    rig.engine->clear_button_click();
    rig.run(100);
    EXPECT_TRUE(rig.engine->apply_settings(edited, &reason)) << c.name << ": " << reason.toStdString();
    EXPECT_EQ(rig.engine->rec().comm_baud_rate, 2400) << c.name;
  }
}

}  // namespace
}  // namespace lathmere::test
