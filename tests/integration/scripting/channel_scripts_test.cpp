// Scripts on a channel's own thread: Reset from another thread ends a script that never
// ends by itself, and commands given while a script waits are carried out after it.
#include "app/channel.h"
#include "channel_call.h"
#include "engine_rig.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lathmere::test {
namespace {

// Runs a real Channel named Mill on its own thread, with its data in a temp folder, and gathers
// the channel's status notes under a mutex. The notes arrive on the channel's thread through a
// direct connection while the test reads them on its own thread. Tests write a Lua script, start
// it with run_script, poll the notes for markers, then call reset, post or shutdown from the test
// thread.
struct ScriptedChannel {
  QTemporaryDir dir;
  ProgramState program;
  std::unique_ptr<Channel> channel;
  QMutex mutex;
  QStringList notes;

  ScriptedChannel() {
    program.data_folder = dir.path() + "/";
    channel = std::make_unique<Channel>(0, "Mill", default_record(), program, PortMaker{}, nullptr);
    QObject::connect(&channel->events(), &ChannelEvents::status_note, &channel->events(),
                     [this](int, const QString& t, NoteColour) {
                       QMutexLocker lock(&mutex);
                       notes << t;
                     }, Qt::DirectConnection);
  }
  QString script(const char* name, const QByteArray& text) {
    QFile f(dir.filePath(name));
    (void)f.open(QIODevice::WriteOnly);
    f.write(text);
    return dir.filePath(name);
  }
  // This returns a copy taken under the lock, so callers never hold the mutex while searching.
  QStringList seen() {
    QMutexLocker lock(&mutex);
    return notes;
  }
  bool wait_for_note(const QString& note, int ms = 10000) {
    // It polls every 5 ms for ms/5 rounds: the default 10000 gives 2000 rounds, or at least 10 s.
    for (int i = 0; i < ms / 5; ++i) {
      if (seen().contains(note)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST(ChannelScripts, ResetFromAnotherThreadHaltsAnEndlessScript) {
  ScriptedChannel c;
  c.channel->run_script(c.script("spin.lua", "Note('spinning') while true do end"));
  ASSERT_TRUE(c.wait_for_note("spinning"));
  // The pause lets the script enter its endless loop before reset arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.channel->reset();
  ASSERT_TRUE(c.wait_for_note("Script Halted"));
  // The channel is free again.
  EXPECT_EQ(call(*c.channel, [](ChannelEngine& e) { return e.buttons_are_enabled(); }), true);
}

TEST(ChannelScripts, CommandsGivenWhileAScriptWaitsComeAfterIt) {
  ScriptedChannel c;
  c.channel->run_script(c.script("wait.lua", "Note('waiting') Wait(300) Note('waited')"));
  ASSERT_TRUE(c.wait_for_note("waiting"));
  // This is posted while the script sits in Wait(300); the check below wants "waited" before
  // "command".
  c.channel->post([](ChannelEngine& e) { e.note("command"); });
  ASSERT_TRUE(c.wait_for_note("command"));
  const QStringList notes = c.seen();
  EXPECT_LT(notes.indexOf("waited"), notes.indexOf("command")) << notes.join(" | ").toStdString();
}

TEST(ChannelScripts, ClosingHaltsAWaitingScript) {
  ScriptedChannel c;
  c.channel->run_script(c.script("long.lua", "Note('long') Wait(600000)"));
  ASSERT_TRUE(c.wait_for_note("long"));
  const auto start = std::chrono::steady_clock::now();
  c.channel->shutdown();
  // Shutdown must end the 600000 ms wait, not sit it out, so closing takes under 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace lathmere::test
