// The transfer journal of the real program: `lathmere --headless` on simulated machines,
// and the rows it leaves in journal.db checked against the bytes the simulated controls got
// and the files saved.
#include "headless_program.h"
#include "journal/journal_store.h"
#include "qt_gtest_printers.h"
#include "sim_process.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace lathmere::test {
namespace {

// Lowercase hex SHA-256 of the bytes, the form the expectations compare against each row's sha256
// field.
QString sha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Opens the journal file and returns its rows, filtered by machine when one is given. If the file
// does not open, it records a non-fatal failure and returns no rows, so the caller's size checks
// then fail with the log beside them.
std::vector<JournalRow> journal_rows(const QString& path, const QString& machine = {}) {
  JournalStore store;
  QString error;
  if (!store.open(path, true, &error)) {
    ADD_FAILURE() << "journal: " << error.toStdString();
    return {};
  }
  JournalFilter filter;
  filter.machine = machine;
  return store.query(filter, &error);
}

// One line per row, giving machine, kind, origin, outcome, byte count and file, then the status
// after a bar. It is only used to explain failed expectations.
std::string describe(const std::vector<JournalRow>& rows) {
  std::string s;
  for (const JournalRow& r : rows)
    s += (r.machine + " " + r.kind + " " + r.origin + " " + r.outcome + " " + QString::number(r.bytes) + " " + r.file +
          " | " + r.status + "\n")
             .toStdString();
  return s;
}

// `lathmere ARGS` to its end: exit code and standard output.
std::pair<int, QString> run_lathmere(const QStringList& args) {
  // The wait is capped at 30 seconds. If the program has not finished by then, the result is -1
  // with empty output, so the caller's exit-code expectation fails rather than hanging.
  QProcess p;
  p.start(QStringLiteral(LATHMERE_PATH), args);
  if (!p.waitForFinished(30000)) return {-1, {}};
  return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput())};
}

// Builds a tape-style program: a percent line, the number line, `lines` numbered G01 lines, M30
// and a closing percent. That makes lines + 4 lines in all, so 200 gives 204. X cycles through i %
// 97, so N98 has X1.5.
QByteArray numbered_program(const QByteArray& number, int lines) {
  QByteArray prog = "%\r\n" + number + "\r\n";
  for (int i = 1; i <= lines; ++i) prog += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i % 97) + ".5\r\n";
  return prog + "M30\r\n%\r\n";
}

// Serial settings shared by every machine section below, pasted into each one after its CommDevice
// line.
const QByteArray kLine = "CommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\nCommStopBits=1\r\nCommHandshake=0\r\n";

class JournalOfARunningProgram : public ::testing::Test {
 protected:
  // The temporary folder lasts as long as the test object. Everything the program reads and writes
  // lives under it.
  QTemporaryDir tmp;
  QString data;

  void SetUp() override {
    // The trailing slash lets every later path be written as data + "sub/path". The file paths
    // checked against journal rows are built the same way.
    data = tmp.filePath("data") + "/";
    ASSERT_TRUE(QDir().mkpath(data + "sim") && QDir().mkpath(data + "programs") && QDir().mkpath(data + "received"));
  }
  // Copies the test's own environment and adds LATHMERE_DEMO_START. In these tests its value is
  // ';'-separated items such as send:Machine:file or receive:Machine.
  QProcessEnvironment start_items(const QString& items) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LATHMERE_DEMO_START", items);
    return env;
  }
  // Expects exactly one row of the given kind, as a non-fatal check that prints all rows. It
  // returns the first match, or a default row when there is none, so later field checks on it also
  // fail.
  JournalRow only_row(const std::vector<JournalRow>& rows, const QString& kind) {
    const auto n = std::count_if(rows.begin(), rows.end(), [&](const JournalRow& r) { return r.kind == kind; });
    EXPECT_EQ(n, 1) << kind.toStdString() << "\n" << describe(rows);
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const JournalRow& r) { return r.kind == kind; });
    return it == rows.end() ? JournalRow() : *it;
  }
};

