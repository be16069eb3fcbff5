// Faults on the real program and real files: `lathmere --headless` on a data folder, with
// lathmere-sim at the other end of a pseudo-terminal playing the control. Saves that fail
// or are cut short come from a preloaded library (fault_shim.c) that fills the disk or
// stops the process inside a save; a control switched off mid-program is a killed simulator.
#include "headless_program.h"
#include "sim_process.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>

namespace lathmere::test {
namespace {

// Every file of a folder (hidden ones too) with its bytes.
std::map<QString, QByteArray> folder_files(const QString& dir) {
  std::map<QString, QByteArray> files;
  for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden)) files[name] = read_file(dir + "/" + name);
  return files;
}

std::string names(const std::map<QString, QByteArray>& files) {
  std::string s;
  for (const auto& [name, bytes] : files) s += name.toStdString() + " ";
  return s;
}

// A fault of the preloaded library (the variables are described in fault_shim.c).
struct Fault {
  QString dir = {};          // the folder it strikes in
  QString call = {};         // write | fsync | rename
  QString action = {};       // fail | hold
  QString name = {};         // only files whose name contains this; empty: all
  QString marker = {};       // made when it strikes
  QString switch_file = {};  // it holds while this file exists; empty: always
  int room = 0;              // fail at write: bytes that still fit

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", QStringLiteral(LATHMERE_FAULT_SHIM));
    env.insert("LATHMERE_FAULT_DIR", dir);
    env.insert("LATHMERE_FAULT_CALL", call);
    env.insert("LATHMERE_FAULT_ACTION", action);
    env.insert("LATHMERE_FAULT_ROOM", QString::number(room));
    if (!name.isEmpty()) env.insert("LATHMERE_FAULT_NAME", name);
    if (!marker.isEmpty()) env.insert("LATHMERE_FAULT_MARKER", marker);
    if (!switch_file.isEmpty()) env.insert("LATHMERE_FAULT_SWITCH", switch_file);
    return env;
  }
};

