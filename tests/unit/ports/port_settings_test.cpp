/*
 * Tests how port settings are worked out. A handshake kind number is mapped to driver flow
 * settings and line levels, and applied to a simulated port. It also covers the list of standard
 * baud rates, the USB chip guessed from device strings or vendor id, and the program-wide chip
 * value. Last, it checks how device text picks a local, TCP, RFC 2217 or simulated backend.
 */
#include "virtual_clock.h"
#include "ports/port_factory.h"
#include "ports/port_handshake.h"
#include "ports/timer_service.h"
#include "sim/virtual_port.h"

#include <gtest/gtest.h>

namespace lathmere {
namespace {

TEST(HandshakeDriverSettings, EachKindSetsTheDriverAndLinesOfTheTable) {
  struct Row {
    int kind;
    DtrControl dtr;
    RtsControl rts;
    XOnXOffMode xonxoff;
    bool set_options, cts_flow, raise_dtr, raise_rts;
  };
  // Kinds 0 and 1 differ only in raising RTS, and kind 2 adds XON/XOFF both ways. Kind 3 lets the
  // driver control DTR and leaves set_options false. Kind 4 hands RTS to the handshake with CTS
  // output flow and leaves RTS unraised. Kind 7, outside these, gets the same settings as kind 1.
  const Row rows[] = {
      {0, DtrControl::Disable, RtsControl::Disable, XOnXOffMode::Disable, true, false, true, false},
      {1, DtrControl::Disable, RtsControl::Disable, XOnXOffMode::Disable, true, false, true, true},
      {2, DtrControl::Disable, RtsControl::Disable, XOnXOffMode::InputOutput, true, false, true, true},
      {3, DtrControl::Enable, RtsControl::Disable, XOnXOffMode::Disable, false, false, true, true},
      {4, DtrControl::Disable, RtsControl::Handshake, XOnXOffMode::Disable, true, true, true, false},
      {7, DtrControl::Disable, RtsControl::Disable, XOnXOffMode::Disable, true, false, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    const HandshakeDriverSettings h = handshake_driver_settings(r.kind);
    EXPECT_EQ(h.flow.DTR, r.dtr);
    EXPECT_EQ(h.flow.RTS, r.rts);
    EXPECT_EQ(h.flow.XOnXOff, r.xonxoff);
    EXPECT_EQ(h.set_options, r.set_options);
    EXPECT_EQ(h.output_cts_flow, r.cts_flow);
    EXPECT_EQ(h.raise_dtr, r.raise_dtr);
    EXPECT_EQ(h.raise_rts, r.raise_rts);
    // Only kind 4 turns the XON indicator off.
    EXPECT_EQ(h.xon_indicator_off, r.kind == 4);
  }
}

TEST(HandshakeDriverSettings, ApplyingToAPortSetsFlowAndRaisesLines) {
  VirtualClock clock;
  // The two ends of a VirtualLine are crossed, so DTR raised on end a reads as CTS on end b.
  VirtualLine line(clock, clock);
  ASSERT_TRUE(line.a().Open());
  ASSERT_TRUE(line.b().Open());
  apply_handshake_to_port(line.a(), 2);
  EXPECT_EQ(line.a().Settings().Flow.XOnXOff, XOnXOffMode::InputOutput);
  EXPECT_TRUE(line.a().DTR());
  EXPECT_TRUE(line.b().CTS());
  apply_handshake_to_port(line.a(), 4);
  EXPECT_TRUE(line.a().Settings().OutputCtsFlow);
  EXPECT_EQ(line.a().Settings().Flow.XOnXOff, XOnXOffMode::Disable);
  // Kind 3 has set_options false, so the CTS output flow set by kind 4 is still there afterwards.
  apply_handshake_to_port(line.a(), 3);  // kind 3 leaves the options alone
  EXPECT_TRUE(line.a().Settings().OutputCtsFlow);
}

TEST(BaudRates, TheListHoldsTheOddRatesAndNothingElse) {
  // Odd rates such as 14400, 56000, 128000 and 256000 are in the list. 7200 and 230400 are not,
  // nor are zero or negative values, and the list holds 15 rates in all.
  for (int b : {110, 14400, 56000, 57600, 128000, 256000}) EXPECT_TRUE(is_standard_baud_rate(b)) << b;
  for (int b : {0, 7200, 230400, -9600}) EXPECT_FALSE(is_standard_baud_rate(b)) << b;
  EXPECT_EQ(standard_baud_rates().size(), 15u);
}

TEST(UsbChip, ClassifiedByStringsThenVendorId) {
  struct Row {
    PortDeviceInfo info;
    int chip_class;
    const char* name;
  };
  auto info = [](QString provider, QString maker, QString service, QString desc, int vid = -1) {
    PortDeviceInfo i;
    i.DriverProvider = provider;
    i.Manufacturer = maker;
    i.Service = service;
    i.Description = desc;
    if (vid >= 0) {
      i.HasVendorId = true;
      i.VendorId = static_cast<std::uint16_t>(vid);
    }
    return i;
  };
  // Chip class is 0 for Prolific and 1 for everything else, Unknown included. The driver provider,
  // manufacturer, service or description decide first, and the vendor id only after them. The last
  // row has FTDI as maker with Prolific's vendor id and is named FTDI.
  const Row rows[] = {
      {info("", "Prolific Technology Inc.", "", "USB-Serial Controller"), 0, "PROLIFIC"},
      {info("", "", "pl2303", ""), 0, "PROLIFIC"},
      {info("", "", "", "", 0x067B), 0, "PROLIFIC"},
      {info("", "FTDI", "ftdi_sio", "FT232R USB UART"), 1, "FTDI"},
      {info("", "", "", "", 0x0403), 1, "FTDI"},
      {info("", "", "", "USB2.0-Ser! CH340"), 1, "CH341"},
      {info("", "", "ch341", ""), 1, "CH341"},
      {info("", "", "", "", 0x1A86), 1, "CH341"},
      {info("ASIX", "", "", ""), 1, "ASIX"},
      {info("", "", "", "", 0x9710), 1, "ASIX"},
      {info("", "Acme", "cdc_acm", "Modem", 0x2341), 1, "Unknown"},
      {info("", "", "", ""), 1, "Unknown"},
      // strings win over the vendor id
      {info("", "FTDI", "", "", 0x067B), 1, "FTDI"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const UsbChip c = classify_usb_chip(r.info);
    EXPECT_EQ(c.chip_class, r.chip_class);
    EXPECT_EQ(c.name, QString::fromLatin1(r.name));
  }
}

TEST(UsbChip, ProgramWideValueFollowsTheLastPortOpened) {
  // The chip value is program-wide, so it is reset first. Class 0 then comes with an empty name,
  // unlike Prolific's class 0.
  reset_usb_chip_for_tests();
  EXPECT_EQ(usb_chip_class(), 0);
  EXPECT_TRUE(usb_chip_name().isEmpty());
  VirtualClock clock;
  VirtualLine ftdi(clock, clock), prolific(clock, clock);
  PortDeviceInfo i;
  i.Manufacturer = QStringLiteral("FTDI");
  // i is changed for the second line after this call, yet the first line still identifies as FTDI,
  // so each port keeps the info it was given.
  ftdi.a().set_device_info(i);
  i.Manufacturer = QStringLiteral("Prolific Technology Inc.");
  prolific.a().set_device_info(i);
  // Each call overwrites the program-wide value, so it follows the last port identified.
  identify_usb_chip(ftdi.a());
  EXPECT_EQ(usb_chip_class(), 1);
  EXPECT_EQ(usb_chip_name(), QStringLiteral("FTDI"));
  identify_usb_chip(prolific.a());
  EXPECT_EQ(usb_chip_class(), 0);
  EXPECT_EQ(usb_chip_name(), QStringLiteral("PROLIFIC"));
}

TEST(PortAddress, DeviceTextChoosesTheBackend) {
  struct Row {
    const char* device;
    int number;
    PortKind kind;
    const char* path_or_host;
    int tcp_port;
    bool error;
    const char* shown;
  };
  // Empty device text with number n means /dev/ttyS(n-1), shown as COMn, so number 0 gives
  // /dev/ttyS-1 and an error. Scheme words ignore case, and brackets around an IPv6 host are
  // dropped. A TCP address with no port, or with port 70000, is an error, and a sim name
  // containing ".." is refused. Non-empty text is shown as written.
  const Row rows[] = {
      {"", 1, PortKind::Local, "/dev/ttyS0", 0, false, "COM1"},
      {"", 4, PortKind::Local, "/dev/ttyS3", 0, false, "COM4"},
      {"", 0, PortKind::Local, "/dev/ttyS-1", 0, true, "COM0"},
      {"/dev/ttyUSB0", 1, PortKind::Local, "/dev/ttyUSB0", 0, false, "/dev/ttyUSB0"},
      {"tcp://10.0.0.5:4001", 1, PortKind::Tcp, "10.0.0.5", 4001, false, "tcp://10.0.0.5:4001"},
      {"RFC2217://moxa.local:950", 1, PortKind::Rfc2217, "moxa.local", 950, false, "RFC2217://moxa.local:950"},
      {"rfc2217://[::1]:2217", 1, PortKind::Rfc2217, "::1", 2217, false, "rfc2217://[::1]:2217"},
      {"tcp://host", 1, PortKind::Tcp, "", 0, true, "tcp://host"},
      {"tcp://host:70000", 1, PortKind::Tcp, "", 0, true, "tcp://host:70000"},
      {"sim://mill", 1, PortKind::Sim, "mill", 0, false, "sim://mill"},
      {"sim://../etc", 1, PortKind::Sim, "../etc", 0, true, "sim://../etc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.device);
    const PortAddress a = parse_port_address(QString::fromLatin1(r.device), r.number);
    EXPECT_EQ(a.kind, r.kind);
    EXPECT_EQ(!a.error.isEmpty(), r.error) << a.error.toStdString();
    if (!r.error) {
      // Host and port are compared only for network kinds; the other kinds compare the device path
      // or sim name.
      if (r.kind == PortKind::Tcp || r.kind == PortKind::Rfc2217) {
        EXPECT_EQ(a.host, QString::fromLatin1(r.path_or_host));
        EXPECT_EQ(a.tcp_port, r.tcp_port);
      } else {
        EXPECT_EQ(a.device, QString::fromLatin1(r.path_or_host));
      }
    }
    EXPECT_EQ(port_display_name(QString::fromLatin1(r.device), r.number), QString::fromLatin1(r.shown));
  }
}

}  // namespace
}  // namespace lathmere