// A send, a receive, an auto-serve Get and Save, and a send stopped by closing the
// program: one row each, with the fingerprint of exactly what went over the line or was
// saved.
TEST_F(JournalOfARunningProgram, EveryTransferLeavesItsRow) {
  const QByteArray prog = numbered_program("O1000", 200);
  const QByteArray part = numbered_program("O4000", 30);
  const QByteArray newpart = "%\r\nO2000\r\nG00 X0 Z0\r\nG01 X10. F0.2\r\nM30\r\n%\r\n";
  const QByteArray lathe = numbered_program("O3000", 50);
  // 3000 lines, so the slow send is still running when the program is closed.
  const QByteArray long_prog = numbered_program("O5000", 3000);
  ASSERT_TRUE(write_file(data + "programs/prog.nc", prog) && write_file(data + "programs/PART.NC", part) &&
              write_file(data + "sim/newpart.nc", newpart) && write_file(data + "sim/lathe.nc", lathe) &&
              write_file(data + "programs/long.nc", long_prog));
  // Four machine sections. Only Router auto-serves, with its default folders given relative to the
  // data folder, as the path checks on its rows show.
  ASSERT_TRUE(write_file(data + "DNC.ini",
                         "[Lathmere]\r\nMultiServer=1\r\n"
                         "[Mill]\r\nCommDevice=sim://mill\r\n" + kLine + "WaitForSignal=0\r\nSendChar20=0\r\n"
                         "[Lathe]\r\nCommDevice=sim://lathe\r\n" + kLine + "EndChar20=1\r\n"
                         "[Router]\r\nCommDevice=sim://router\r\n" + kLine +
                         "AutoServe=1\r\nEndSecondPercent=1\r\nDefaultDir=programs/\r\nDefaultSaveDir=received/\r\n"
                         "DefaultExt=.NC\r\nSendChar20=0\r\n"
                         "[Slow]\r\nCommDevice=sim://slow\r\n" + kLine + "WaitForSignal=0\r\nSendChar20=0\r\n"));
  // Mill: a large buffer and a rate of 0. It writes what it receives to milled.nc, which is
  // compared byte for byte with the program.
  ASSERT_TRUE(write_file(data + "sim/mill.json", R"({"mode":"drip","buffer":256,"rate":0,"output":"milled.nc"})"));
  // Slow has a smaller buffer and a non-zero rate, so its send is still part way through when the
  // program is closed.
  ASSERT_TRUE(write_file(data + "sim/slow.json", R"({"mode":"drip","buffer":64,"rate":300,"output":"slowed.nc"})"));
  // The lathe punches lathe.nc and ends with its end character. That is why the receive row counts
  // one byte more than the file.
  ASSERT_TRUE(write_file(data + "sim/lathe.json",
                         R"({"mode":"punch","punch_file":"lathe.nc","end":"dc4","start_on":"purge","start_delay_ms":0})"));
  // The router's script: it asks for PART and sends one control character. It then takes what is
  // sent into router-got.nc until 800 ms pass without data. Next it asks to save NEWPART and
  // punches newpart.nc. The last long wait keeps the script from ending before the program is
  // closed.
  ASSERT_TRUE(write_file(data + "sim/router.json", R"({"mode":"script","once":true,"steps":[
      {"wait_ms":300}, {"send":"%\r\n(G* PART)\r\n%\r\n"}, {"wait_ms":500}, {"send":"\u0011"},
      {"receive":"router-got.nc","idle_ms":800}, {"send":"%\r\n(S* NEWPART)\r\n%\r\n"}, {"wait_ms":800},
      {"punch":"newpart.nc"}, {"wait_ms":600000}]})"));

  // Three transfers start at launch. The router's get and save are driven by its own script.
  HeadlessProgram lathmere(data, start_items("send:Mill:programs/prog.nc;receive:Lathe;send:Slow:programs/long.nc"));
  ASSERT_TRUE(lathmere.started());
  ASSERT_TRUE(lathmere.wait_log("Mill: Finished Sending")) << lathmere.log().toStdString();
  ASSERT_TRUE(lathmere.wait_log("Lathe: Finished Receiving")) << lathmere.log().toStdString();
  // The router's save has no log line awaited, so the test polls for the saved file instead.
  ASSERT_TRUE(SimProcess::wait_for([&] { return QFile::exists(data + "received/NEWPART.NC"); }, 30000))
      << lathmere.log().toStdString();
  // A fixed pause, since nothing signals that the save's row has been written.
  SimProcess::wait_for([] { return false; }, 800);  // the save's row, and a good part of the slow send
  // Closing the program while Slow is still sending is what makes its row "cancelled".
  ASSERT_TRUE(lathmere.terminate()) << lathmere.log().toStdString();

  const std::vector<JournalRow> rows = journal_rows(data + "journal.db");
  ASSERT_FALSE(rows.empty());
  // Every row must have valid start and end times in order, with the start time stored as UTC.
  for (const JournalRow& r : rows) {
    EXPECT_TRUE(r.started.isValid() && r.ended.isValid() && r.started <= r.ended) << describe({r});
    EXPECT_EQ(r.started.timeSpec(), Qt::UTC);
  }

  // The sends are told apart by machine.
  std::vector<JournalRow> mill = journal_rows(data + "journal.db", "Mill");
  ASSERT_EQ(mill.size(), 1u) << describe(rows);
  EXPECT_EQ(mill[0].kind, "send");
  EXPECT_EQ(mill[0].origin, "command-line");
  EXPECT_EQ(mill[0].outcome, "finished");
  EXPECT_EQ(mill[0].status, "Finished Sending");
  EXPECT_EQ(mill[0].bytes, prog.size());
  // 200 numbered lines plus the four framing lines from numbered_program.
  EXPECT_EQ(mill[0].lines, 204);
  // Native separators are normalised so the comparison also holds on Windows paths.
  EXPECT_EQ(QDir::fromNativeSeparators(mill[0].file), data + "programs/prog.nc");
  EXPECT_EQ(read_file(data + "sim/milled.nc"), prog);
  EXPECT_EQ(mill[0].sha256, sha256(prog));

  std::vector<JournalRow> lathe_rows = journal_rows(data + "journal.db", "Lathe");
  ASSERT_EQ(lathe_rows.size(), 1u) << describe(rows);
  EXPECT_EQ(lathe_rows[0].kind, "receive");
  EXPECT_EQ(lathe_rows[0].outcome, "finished");
  EXPECT_EQ(lathe_rows[0].bytes, lathe.size() + 1) << "the program and its end character";

  std::vector<JournalRow> router = journal_rows(data + "journal.db", "Router");
  std::vector<QString> kinds;
  for (const JournalRow& r : router) kinds.push_back(r.kind);
  // Each request from the router gets its own serve-command row, in the order the requests came,
  // ahead of the transfer it asked for.
  EXPECT_EQ(kinds, (std::vector<QString>{"serve-command", "serve-get", "serve-command", "serve-save"})) << describe(router);
  const JournalRow get = only_row(router, "serve-get");
  EXPECT_EQ(get.origin, "auto-serve");
  EXPECT_EQ(get.outcome, "finished");
  EXPECT_EQ(QDir::fromNativeSeparators(get.file), data + "programs/PART.NC");
  // The get's fingerprint must match both what the router received and the file on disk. So the
  // bytes went over unchanged.
  EXPECT_EQ(get.sha256, sha256(read_file(data + "sim/router-got.nc")));
  EXPECT_EQ(get.sha256, sha256(part));
  const JournalRow saved = only_row(router, "serve-save");
  EXPECT_EQ(saved.outcome, "finished");
  EXPECT_EQ(QDir::fromNativeSeparators(saved.file), data + "received/NEWPART.NC");
  EXPECT_EQ(saved.sha256, sha256(read_file(data + "received/NEWPART.NC")));
  // newpart.nc has six lines. The saved count is only required to exceed three.
  EXPECT_GT(saved.lines, 3);

  // The slow send was stopped by the close: how far it got, and the fingerprint of exactly
  // that much of the program.
  std::vector<JournalRow> slow = journal_rows(data + "journal.db", "Slow");
  ASSERT_EQ(slow.size(), 1u) << describe(rows);
  EXPECT_EQ(slow[0].outcome, "cancelled");
  EXPECT_GT(slow[0].bytes, 0);
  EXPECT_LT(slow[0].bytes, long_prog.size());
  // The fingerprint covers exactly the first `bytes` bytes of the program, not the whole file.
  EXPECT_EQ(slow[0].sha256, sha256(long_prog.left(slow[0].bytes)));
  // The simulated control may hold fewer bytes than were sent, but never any that differ.
  EXPECT_TRUE(long_prog.startsWith(read_file(data + "sim/slowed.nc")));

  // --verify: which machines got exactly these bytes.
  const auto [code, out] = run_lathmere({"--data-dir", data, "journal", "--verify", data + "programs/prog.nc"});
  EXPECT_EQ(code, 0) << out.toStdString();
  EXPECT_TRUE(out.contains("Mill")) << out.toStdString();
  EXPECT_FALSE(out.contains("Router")) << out.toStdString();
  // The saved NEWPART.NC should be traced back to the router's save.
  const auto [code2, out2] = run_lathmere({"--data-dir", data, "journal", "--verify", data + "received/NEWPART.NC"});
  EXPECT_EQ(code2, 0);
  EXPECT_TRUE(out2.contains("Router") && out2.contains("serve-save")) << out2.toStdString();
}

