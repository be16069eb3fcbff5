/*
 * Tests how ports are named in the list: friendly_port_name joins description and maker, and
 * com_port_line writes each entry as "name: = friendly name". The second test runs on whatever
 * ports the computer has and checks that list_com_ports gives one line per entry of
 * com_port_entries, in the same order.
 */
#include "ports/port_list.h"

#include <gtest/gtest.h>

namespace lathmere {
namespace {

TEST(PortList, EntriesReadNameEqualsFriendlyName) {
  struct Row {
    const char* description;
    const char* manufacturer;
    const char* friendly;
  };
  // A description that already names the maker stays as it is. An empty description falls back to
  // the maker, and with both empty the third argument is returned.
  const Row rows[] = {
      {"FT232R USB UART", "FTDI", "FT232R USB UART (FTDI)"},
      {"USB-Serial Controller", "Prolific Technology Inc.", "USB-Serial Controller (Prolific Technology Inc.)"},
      {"FTDI USB Serial", "FTDI", "FTDI USB Serial"},  // maker already named
      {"", "QinHeng Electronics", "QinHeng Electronics"},
      {"", "", "Serial port ttyS0"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(friendly_port_name(QString::fromLatin1(r.description), QString::fromLatin1(r.manufacturer),
                                 QStringLiteral("Serial port ttyS0")),
              QString::fromLatin1(r.friendly));
  }
  ComPortEntry e;
  e.name = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
  e.friendly_name = QStringLiteral("FT232R USB UART (FTDI)");
  EXPECT_EQ(com_port_line(e),
            QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0: = FT232R USB UART (FTDI)"));
}

TEST(PortList, EveryListedPortHasTheEntryForm) {
  // Whatever this computer has: every line is "name: = friendly name", stable names
  // follow their kernel name's entry.
  const QList<ComPortEntry> entries = com_port_entries();
  const QStringList lines = list_com_ports();
  ASSERT_EQ(lines.size(), entries.size());
  for (int i = 0; i < entries.size(); ++i) {
    EXPECT_TRUE(lines[i].startsWith(entries[i].name + QStringLiteral(": = "))) << lines[i].toStdString();
    EXPECT_FALSE(entries[i].friendly_name.isEmpty());
    // An entry whose name differs from its kernel name must be a /dev/serial/by-id path and is
    // never first, since it follows its kernel name's entry.
    if (entries[i].name != entries[i].kernel_name) {
      ASSERT_GT(i, 0);
      EXPECT_TRUE(entries[i].name.startsWith(QStringLiteral("/dev/serial/by-id/")));
    }
  }
}

}  // namespace
}  // namespace lathmere
