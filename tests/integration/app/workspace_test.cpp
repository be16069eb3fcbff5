// The workspace: channels built from DNC.ini, duplicate ports at start and on selection,
// and the [Lathmere] keys written at close only when SaveLastMachine is set.
#include "app/workspace.h"
#include "sim_process.h"
#include "test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// Waits up to 5000 ms for channel i's snapshot status to equal s exactly.
bool status_is(Workspace& ws, int i, const QString& s) {
  return SimProcess::wait_for([&] { return ws.channel(i).snapshot().status == s; }, 5000);
}

TEST(Workspace, SharedPortGoesToTheSelectedMachine) {
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  ASSERT_TRUE(write_file(d + "DNC.ini",
        "[Lathmere]\nMultiServer=1\nSaveLastMachine=1\n"
        "[Mill]\nCommDevice=sim://shared\n[Lathe]\nCommDevice=sim://shared\n[Router]\nCommDevice=sim://own\n"));
  Workspace ws(d, nullptr);
  ASSERT_TRUE(ws.load());
  ASSERT_EQ(ws.channel_count(), 3);
  // The first machine on the shared device gets it. Lathe is refused with "Duplicate Port" and its
  // port stays closed, while Router opens its own.
  ws.open_all_ports();
  EXPECT_TRUE(status_is(ws, 0, "sim://shared Ready")) << ws.channel(0).snapshot().status.toStdString();
  EXPECT_TRUE(status_is(ws, 1, "Duplicate Port: sim://shared")) << ws.channel(1).snapshot().status.toStdString();
  EXPECT_TRUE(status_is(ws, 2, "sim://own Ready"));
  EXPECT_FALSE(ws.channel(1).snapshot().port_open);

  // Selecting the second machine takes the port from the idle first one.
  ws.select_machine(1);
  // Selecting Lathe makes the two swap roles: Mill now shows the duplicate status and Lathe holds
  // the open port.
  EXPECT_TRUE(status_is(ws, 0, "Duplicate Port: sim://shared"));
  EXPECT_TRUE(status_is(ws, 1, "sim://shared Ready")) << ws.channel(1).snapshot().status.toStdString();
  EXPECT_TRUE(ws.channel(1).snapshot().port_open);
  EXPECT_FALSE(ws.channel(0).snapshot().port_open);

  // With SaveLastMachine=1, close records the last selected machine, here Lathe.
  ASSERT_TRUE(ws.close());
  EXPECT_TRUE(read_file(d + "DNC.ini").contains("LastMachine=Lathe"));
}

TEST(Workspace, ClosingWritesNothingWithoutSaveLastMachine) {
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  const QByteArray ini = "[Lathmere]\nSaveLastMachine=0\n[Mill]\nCommDevice=sim://m\n";
  ASSERT_TRUE(write_file(d + "DNC.ini", ini));
  {
    Workspace ws(d, nullptr);
    ASSERT_TRUE(ws.load());
    EXPECT_EQ(ws.channel_count(), 1);
    ws.take_port(0);
    EXPECT_TRUE(SimProcess::wait_for([&] { return ws.channel(0).snapshot().port_open; }, 5000));
    ASSERT_TRUE(ws.close());
  }
  // The file must be byte-identical, not even rewritten with the same content.
  EXPECT_EQ(read_file(d + "DNC.ini"), ini);
}

TEST(Workspace, PortThatCannotOpenSaysWhy) {
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  // CommDevice is a path that does not exist in the temporary folder.
  ASSERT_TRUE(write_file(d + "DNC.ini", "[Mill]\nCommDevice=" + (d + "no-such-tty").toUtf8() + "\n"));
  Workspace ws(d, nullptr);
  ws.load();
  // take_port accepts a valid index even when the device cannot open. Index 1 is refused because
  // there is only one machine.
  EXPECT_TRUE(ws.take_port(0));
  EXPECT_FALSE(ws.take_port(1));  // no such machine
  // The result is ignored here; the checks below report a timeout.
  SimProcess::wait_for([&] { return ws.channel(0).snapshot().status.endsWith("Not Connected"); }, 5000);
  const ChannelSnapshot s = ws.channel(0).snapshot();
  EXPECT_FALSE(s.port_open);
  EXPECT_TRUE(s.status.endsWith("Not Connected")) << s.status.toStdString();
  // port_line is exactly "Not Connected", while the status only ends with it.
  EXPECT_EQ(s.port_line, "Not Connected");
  // The channel stays usable: Receive reports the port instead of hanging.
  ws.channel(0).receive();
  EXPECT_TRUE(SimProcess::wait_for(
      [&] { return ws.channel(0).snapshot().status.startsWith("Cannot Initialize Serial Port: "); }, 5000))
      << ws.channel(0).snapshot().status.toStdString();
  // After the failed receive the buttons stay enabled.
  EXPECT_TRUE(ws.channel(0).snapshot().buttons_enabled);
}

}  // namespace
}  // namespace lathmere::test