// The control is switched off in the middle of a drip feed: the row says the port was
// lost, and how far the program got.
TEST_F(JournalOfARunningProgram, ALostPortIsOnRecordWithHowFarTheSendGot) {
  // 2000 lines with a 64-byte buffer keeps the send running well past the point where the control
  // is killed.
  const QByteArray prog = numbered_program("O6000", 2000);
  ASSERT_TRUE(write_file(data + "programs/prog.nc", prog));
  const QString link = tmp.filePath("tty-mill");
  // A stand-alone simulated control behind a device path, which the Mill section names as its
  // CommDevice.
  SimProcess control(link, {"--mode", "drip", "--buffer", "64", "--rate", "600"});
  ASSERT_TRUE(control.ok());
  ASSERT_TRUE(write_file(data + "DNC.ini", "[Lathmere]\r\nMultiServer=1\r\n[Mill]\r\nCommDevice=" +
                                               link.toLocal8Bit() + "\r\n" + kLine + "WaitForSignal=0\r\nSendChar20=0\r\n"));
  HeadlessProgram lathmere(data, start_items("send:Mill:programs/prog.nc"));
  ASSERT_TRUE(lathmere.started());
  // The control's buffer fills: the program is on its way.
  ASSERT_FALSE(control.wait_event("xoff", 30000).isEmpty()) << lathmere.log().toStdString() << control.tail();
  // One more second so a fair number of bytes have gone out before the port disappears.
  SimProcess::wait_for([] { return false; }, 1000);
  control.kill();
  // Waiting for the lost port before closing keeps the row's outcome "port-lost" rather than a
  // close-time cancel.
  ASSERT_TRUE(lathmere.wait_log("Not Connected", 10000)) << lathmere.log().toStdString();
  ASSERT_TRUE(lathmere.terminate()) << lathmere.log().toStdString();

  const std::vector<JournalRow> rows = journal_rows(data + "journal.db");
  ASSERT_EQ(rows.size(), 1u) << describe(rows);
  EXPECT_EQ(rows[0].kind, "send");
  EXPECT_EQ(rows[0].outcome, "port-lost");
  EXPECT_TRUE(rows[0].status.contains("Not Connected")) << rows[0].status.toStdString();
  EXPECT_GT(rows[0].bytes, 0);
  EXPECT_LT(rows[0].bytes, prog.size());
  // The prefix rule again: the fingerprint is of the part that got out.
  EXPECT_EQ(rows[0].sha256, sha256(prog.left(rows[0].bytes)));
}