// A machine in auto serve whose save folder holds PART1.NC with two numbered copies in the
// backup folder; the operator at the control saves a new PART1 (S* PART1), each step on the
// test's go.
class AutoServeSaveFault : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString data, save, backup;
  const QByteArray old_part = crlf({"%", "O1000", "(PART1 AS IT WAS)", "G00 X0 Z0", "M30", "%"});
  const QByteArray old_copy1 = crlf({"%", "O1000", "(FIRST COPY)", "M30", "%"});
  const QByteArray old_copy2 = crlf({"%", "O1000", "(SECOND COPY)", "M30", "%"});
  const QStringList new_part = {"%", "O1000", "(PART1 NEW)", "N10 G00 X0 Z0", "N20 G01 X10. F0.2", "N30 M30", "%"};
  std::unique_ptr<SimProcess> control;
  std::unique_ptr<HeadlessProgram> lathmere;

  void SetUp() override {
    data = tmp.filePath("data") + "/";
    save = tmp.filePath("save");
    backup = tmp.filePath("backup");
    for (const QString& d : {data, save, backup}) ASSERT_TRUE(QDir().mkpath(d));
    ASSERT_TRUE(write_file(save + "/PART1.NC", old_part));
    ASSERT_TRUE(write_file(backup + "/PART1-01.NC", old_copy1));
    ASSERT_TRUE(write_file(backup + "/PART1-02.NC", old_copy2));
  }

  // Starts the control and the program (with the fault's environment); true once the
  // machine waits for the operator's command.
  bool start(const Fault& fault) {
    const QString link = tmp.filePath("tty-lathe");
    const QString script = tmp.filePath("operator.json");
    const QJsonArray steps = {
        QJsonObject{{"wait_go", true}}, QJsonObject{{"send", "%\n(S* PART1)\n%\n"}},
        QJsonObject{{"wait_go", true}}, QJsonObject{{"send", new_part.join('\n') + '\n'}},
        QJsonObject{{"wait_ms", 600000}}};
    if (!write_file(script, QJsonDocument(steps).toJson())) return false;
    control = std::make_unique<SimProcess>(link, QStringList{"--script", script});
    if (!control->ok()) return false;
    const QByteArray ini = "[Lathmere]\r\nMultiServer=1\r\n[Lathe]\r\nCommDevice=" + link.toLocal8Bit() +
                           "\r\nCommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\nCommStopBits=1\r\n"
                           "CommHandshake=0\r\nAutoServe=1\r\nEndSecondPercent=1\r\nDefaultExt=.NC\r\n"
                           "DefaultSaveDir=" + save.toLocal8Bit() + "/\r\nBackupDirectory=" +
                           backup.toLocal8Bit() + "/\r\n";
    if (!write_file(data + "DNC.ini", ini)) return false;
    lathmere = std::make_unique<HeadlessProgram>(data, fault.environment());
    return lathmere->started() && lathmere->wait_log("Lathe: Waiting for Server Command");
  }

  // The operator saves the new PART1: the command, then the program, each once the channel
  // listens (its Receive has emptied the port's input). True once the program has been sent.
  bool operator_saves_part1() {
    if (control->wait_event("pc_purged_input", 30000).isEmpty() || !control->command("go")) return false;
    if (!lathmere->wait_log("Lathe: Waiting to Receive File PART1.NC")) return false;
    return !control->wait_event("pc_purged_input", 30000).isEmpty() && control->command("go");
  }

  // PART1.NC and its numbered copies are as they were, and no copy was added.
  void expect_old_files_intact() {
    EXPECT_EQ(read_file(save + "/PART1.NC"), old_part);
    const auto copies = folder_files(backup);
    EXPECT_EQ(copies.size(), 2u) << names(copies);
    EXPECT_EQ(read_file(backup + "/PART1-01.NC"), old_copy1);
    EXPECT_EQ(read_file(backup + "/PART1-02.NC"), old_copy2);
  }
};

struct DiskFullCase {
  const char* name;
  const char* call;
  int room;
};

void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class DiskFullDuringASave : public AutoServeSaveFault, public ::testing::WithParamInterface<DiskFullCase> {};

// The disk fills up while the received program is saved over PART1.NC: the old file and
// its copies stay as they were, the status line says why, and the program is not lost: it
// is kept and saved once there is room again (here: when the service closes).
TEST_P(DiskFullDuringASave, KeepsTheOldFilesAndTheReceivedProgram) {
  const DiskFullCase& c = GetParam();
  const QString full = tmp.filePath("disk-is-full");
  ASSERT_TRUE(write_file(full, "1"));
  const Fault fault{.dir = save, .call = c.call, .action = "fail", .marker = tmp.filePath("struck"),
                    .switch_file = full, .room = c.room};
  ASSERT_TRUE(start(fault)) << (lathmere ? lathmere->log().toStdString() : std::string());
  ASSERT_TRUE(operator_saves_part1()) << lathmere->log().toStdString() << control->tail(8);
  ASSERT_TRUE(lathmere->wait_log("Lathe: Save: " + save + "/PART1.NC: No space left on device"))
      << lathmere->log().toStdString() << control->tail(6);
  EXPECT_TRUE(QFileInfo::exists(tmp.filePath("struck"))) << "the fault struck at " << c.call;
  expect_old_files_intact();
  EXPECT_FALSE(QFileInfo::exists(data + "log.nc")) << "nothing was saved, nothing is logged";

  // Room again; the service closes and keeps what it received.
  ASSERT_TRUE(QFile::remove(full));
  ASSERT_TRUE(lathmere->terminate()) << lathmere->log().toStdString();
  EXPECT_EQ(read_file(save + "/PART1.NC"), old_part);
  const auto saved = folder_files(save);
  ASSERT_EQ(saved.size(), 2u) << "no half-written or temporary file is left: " << names(saved);
  const auto kept = std::find_if(saved.begin(), saved.end(), [](const auto& f) { return f.first.startsWith("Lathe-"); });
  ASSERT_NE(kept, saved.end()) << names(saved) << "\n" << lathmere->log().toStdString();
  EXPECT_EQ(kept->second, crlf(new_part));
  EXPECT_EQ(read_file(backup + "/PART1-01.NC"), old_copy1);
  EXPECT_EQ(read_file(backup + "/PART1-02.NC"), old_copy2);
}

