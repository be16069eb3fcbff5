// A pseudo-terminal carries bytes, not a line format: a machine set up as 7 data bits with
// parity opens on one, with one note saying what was not set.
#include "port_test_support.h"
#include "qt_gtest_printers.h"
#include "ports/port_local.h"

#include <gtest/gtest.h>

namespace lathmere {
namespace {

using namespace testing_support;

PortSettings seven_even_two(const QString& device) {
  PortSettings s;
  s.DeviceName = device;
  s.BaudRate = 4800;
  s.DataBits = 7;
  s.Parity = PortParity::Even;
  s.StopBits = 2;
  return s;
}

// A local port on the pseudo-terminal with a recording listener.
struct PtyPort {
  Pty pty;
  LocalSerialPort port{pty.path};
  Recorder rec;
  PtyPort() {
    rec.port = &port;
    port.SetListener(&rec);
  }
};

std::vector<QString> settings_notes(const Recorder& rec) {
  std::vector<QString> out;
  for (const auto& e : rec.errors)
    if (e.first == PortErrorKind::Settings) out.push_back(e.second);
  return out;
}

TEST(PtyLineFormat, SevenDataBitsWithParityOpenWithOneNote) {
  PtyPort p;
  ASSERT_GE(p.pty.master, 0);
  Pty& pty = p.pty;
  LocalSerialPort& port = p.port;
  Recorder& rec = p.rec;
  port.ApplySettings(seven_even_two(pty.path));
  ASSERT_TRUE(port.Open()) << port.LastError().toStdString();
  ASSERT_TRUE(wait_until([&] { return !settings_notes(rec).empty(); }, 2000));
  const std::vector<QString> notes = settings_notes(rec);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].contains("pseudo-terminal")) << notes[0].toStdString();
  EXPECT_TRUE(notes[0].contains("7 data bits")) << notes[0].toStdString();
  EXPECT_TRUE(notes[0].contains("parity")) << notes[0].toStdString();

  // The same settings again, and a close and reopen: nothing new to say.
  port.ApplySettings(seven_even_two(pty.path));
  port.Close();
  ASSERT_TRUE(port.Open()) << port.LastError().toStdString();
  wait_until([] { return false; }, 200);
  EXPECT_EQ(settings_notes(rec).size(), 1u);

  // Bytes pass both ways.
  ASSERT_TRUE(port.WriteAnsiString(QByteArray("G01X1\r\n")));
  EXPECT_EQ(pty.read_for(2000, 7), QByteArray("G01X1\r\n"));
  ASSERT_TRUE(pty.write_all("O1\n"));
  EXPECT_TRUE(wait_until([&] { return rec.data == "O1\n"; }, 2000)) << rec.data.toStdString();
}

TEST(PtyLineFormat, EightDataBitsWithoutParityOpenWithoutANote) {
  PtyPort p;
  ASSERT_GE(p.pty.master, 0);
  Pty& pty = p.pty;
  LocalSerialPort& port = p.port;
  Recorder& rec = p.rec;
  PortSettings s;
  s.DeviceName = pty.path;
  s.BaudRate = 9600;
  port.ApplySettings(s);
  ASSERT_TRUE(port.Open()) << port.LastError().toStdString();
  wait_until([] { return false; }, 200);
  EXPECT_TRUE(settings_notes(rec).empty());
}

}  // namespace
}  // namespace lathmere