// kill -9 while a send runs: the journal opens and holds every transfer that had ended.
TEST_F(JournalOfARunningProgram, KillNineInTheMiddleOfASendLeavesAReadableJournal) {
  const QByteArray prog = numbered_program("O1000", 100);
  ASSERT_TRUE(write_file(data + "programs/prog.nc", prog) &&
              write_file(data + "programs/long.nc", numbered_program("O5000", 5000)));
  ASSERT_TRUE(write_file(data + "DNC.ini", "[Lathmere]\r\nMultiServer=1\r\n"
                                           "[Mill]\r\nCommDevice=sim://mill\r\n" + kLine + "WaitForSignal=0\r\nSendChar20=0\r\n"
                                           "[Slow]\r\nCommDevice=sim://slow\r\n" + kLine + "WaitForSignal=0\r\n"));
  ASSERT_TRUE(write_file(data + "sim/mill.json", R"({"mode":"drip","buffer":256,"rate":0})"));
  ASSERT_TRUE(write_file(data + "sim/slow.json", R"({"mode":"drip","buffer":64,"rate":300})"));
  HeadlessProgram lathmere(data, start_items("send:Mill:programs/prog.nc;send:Slow:programs/long.nc"));
  ASSERT_TRUE(lathmere.started());
  ASSERT_TRUE(lathmere.wait_log("Mill: Finished Sending")) << lathmere.log().toStdString();
  // Polls the journal itself until Mill's row is there, so the kill comes only after that row is
  // written.
  ASSERT_TRUE(SimProcess::wait_for([&] { return journal_rows(data + "journal.db").size() == 1; }, 10000));
  // The Slow send is still running, so its row is never written. The journal should then hold only
  // Mill's row.
  lathmere.kill9();

  const std::vector<JournalRow> rows = journal_rows(data + "journal.db");
  ASSERT_EQ(rows.size(), 1u) << describe(rows);
  EXPECT_EQ(rows[0].machine, "Mill");
  EXPECT_EQ(rows[0].sha256, sha256(prog));
  // The journal listing must still read the file after the kill and exit with code 0.
  const auto [code, out] = run_lathmere({"--data-dir", data, "journal"});
  EXPECT_EQ(code, 0) << out.toStdString();
  EXPECT_TRUE(out.contains("Mill")) << out.toStdString();
}

