// Direct-file and binary transfers over real pseudo-terminals: a channel on its own thread
// at one end, lathmere-sim playing the control at the other.
#include "app/channel.h"
#include "channel_call.h"
#include "pty_machine.h"
#include "sim_process.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#define LATHMERE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LATHMERE_TEST_ASAN 1
#endif
#endif

namespace lathmere::test {
#ifdef LATHMERE_TEST_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

namespace {

struct Rig {
  QTemporaryDir dir;
  ProgramState program;
  Rig() { program.data_folder = dir.path() + QLatin1Char('/'); }
  std::unique_ptr<Channel> channel(const MachineSettingsRecord& r) {
    return std::make_unique<Channel>(0, QStringLiteral("Mill"), r, program, default_port_maker(program.data_folder),
                                     nullptr);
  }
};

bool wait_status(Channel& c, const QString& text, int timeout_ms) {
  return SimProcess::wait_for([&] { return c.snapshot().status == text; }, timeout_ms);
}

// The process's resident memory now, in KB (VmRSS of /proc/self/status).
std::int64_t resident_kb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Writes NC lines to `path` until it holds at least `bytes`, in pieces; returns the SHA-1
// of what was written.
QByteArray write_large_program(const QString& path, std::int64_t bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  QCryptographicHash sha(QCryptographicHash::Sha1);
  QByteArray piece;
  std::int64_t written = 0;
  for (std::int64_t n = 1; written < bytes; ++n) {
    piece += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 97) + ".5 Y-" +
             QByteArray::number(n % 53) + " F250\r\n";
    if (piece.size() >= (1 << 20)) {
      f.write(piece);
      sha.addData(piece);
      written += piece.size();
      piece.clear();
    }
  }
  f.write(piece);
  sha.addData(piece);
  return sha.result().toHex();
}

// A program larger than any editor holds is captured to its file line by line: the file
// is the punched program byte for byte, the editor stays empty.
TEST(PtyDirectReceive, AHundredThousandLinesGoToTheFileByteForByte) {
  Rig s;
  const QString link = s.dir.filePath("tty-lathe");
  const QString punch = s.dir.filePath("punch.nc");
  QByteArray program = "%\r\nO1234\r\n";
  for (int n = 1; n <= 100000; ++n)
    program += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 97) + ". Z-" + QByteArray::number(n % 7) +
               ".25\r\n";
  program += "M30\r\n%\r\n";
  ASSERT_TRUE(write_file(punch, program));
  // The control punches the file as it is once the channel's Receive has emptied its input.
  SimProcess sim(link, {"--punch", punch, "--eob", "asis", "--end", "none", "--start-on", "purge",
                        "--start-delay-ms", "0", "--punch-rate", "400000"});
  ASSERT_TRUE(sim.ok());
  MachineSettingsRecord r = pty_record(link, kHandshakeXonXoff);
  r.EndSecondPercent = true;
  auto ch = s.channel(r);
  const QString target = s.dir.filePath("captured.nc");
  ASSERT_TRUE(ch->receive_direct(target));
  ASSERT_TRUE(wait_status(*ch, "Finished Receiving Direct", 120000))
      << ch->snapshot().status.toStdString() << "\n" << sim.tail(8);
  const bool editor_empty = call(*ch, [](ChannelEngine& e) { return e.buffer().is_empty_program(); });
  EXPECT_TRUE(editor_empty);
  const QByteArray got = read_file(target);
  EXPECT_EQ(got.size(), program.size());
  EXPECT_TRUE(got == program);
  EXPECT_EQ(ch->snapshot().file_name, target);
}

// A file of 128 MB, made in the test's folder, reaches a machine that holds the line with
// XOFF whenever its buffer fills, byte for byte, while this process's memory stays flat:
// the file streams from the disk a line at a time. (A pseudo-terminal send tops out near
// 2 MB/s, a 2048-character queue topped up each millisecond: the size keeps the test
// within two minutes; bench/transfer sends 1 GB.)
TEST(PtyDirectSend, ALargeFileArrivesWholeInConstantMemory) {
  Rig s;
  const QString link = s.dir.filePath("tty-mill");
  const QString file = s.dir.filePath("large.nc");
  constexpr std::int64_t kBytes = 128ll << 20;
  const QByteArray sha1 = write_large_program(file, kBytes);
  ASSERT_FALSE(sha1.isEmpty());
  const std::int64_t size = QFileInfo(file).size();
  // The control takes 1.5 MB/s from a 32 KB buffer every 10 ms: it holds the line whenever
  // the line runs ahead of it.
  SimProcess sim(link, {"--mode", "drip", "--buffer", "32768", "--high", "16384", "--low", "4096", "--rate",
                        "1500000", "--flow", "xon", "--digest", "--idle-ms", "600000", "--once"});
  ASSERT_TRUE(sim.ok());
  MachineSettingsRecord r = pty_record(link, kHandshakeXonXoff, 20000000);
  r.send_queue_ms = 50;
  auto ch = s.channel(r);
  call(*ch, [](ChannelEngine& e) { e.open_comm_port(); });
  const std::int64_t before = resident_kb();
  std::int64_t peak = before;
  ASSERT_TRUE(ch->send_direct(file));
  const bool finished = SimProcess::wait_for(
      [&] {
        peak = std::max(peak, resident_kb());
        return ch->snapshot().status == "Finished Sending Direct";
      },
      300000);
  ASSERT_TRUE(finished) << ch->snapshot().status.toStdString() << "\n" << sim.tail(8);
  ASSERT_TRUE(sim.command("end"));
  const QJsonObject report = sim.wait_event("received", 60000);
  ASSERT_FALSE(report.isEmpty()) << sim.tail(8);
  EXPECT_EQ(static_cast<std::int64_t>(report.value("chars").toDouble()), size);
  EXPECT_EQ(report.value("sha1").toString().toLatin1(), sha1);
  EXPECT_GT(report.value("xoffs").toInt(), 0);
  // A tenth of the file, far above what a line at a time needs. Under AddressSanitizer the
  // freed buffers of every line sit in its quarantine (up to 256 MB), so the process grows
  // whatever the program keeps: the checking build checks the bytes, not the memory.
  if (!kAddressSanitizer) {
    EXPECT_LT((peak - before) * 1024, size / 10) << "resident before " << before << " KB, peak " << peak << " KB";
  }
  // What the control counts beyond its buffer also holds what sat in the pseudo-terminal
  // after its XOFF while either process waited for a CPU: reported, not asserted.
  std::printf("[ info ] %lld bytes, %d XOFFs, overflow %d, resident %lld KB before, %lld KB at most\n",
              static_cast<long long>(size), report.value("xoffs").toInt(), report.value("overflow").toInt(),
              static_cast<long long>(before), static_cast<long long>(peak));
}

}  // namespace
}  // namespace lathmere::test
