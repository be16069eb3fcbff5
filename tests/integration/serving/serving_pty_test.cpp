// Auto serve end to end: a channel on its own thread at one end of a pseudo-terminal,
// lathmere-sim at the other punching command programs and taking what comes back.
#include "app/channel.h"
#include "app/workspace.h"
#include "ports/timer_service.h"
#include "serving/auto_serve.h"
#include "settings/ini_file.h"
#include "settings/machine_settings.h"
#include "channel_call.h"
#include "pty_machine.h"
#include "sim_process.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// The operator's steps at the control.
struct Script {
  QJsonArray steps;
  Script& wait(int ms) { return add("wait_ms", ms); }
  // A program punched at the control: every line ended by LF, the closing "%" ends it (its
  // LF then comes in the same read, as a control sends it).
  Script& punch(const QStringList& lines) { return add("send", lines.join(QLatin1Char('\n')) + QLatin1Char('\n')); }
  // Asks for the program the PC holds ready (XON) and keeps what arrives in `file`.
  Script& take(const QString& file) {
    add("send", QString(QChar(17)));
    steps.append(QJsonObject{{"receive", file}, {"idle_ms", 700}});
    return *this;
  }
  Script& add(const char* op, const QJsonValue& v) {
    steps.append(QJsonObject{{QLatin1String(op), v}});
    return *this;
  }
};

struct ServeRig {
  QTemporaryDir dir;
  ProgramState program;
  std::unique_ptr<Channel> channel;
  std::unique_ptr<SimProcess> sim;
  int last_step = -1;

  QString path(const QString& name) const { return dir.filePath(name); }

  template <typename F>
  bool start(const Script& script, F adjust) {
    program.data_folder = path("data") + QLatin1Char('/');
    for (const char* d : {"data", "read", "save", "backup"}) QDir().mkpath(path(QLatin1String(d)));
    QFile f(path("script.json"));
    if (!f.open(QIODevice::WriteOnly)) return false;
    // The control stays on the line after the script, so the channel is checked while its
    // port is still connected.
    QJsonArray steps = script.steps;
    steps.append(QJsonObject{{QStringLiteral("wait_ms"), 3000}});
    last_step = static_cast<int>(steps.size()) - 1;
    f.write(QJsonDocument(steps).toJson());
    f.close();
    const QString link = path("tty-lathe");
    sim = std::make_unique<SimProcess>(link, QStringList{"--script", path("script.json"), "--once"});
    if (!sim->ok()) return false;

    MachineSettingsRecord r = pty_record(link, kHandshakeXonXoff, 115200);
    r.auto_dnc_flag = true;
    r.WaitForSignalChecked = true;
    r.EndSecondPercent = true;
    r.EndChar20 = true;
    r.DefaultExtension = QStringLiteral(".NC");
    r.DefaultReadDirectory = path("read") + QLatin1Char('/');
    r.DefaultSaveDirectory = path("save") + QLatin1Char('/');
    r.backup_directory = path("backup") + QLatin1Char('/');
    adjust(r);
    channel = std::make_unique<Channel>(0, QStringLiteral("Lathe"), r, program,
                                        default_port_maker(program.data_folder), nullptr);
    // The channel's own auto serve waits for the operator's first command.
    channel->start_auto_serve();
    return SimProcess::wait_for(
        [&] { return channel->snapshot().status == QLatin1String("Waiting for Server Command"); }, 5000);
  }
  bool start(const Script& script) {
    return start(script, [](MachineSettingsRecord&) {});
  }

  // The script ran to its end and the channel waits for the next command: it receives,
  // sends nothing and has no command pending.
  bool finished(int timeout_ms = 60000) {
    for (;;) {
      const QJsonObject step = sim->wait_event(QStringLiteral("step"), timeout_ms);
      if (step.isEmpty()) return false;
      if (step.value(QStringLiteral("index")).toInt() == last_step) break;
    }
    return SimProcess::wait_for(
        [&] {
          return call(*channel, [](ChannelEngine& e) {
            return e.receive_active() && !e.rec().punching && !e.send_task_running() && e.rec().receive_or_send == 0;
          });
        },
        2500);
  }

  ~ServeRig() {
    channel.reset();
    sim.reset();
  }
};

const QStringList kAbc = {"%", "O1000", "(ABC)", "N10 G00 X0 Z0", "N20 G01 X10. F0.2", "N30 M30", "%"};

