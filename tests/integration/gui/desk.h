// The window tests' rig: a data folder of simulated machines (sim:// drip-feed controls
// whose received programs land in DATA/sim/), the workspace with the question relay, and
// the main window on it, opened as the program opens it.
#pragma once

#include "app/question_relay.h"
#include "app/workspace.h"
#include "gui/main_window.h"
#include "gui/message_dialog.h"
#include "sim_process.h"
#include "test_files.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace lathmere::test {

inline bool wait_until(const std::function<bool()>& done, int ms = 20000) { return SimProcess::wait_for(done, ms); }

// A machine section on a sim:// drip-feed control.
inline QByteArray sim_machine(const char* name, const char* sim, const QByteArray& extra = {}) {
  return QByteArray("[") + name + "]\nCommDevice=sim://" + sim +
         "\nCommBaudRate=115200\nCommParity=N\nCommDataBits=8\nCommStopBits=1\nWaitForSignal=0\nSendChar20=0\n" + extra;
}

struct Desk {
  QTemporaryDir dir;
  QString d = dir.path() + "/";
  QuestionRelay relay;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<gui::MainWindow> window;

  // `app` goes into [Lathmere]; `machines` are the machine sections.
  Desk(const QByteArray& app, const QByteArray& machines) {
    EXPECT_TRUE(write_file(d + "DNC.ini", "[Lathmere]\n" + app + machines));
    QDir().mkpath(d + "sim");
  }
  ~Desk() {
    relay.close();
    window.reset();
    ws.reset();
  }
  // A drip-feed control taking `rate` characters a second; what arrives goes to sim/OUT.
  void drip(const char* sim, const char* out, int rate = 20000) {
    EXPECT_TRUE(write_file(d + "sim/" + sim + ".json",
                           QByteArray(R"({"mode":"drip","baud":115200,"buffer":256,"idle_ms":600,"rate":)") +
                               QByteArray::number(rate) + R"(,"output":")" + out + R"("})"));
  }
  gui::MainWindow& open() {
    ws = std::make_unique<Workspace>(d, &relay);
    EXPECT_TRUE(ws->load());
    window = std::make_unique<gui::MainWindow>(*ws, relay, gui::MainWindowOptions{96, d});
    window->build_channels();
    if (ws->multi_machine())
      ws->open_all_ports();
    else
      ws->take_port(0);
    window->show();
    return *window;
  }
  // The message box on screen, or null.
  static gui::MessageDialog* message_box() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<gui::MessageDialog*>(w); m && m->isVisible()) return m;
    return nullptr;
  }
  // Waits for a message box and presses its button ("Yes", "No", "OK", "Cancel").
  static bool answer(const QString& button) {
    gui::MessageDialog* m = nullptr;
    if (!wait_until([&] { return (m = message_box()) != nullptr; }, 10000)) return false;
    auto* b = m->findChild<QPushButton*>("MessageButton" + button);
    if (!b) return false;
    b->click();
    return true;
  }
};

}  // namespace lathmere::test