// A journal that cannot be made is said once; the transfers go on without it.
TEST_F(JournalOfARunningProgram, AnUnwritableJournalLeavesTransfersWorking) {
  const QByteArray prog = numbered_program("O1000", 100);
  ASSERT_TRUE(write_file(data + "programs/prog.nc", prog));
  // A folder that cannot exist (a file of that name is in the way), even for root.
  ASSERT_TRUE(write_file(tmp.filePath("blocked"), "not a folder"));
  // JournalFile points beneath that blocking file, so the journal cannot be created at that path.
  ASSERT_TRUE(write_file(data + "DNC.ini", "[Lathmere]\r\nMultiServer=1\r\nJournalFile=" +
                                               tmp.filePath("blocked/journal.db").toLocal8Bit() + "\r\n"
                                               "[Mill]\r\nCommDevice=sim://mill\r\n" + kLine + "WaitForSignal=0\r\nSendChar20=0\r\n"));
  ASSERT_TRUE(write_file(data + "sim/mill.json", R"({"mode":"drip","buffer":256,"rate":0,"output":"milled.nc"})"));
  HeadlessProgram lathmere(data, start_items("send:Mill:programs/prog.nc"));
  ASSERT_TRUE(lathmere.started());
  ASSERT_TRUE(lathmere.wait_log("Mill: Finished Sending")) << lathmere.log().toStdString();
  ASSERT_TRUE(lathmere.terminate()) << lathmere.log().toStdString();
  // The send itself must still deliver every byte.
  EXPECT_EQ(read_file(data + "sim/milled.nc"), prog);
  const QString log = lathmere.log();
  // The problem is reported exactly once, not once per transfer.
  EXPECT_EQ(log.count("Transfer journal"), 1) << log.toStdString();
  EXPECT_TRUE(log.contains("transfers go on without it")) << log.toStdString();
}

}  // namespace
}  // namespace lathmere::test