TEST(AutoServePty, GetServesFilesAndTellsWhatIsMissing) {
  ServeRig rig;
  Script s;
  s.wait(800)
      .punch({"%", "(G* ABC)", "%"}).wait(1000).take(rig.path("got-abc.nc"))
      .punch({"%", "(G* NOPE)", "%"}).wait(1000).take(rig.path("got-file.nc"))
      .punch({"%", "(G* nodir/NOPE)", "%"}).wait(1000).take(rig.path("got-path.nc"));
  ASSERT_TRUE(write_file(rig.path("read/ABC.NC"), crlf(kAbc)));
  ASSERT_TRUE(rig.start(s)) << rig.channel->snapshot().status.toStdString();
  ASSERT_TRUE(rig.finished()) << rig.channel->snapshot().status.toStdString() << "\n" << rig.sim->tail(12);
  EXPECT_EQ(read_file(rig.path("got-abc.nc")), crlf(kAbc));
  EXPECT_EQ(read_file(rig.path("got-file.nc")), crlf({"%", "O0099", "(NOPE.NC)", "(FILE NOT FOUND)", "M30", "%"}));
  EXPECT_EQ(read_file(rig.path("got-path.nc")), crlf({"%", "O0099", "(NOPE.NC)", "(PATH NOT FOUND)", "M30", "%"}));
}

TEST(AutoServePty, SaveKeepsABackupAndTheLogGoesBack) {
  ServeRig rig;
  const QStringList part = {"%", "O2000", "N10 G00 X0", "N20 M30", "%"};
  Script s;
  s.wait(800)
      .punch({"%", "(S* NEW)", "%"}).wait(1000)
      .punch(part).wait(800)
      .punch({"%", "(L*)", "%"}).wait(1000).take(rig.path("got-log.nc"));
  ASSERT_TRUE(rig.start(s));
  ASSERT_TRUE(rig.finished()) << rig.channel->snapshot().status.toStdString() << "\n" << rig.sim->tail(12);
  EXPECT_EQ(read_file(rig.path("save/NEW.NC")), crlf(part));
  EXPECT_EQ(read_file(rig.path("backup/NEW-01.NC")), crlf(part));
  const QByteArray log = read_file(rig.path("data/log.nc"));
  EXPECT_TRUE(log.startsWith("%\r\n(L* )\r\n(SAVED FILES LOG)\r\n(" + rig.path("save/NEW.NC").toUpper().toLatin1()));
  EXPECT_TRUE(log.endsWith(QByteArray::number(crlf(part).size()) + "CHARS)\r\n%\r\n"));
  EXPECT_EQ(read_file(rig.path("got-log.nc")), log);
}

TEST(AutoServePty, ResetInTheMiddleOfASaveSavesNothing) {
  ServeRig rig;
  Script s;
  s.wait(800)
      .punch({"%", "(S* NEW)", "%"}).wait(1000)
      .punch({"%", "O2000", "N10 G00 X0", "(X*)"}).wait(800)
      .punch({"%", "(G* ABC)", "%"}).wait(1000).take(rig.path("got-abc.nc"));
  ASSERT_TRUE(write_file(rig.path("read/ABC.NC"), crlf(kAbc)));
  ASSERT_TRUE(rig.start(s));
  ASSERT_TRUE(rig.finished()) << rig.channel->snapshot().status.toStdString() << "\n" << rig.sim->tail(12);
  EXPECT_FALSE(QFileInfo::exists(rig.path("save/NEW.NC")));
  EXPECT_FALSE(QFileInfo::exists(rig.path("data/log.nc")));
  EXPECT_EQ(read_file(rig.path("got-abc.nc")), crlf(kAbc));
}

TEST(AutoServePty, ProgramNumberNamesTheSavedProgram) {
  ServeRig rig;
  const QStringList shaft = {"%", "O0012 (SHAFT)", "G50 S2000", "G00 X50. Z2.", "M30", "%"};
  Script s;
  s.wait(800).punch(shaft).wait(1000);
  ASSERT_TRUE(rig.start(s, [](MachineSettingsRecord& r) { r.AutoSaveCommand = QStringLiteral("O"); }));
  ASSERT_TRUE(rig.finished()) << rig.channel->snapshot().status.toStdString() << "\n" << rig.sim->tail(12);
  EXPECT_EQ(read_file(rig.path("save/0012.NC")).toStdString(), crlf(shaft).toStdString());
  EXPECT_TRUE(read_file(rig.path("data/log.nc")).contains(rig.path("save/0012.NC").toUpper().toLatin1()));
}

}  // namespace
}  // namespace lathmere::test