INSTANTIATE_TEST_SUITE_P(Calls, DiskFullDuringASave,
                         ::testing::Values(DiskFullCase{"Write", "write", 20}, DiskFullCase{"Fsync", "fsync", 0},
                                           DiskFullCase{"Rename", "rename", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// The save itself fits but the numbered copy does not: the program is saved, the copies
// already there stay as they were, no partial copy is left, and the status says so.
TEST_F(AutoServeSaveFault, ACopyThatDoesNotFitLeavesTheOtherCopiesAndSaysSo) {
  const Fault fault{.dir = backup, .call = "write", .action = "fail", .room = 20};
  ASSERT_TRUE(start(fault)) << (lathmere ? lathmere->log().toStdString() : std::string());
  ASSERT_TRUE(operator_saves_part1()) << lathmere->log().toStdString() << control->tail(8);
  ASSERT_TRUE(lathmere->wait_log("Lathe: Save: " + backup + "/PART1-03.NC: No space left on device"))
      << lathmere->log().toStdString();
  EXPECT_EQ(read_file(save + "/PART1.NC"), crlf(new_part));
  const auto copies = folder_files(backup);
  EXPECT_EQ(copies.size(), 2u) << names(copies);
  EXPECT_EQ(read_file(backup + "/PART1-01.NC"), old_copy1);
  EXPECT_EQ(read_file(backup + "/PART1-02.NC"), old_copy2);
}

struct KillCase {
  const char* name;
  const char* call;  // where the process is stopped before it is killed
  bool settings;     // DNC.ini at close; else the received program's save
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledInsideASave : public AutoServeSaveFault, public ::testing::WithParamInterface<KillCase> {};

// kill -9 while a file is being replaced, at the flush and at the rename: the file is the
// old one, byte for byte (the new one never shows half-written).
TEST_P(KilledInsideASave, LeavesTheOldFileWhole) {
  const KillCase& c = GetParam();
  const QString marker = tmp.filePath("inside");
  if (c.settings) {
    // SaveLastMachine writes [Lathmere] into DNC.ini when the service closes.
    const QByteArray ini = "; the shop's settings\r\n[Lathmere]\r\nMultiServer=1\r\nSaveLastMachine=1\r\n"
                           "LastMachine=Mill\r\n\r\n[Lathe]\r\nCommDevice=sim://lathe\r\n; keep this\r\n"
                           "[Mill]\r\nCommDevice=sim://mill\r\n";
    ASSERT_TRUE(write_file(data + "DNC.ini", ini));
    const Fault fault{.dir = tmp.filePath("data"), .call = c.call, .action = "hold", .name = "DNC.ini", .marker = marker};
    HeadlessProgram program(data, fault.environment());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.wait_log("Lathe: sim://lathe Ready")) << program.log().toStdString();
    program.ask_to_close();
    ASSERT_TRUE(SimProcess::wait_for([&] { return QFileInfo::exists(marker); }, 20000)) << program.log().toStdString();
    program.kill9();
    EXPECT_EQ(read_file(data + "DNC.ini"), ini);
    return;
  }
  const Fault fault{.dir = save, .call = c.call, .action = "hold", .name = "PART1", .marker = marker};
  ASSERT_TRUE(start(fault)) << (lathmere ? lathmere->log().toStdString() : "");
  ASSERT_TRUE(operator_saves_part1()) << lathmere->log().toStdString() << control->tail(8);
  ASSERT_TRUE(SimProcess::wait_for([&] { return QFileInfo::exists(marker); }, 30000)) << lathmere->log().toStdString();
  EXPECT_TRUE(read_file(marker).startsWith(c.call)) << read_file(marker).toStdString();
  lathmere->kill9();
  expect_old_files_intact();
}

INSTANTIATE_TEST_SUITE_P(Points, KilledInsideASave,
                         ::testing::Values(KillCase{"SaveAtFsync", "fsync", false},
                                           KillCase{"SaveAtRename", "rename", false},
                                           KillCase{"SettingsAtFsync", "fsync", true},
                                           KillCase{"SettingsAtRename", "rename", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The control is switched off in the middle of punching a program to the service: the loss
// is in the log, and what arrived is kept as the receive rules say: with nobody to ask,
// the service saves it under a new name when it closes.
TEST(HeadlessPeerGone, WhatArrivedIsSavedAtCloseAndTheLossIsLogged) {
  QTemporaryDir tmp;
  const QString data = tmp.filePath("data") + "/";
  const QString save = tmp.filePath("save");
  ASSERT_TRUE(QDir().mkpath(data) && QDir().mkpath(save));
  QStringList prog = {"%", "O3000"};
  for (int n = 1; n <= 400; ++n) prog << QStringLiteral("N%1 G01 X%2. Z-1.5 F0.2").arg(n * 10).arg(n % 83);
  prog << "M30" << "%";
  ASSERT_TRUE(write_file(tmp.filePath("punch.nc"), crlf(prog)));
  const QString link = tmp.filePath("tty-lathe");
  // About 12 KB at 600 characters a second, from the moment the service listens.
  SimProcess control(link, {"--punch", tmp.filePath("punch.nc"), "--start-on", "purge", "--start-delay-ms", "0",
                            "--punch-rate", "600"});
  ASSERT_TRUE(control.ok());
  ASSERT_TRUE(write_file(data + "DNC.ini", "[Lathmere]\r\nMultiServer=1\r\n[Lathe]\r\nCommDevice=" + link.toLocal8Bit() +
                                               "\r\nCommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\n"
                                               "CommStopBits=1\r\nCommHandshake=0\r\nEndSecondPercent=1\r\n"
                                               "DefaultExt=.NC\r\nDefaultSaveDir=" + save.toLocal8Bit() + "/\r\n"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LATHMERE_DEMO_START", "receive:Lathe");
  HeadlessProgram lathmere(data, env);
  ASSERT_TRUE(lathmere.started());
  ASSERT_TRUE(lathmere.wait_log("Lathe: Receiving Data")) << lathmere.log().toStdString() << control.tail();
  SimProcess::wait_for([] { return false; }, 1500);  // a few dozen lines more
  control.kill();
  ASSERT_TRUE(lathmere.wait_log("Lathe: " + link + " Not Connected: " + link +
                                " is no longer available (the device hung up)", 10000))
      << lathmere.log().toStdString();
  ASSERT_TRUE(lathmere.terminate()) << lathmere.log().toStdString();

  const auto saved = folder_files(save);
  ASSERT_EQ(saved.size(), 1u) << names(saved) << "\n" << lathmere.log().toStdString();
  EXPECT_TRUE(saved.begin()->first.startsWith("Lathe-")) << names(saved);
  QStringList kept = QString::fromLatin1(saved.begin()->second).split("\r\n");
  if (kept.last().isEmpty()) kept.removeLast();  // the break after the last line
  ASSERT_GE(kept.size(), 3) << "more than the first line arrived";
  ASSERT_LT(kept.size(), prog.size()) << "the control went before the end of the program";
  // Every line as punched; the last as far as it came.
  for (qsizetype i = 0; i + 1 < kept.size(); ++i) EXPECT_EQ(kept[i], prog[i]) << "line " << i + 1;
  EXPECT_TRUE(prog[kept.size() - 1].startsWith(kept.back())) << kept.back().toStdString();
}

}  // namespace
}  // namespace lathmere::test
