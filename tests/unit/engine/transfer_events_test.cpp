// Transfer events on the virtual line: every start of a send or a receive is followed by
// exactly one end with its outcome, file name, byte count and the status that ended it.
#include "engine_rig.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

QStringList long_program() {
  QStringList prog;
  for (int i = 0; i < 100; ++i) prog << QStringLiteral("N%1 G01 X%2").arg(i).arg(i);
  return prog;
}

struct EventCase {
  const char* name;
  TransferKind kind;
  void (*act)(Rig&);  // starts the transfer and ends it
  TransferOutcome outcome;
  const char* detail;    // the end's detail starts with this
  bool bytes_are_wire;   // the count is what the machine got (send) or punched (receive)
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class TransferEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(TransferEvents, OneStartAndOneEndWithTheOutcome) {
  const EventCase& c = GetParam();
  Rig rig(sending_record());
  rig.rec().nc_filename = QStringLiteral("/nc/PART1.NC");
  c.act(rig);
  rig.run(1000);
  const auto& ev = rig.obs.transfers.events;
  ASSERT_EQ(ev.size(), 2u) << c.name;
  EXPECT_TRUE(ev[0].started);
  EXPECT_EQ(ev[0].kind, c.kind);
  EXPECT_FALSE(ev[1].started);
  EXPECT_EQ(ev[1].kind, c.kind);
  EXPECT_EQ(ev[1].outcome, c.outcome);
  EXPECT_TRUE(ev[1].detail.startsWith(QLatin1String(c.detail))) << ev[1].detail.toStdString();
  if (c.kind == TransferKind::Send) {
    EXPECT_EQ(ev[0].file_name, "/nc/PART1.NC");
    EXPECT_EQ(ev[1].file_name, "/nc/PART1.NC");
  }
  if (c.bytes_are_wire) {
    EXPECT_EQ(ev[1].bytes, c.kind == TransferKind::Send ? rig.machine->got.size() : 11);
  }
  EXPECT_GT(ev[1].bytes, 0);
  // A send's fingerprint is that of exactly the bytes the machine got (as far as they
  // went), with its end-of-block characters as lines.
  if (c.kind == TransferKind::Send && c.outcome != TransferOutcome::Failed) {
    const QByteArray got = rig.machine->got;
    EXPECT_EQ(ev[1].sha256, QCryptographicHash::hash(got, QCryptographicHash::Sha256).toHex()) << c.name;
    EXPECT_EQ(ev[1].lines, got.count('\n')) << c.name;
    EXPECT_GT(ev[1].lines, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferEvents,
    ::testing::Values(
        EventCase{"FinishedSend", TransferKind::Send,
                  [](Rig& rig) {
                    rig.program_lines(kProgram);
                    rig.engine->send_button();
                    ASSERT_TRUE(sent(rig));
                  },
                  TransferOutcome::Finished, "Finished Sending", true},
        EventCase{"CancelledSend", TransferKind::Send,
                  [](Rig& rig) {
                    rig.program_lines(long_program());
                    rig.engine->send_button();
                    ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= 100; }));
                    rig.engine->stop_script_abort();
                  },
                  TransferOutcome::Cancelled, "Send Cancelled", false},
        EventCase{"PortLostMidSend", TransferKind::Send,
                  [](Rig& rig) {
                    rig.program_lines(long_program());
                    rig.engine->send_button();
                    ASSERT_TRUE(rig.run_until([&] { return rig.machine->got.size() >= 100; }));
                    rig.line.a().unplug();
                  },
                  TransferOutcome::Failed, "COM1 Not Connected", false},
        EventCase{"FinishedReceive", TransferKind::Receive,
                  [](Rig& rig) {
                    rig.engine->receive_button();
                    rig.machine->send("O1\nG01 X1\n\x14");  // 11 characters
                    ASSERT_TRUE(rig.run_until([&] { return rig.has_note("Finished Receiving"); }));
                  },
                  TransferOutcome::Finished, "Finished Receiving", true},
        EventCase{"ReceiveCleared", TransferKind::Receive,
                  [](Rig& rig) {
                    rig.engine->receive_button();
                    rig.machine->send("O1\nG01");
                    rig.run(100);
                    rig.engine->clear_button_click();
                  },
                  TransferOutcome::Cancelled, "Clear", false}),
    [](const auto& p) { return std::string(p.param.name); });

// A Send whose port does not open never started: it reports a failed end alone.
TEST(TransferEventsStart, SendOnAPortThatDoesNotOpenReportsAFailedEnd) {
  Rig rig(sending_record());
  rig.line.a().set_open_failure("No such device");
  rig.program_lines(kProgram);
  rig.engine->send_button();
  rig.run(500);
  const auto& ev = rig.obs.transfers.events;
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_FALSE(ev[0].started);
  EXPECT_EQ(ev[0].outcome, TransferOutcome::Failed);
  EXPECT_TRUE(ev[0].detail.startsWith("Cannot Initialize Serial Port")) << ev[0].detail.toStdString();
}

// A send waiting for the machine's XON has started; Reset ends it as cancelled, once.
TEST(TransferEventsStart, ResetWhileWaitingForXonEndsTheSendOnce) {
  MachineSettingsRecord r = sending_record();
  r.WaitForSignalChecked = true;
  Rig rig(r);
  rig.program_lines(kProgram);
  rig.engine->send_button();
  ASSERT_TRUE(rig.run_until([&] { return rig.rec().waiting_for_xon_to_punch; }));
  ASSERT_EQ(rig.obs.transfers.events.size(), 1u);
  rig.engine->reset_button_click();
  rig.machine->send("\x11");
  rig.run(1000);
  const auto& ev = rig.obs.transfers.events;
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].outcome, TransferOutcome::Cancelled);
  EXPECT_EQ(ev[1].bytes, 0);
  EXPECT_TRUE(rig.machine->got.isEmpty());
}

}  // namespace
}  // namespace lathmere::test
