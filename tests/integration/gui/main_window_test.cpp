// The desktop window on the offscreen platform over simulated machines: frames, list and
// dropdown for each machine, machine selection in both modes, status notes from the
// channels' threads, the editor view (capitals, colouring, edits reaching the channel),
// Clear and Reset, a send started by the Send button, the closing sequence, and a second
// start handing its file to the window.
#include "app/single_instance.h"
#include "channel_call.h"
#include "desk.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lathmere::test {
namespace {

using gui::MachineFrame;

QByteArray three_machines() {
  return sim_machine("Haas Mill", "mill") + sim_machine("Okuma Lathe", "lathe") +
         sim_machine("Fanuc Router", "router", "AutoServe=1\n");
}

QString editor_text(MachineFrame* f) { return f->editor()->toPlainText(); }

TEST(MainWindow, ThreeMachinesThreePagesAndListEntriesSelectedFromTheList) {
  // MultiServer=1 gives every machine its own frame. SaveLastMachine=0 keeps the start on the
  // first machine, which is why frame 0 is expected in front.
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", three_machines());
  gui::MainWindow& w = desk.open();
  ASSERT_EQ(w.frame_count(), 3);
  EXPECT_EQ(w.pages()->count(), 3);
  ASSERT_EQ(w.machine_list_model()->count(), 3);
  EXPECT_EQ(w.machine_list_model()->entry(1).name, "Okuma Lathe");
  EXPECT_EQ(w.machine_dropdown()->count(), 3);
  EXPECT_EQ(w.pages()->currentWidget(), w.frame(0));
  // Every port opens; the list follows.
  EXPECT_TRUE(wait_until([&] {
    for (int i = 0; i < 3; ++i)
      if (!w.machine_list_model()->entry(i).port_open) return false;
    return true;
  }));

  QListView* list = w.machine_list();
  // The click lands on the centre of the second row's rectangle on the viewport, the widget that
  // takes mouse input in a list view. That one click must move the page, the dropdown, the
  // workspace's index, the title and the list's own current row together.
  const QRect second = list->visualRect(w.machine_list_model()->index(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
  EXPECT_EQ(w.pages()->currentWidget(), w.frame(1));
  EXPECT_EQ(w.machine_dropdown()->currentIndex(), 1);
  EXPECT_EQ(desk.ws->current_machine_index(), 1);
  // The title is the selected machine's name followed by " DNC".
  EXPECT_EQ(w.application_title(), "Okuma Lathe DNC");
  EXPECT_EQ(list->currentIndex().row(), 1);
}

TEST(MainWindow, PortThatDoesNotOpenShowsTheClosedPortInTheList) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n",
            sim_machine("Mill", "mill") + "[Lathe]\nCommDevice=" + QByteArray("/nonexistent/ttyLathe") + "\n");
  gui::MainWindow& w = desk.open();
  // The label text is streamed on failure, so the assertion message shows what did appear instead.
  ASSERT_TRUE(wait_until([&] { return w.frame(1)->status_label()->text().startsWith("Cannot Initialize Serial Port"); }))
      << w.frame(1)->status_label()->text().toStdString();
  EXPECT_TRUE(wait_until([&] { return w.machine_list_model()->entry(0).port_open; }));
  EXPECT_FALSE(w.machine_list_model()->entry(1).port_open);
  EXPECT_EQ(w.frame(1)->port_label()->text(), "Not Connected");
}

TEST(MainWindow, SingleMachineModeReloadsChannelZeroAndRetitles) {
  Desk desk("MultiServer=0\nSaveLastMachine=0\n",
            sim_machine("Haas Mill", "mill") + "[Okuma Lathe]\nCommDevice=sim://lathe\nCommBaudRate=4800\n");
  gui::MainWindow& w = desk.open();
  ASSERT_EQ(w.frame_count(), 1);
  EXPECT_EQ(w.application_title(), "Haas Mill DNC");
  // The first machine sets no CommBaudRate here and is expected at 115200. The second sets 4800,
  // which the reload below must pick up.
  EXPECT_TRUE(wait_until([&] { return w.frame(0)->port_label()->text().startsWith("115200 Baud"); }))
      << w.frame(0)->port_label()->text().toStdString();

  // Emitting activated imitates an operator's pick. In single-machine mode the one channel is
  // reloaded with the other machine instead of a second frame appearing, as the counts that follow
  // check.
  emit w.machine_dropdown()->activated(1);
  EXPECT_EQ(w.application_title(), "Okuma Lathe DNC");
  EXPECT_EQ(w.frame_count(), 1);
  EXPECT_EQ(desk.ws->channel_count(), 1);
  EXPECT_EQ(desk.ws->channel(0).name(), "Okuma Lathe");
  // The frame must point at the workspace's reloaded channel 0 and not keep the one it had before.
  EXPECT_EQ(w.frame(0)->channel(), &desk.ws->channel(0));
  // The port opened again with the lathe's settings.
  EXPECT_TRUE(wait_until([&] { return w.frame(0)->port_label()->text().startsWith("4800 Baud"); }))
      << w.frame(0)->port_label()->text().toStdString();
  EXPECT_TRUE(wait_until([&] { return desk.ws->channel(0).snapshot().port_open; }));
}

TEST(MainWindow, StatusNoteFromTheChannelsThreadInStatusLineAndList) {
  struct Case {
    int machine;
    NoteColour colour;
    const char* rgb;
  };
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", three_machines());
  gui::MainWindow& w = desk.open();
  // Two machines with different colours are used, so a note reaching the wrong frame or list entry
  // fails. rgb is looked for as hex digits in the status label's style sheet.
  for (const Case& c : {Case{0, NoteColour::Red, "ff0000"}, Case{2, NoteColour::Blue, "0000ff"}}) {
    SCOPED_TRACE(c.machine);
    const QString text = "Tool change at N" + QString::number(c.machine);
    // post runs the lambda on the channel's own thread, so the note travels from that thread to
    // the GUI as it does in real use.
    desk.ws->channel(c.machine).post([text](ChannelEngine& e) { e.note(text); });
    MachineFrame* f = w.frame(c.machine);
    ASSERT_TRUE(wait_until([&] { return f->status_label()->text() == text; })) << f->status_label()->text().toStdString();
    EXPECT_TRUE(f->status_label()->styleSheet().contains(c.rgb)) << f->status_label()->styleSheet().toStdString();
    EXPECT_EQ(w.machine_list_model()->entry(c.machine).note, text);
    EXPECT_EQ(w.machine_list_model()->entry(c.machine).colour, c.colour);
  }
}

TEST(EditorView, TypedLettersBecomeCapitalsAndReachTheChannel) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  gui::MainWindow& w = desk.open();
  MachineFrame* f = w.frame(0);
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(0).snapshot().port_open; }));
  // keyClicks types lower case; the editor is expected to turn letters into capitals as they are
  // typed.
  QTest::keyClicks(f->editor(), "g01 x10");
  EXPECT_EQ(editor_text(f), "G01 X10");
  // Once the operator pauses, the edits are the channel's, marked modified.
  ASSERT_TRUE(wait_until([&] {
    // call runs the lambda on the channel and returns its result, so the buffer is read on the
    // thread that owns it.
    return call(desk.ws->channel(0), [](ChannelEngine& e) { return e.buffer().lines(); }) == QStringList{"G01 X10"};
  }));
  EXPECT_TRUE(call(desk.ws->channel(0), [](ChannelEngine& e) { return e.buffer().is_memo_modified(); }));
  EXPECT_FALSE(f->editor()->has_uncommitted_edits());
}

TEST(EditorView, AddressRuleColoursTheAddressUpToTheNextLetter) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\nUseColorHighlight=1\nAddress1=X\nColor1=clRed\n",
            sim_machine("Mill", "mill"));
  ASSERT_TRUE(write_file(desk.d + "line.nc", "G01X12.5Y-3\r\n"));
  gui::MainWindow& w = desk.open();
  MachineFrame* f = w.frame(0);
  desk.ws->channel(0).load_file(desk.d + "line.nc");
  // Waiting for the editor to turn writable as well as for the text makes sure loading is over
  // before the formats are read.
  ASSERT_TRUE(wait_until([&] { return editor_text(f) == "G01X12.5Y-3" && !f->editor()->isReadOnly(); }));
  // The formats are read after a forced repaint, since the colouring is applied as the editor
  // draws.
  f->editor()->viewport()->repaint();
  const QList<QTextLayout::FormatRange> ranges = f->editor()->document()->firstBlock().layout()->formats();
  ASSERT_EQ(ranges.size(), 1);
  // In "G01X12.5Y-3" the X sits at index 3, and the coloured run stops before the next letter Y.
  // It covers "X12.5", 5 characters. Only X has a rule, so exactly one range is expected.
  EXPECT_EQ(ranges[0].start, 3);   // X12.5
  EXPECT_EQ(ranges[0].length, 5);
  EXPECT_EQ(ranges[0].format.foreground().color(), QColor(255, 0, 0));
}

TEST(EditorView, LongProgramComesInWholeAndEditableAfterwards) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill") + sim_machine("Lathe", "lathe"));
  QByteArray prog;
  // 9000 lines of the form "N<i> G01 X<i>", so the editor's loading state can be seen to end with
  // every line present.
  for (int i = 1; i <= 9000; ++i) prog += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i) + "\r\n";
  ASSERT_TRUE(write_file(desk.d + "long.nc", prog));
  gui::MainWindow& w = desk.open();
  // The lathe's frame is not on screen while its program loads and a line changes.
  desk.ws->channel(1).load_file(desk.d + "long.nc");
  desk.ws->channel(1).post([](ChannelEngine& e) { e.buffer().put_editor_line(2, "N2 G00 Z50"); });
  // An empty call waits until the channel thread has run everything posted before it, so the load
  // and the edit are both done before the machine is selected.
  call(desk.ws->channel(1), [](ChannelEngine&) {});
  // The frame comes on screen only now, after its program and the change were made while it was
  // hidden.
  w.select_machine(1);
  gui::EditorView* editor = w.frame(1)->editor();
  ASSERT_TRUE(wait_until([&] { return !editor->loading() && editor->blockCount() == 9000; }));
  EXPECT_EQ(editor->document()->findBlockByNumber(1).text(), "N2 G00 Z50");
  EXPECT_EQ(editor->document()->findBlockByNumber(8999).text(), "N9000 G01 X9000");
  EXPECT_FALSE(editor->isReadOnly());
}

TEST(Help, MissingManualIsSaidOrNotedWithTheRemoteApp) {
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote app" : "operator");
    Desk desk(QByteArray("MultiServer=1\nSaveLastMachine=0\n") + (remote ? "Remote=1\n" : ""), sim_machine("Mill", "mill"));
    gui::MainWindow& w = desk.open();
    // The test depends on no manual being present at manual_path.
    ASSERT_FALSE(QFileInfo::exists(gui::MainWindow::manual_path()));
    w.open_help();
    const QString note = "Can't Find Help File " + gui::MainWindow::manual_path();
    // With Remote=1 the missing manual becomes a status note and no message box opens. Otherwise a
    // box titled with the message waits for OK.
    if (remote) {
      EXPECT_TRUE(wait_until([&] { return w.frame(0)->status_label()->text() == note; }));
      EXPECT_EQ(Desk::message_box(), nullptr);
    } else {
      gui::MessageDialog* box = Desk::message_box();
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->findChild<QLabel*>("MessageTitle")->text(), "Can't Find Help File");
      EXPECT_TRUE(Desk::answer("OK"));
    }
  }
}

TEST(FrameButtons, ClearAsksToSaveAnEditedProgramAndEmptiesTheEditorResetKeepsIt) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  ASSERT_TRUE(write_file(desk.d + "prog.nc", "%\r\nG01 X1\r\n%\r\n"));
  gui::MainWindow& w = desk.open();
  MachineFrame* f = w.frame(0);
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(0).snapshot().port_open; }));

  // Reset: no question, the text stays.
  desk.ws->channel(0).load_file(desk.d + "prog.nc");
  // The file's CRLF lines arrive as three editor lines, with no empty line after the final "%".
  ASSERT_TRUE(wait_until([&] { return editor_text(f) == "%\nG01 X1\n%"; }));
  // Typing at End puts "m30" straight after the last "%", giving "%M30" on that line.
  f->editor()->moveCursor(QTextCursor::End);
  QTest::keyClicks(f->editor(), "m30");
  f->button("ResetButton")->click();
  // A note posted after Reset marks the point where the channel has handled the reset, so the
  // checks after it are not made too early.
  desk.ws->channel(0).post([](ChannelEngine& e) { e.note("after reset"); });
  ASSERT_TRUE(wait_until([&] { return f->status_label()->text() == "after reset"; }));
  EXPECT_EQ(Desk::message_box(), nullptr);
  EXPECT_EQ(editor_text(f), "%\nG01 X1\n%M30");

  // Clear: the edited program is asked about, then the editor is emptied.
  f->button("ClearButton")->click();
  // The edited program makes Clear ask about saving. "No" discards it, after which the editor, the
  // file box and the channel's buffer are all empty.
  ASSERT_TRUE(Desk::answer("No"));
  EXPECT_TRUE(wait_until([&] { return editor_text(f).isEmpty(); }));
  EXPECT_TRUE(f->file_box()->text().isEmpty());
  EXPECT_TRUE(call(desk.ws->channel(0), [](ChannelEngine& e) { return e.buffer().lines().isEmpty(); }));
}

TEST(FrameButtons, SendReachesTheMachineByteForByteWithTheOperatorsEdit) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill"));
  // The bytes the mill's simulated machine takes are read back from sim/milled.nc below.
  desk.drip("mill", "milled.nc");
  QByteArray prog = "%\r\nO1000\r\n";
  for (int i = 1; i <= 200; ++i) prog += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i) + " Y-2.5\r\n";
  prog += "M30\r\n%\r\n";
  ASSERT_TRUE(write_file(desk.d + "prog.nc", prog));
  gui::MainWindow& w = desk.open();
  MachineFrame* f = w.frame(0);
  ASSERT_TRUE(wait_until([&] { return desk.ws->channel(0).snapshot().port_open; }));
  desk.ws->channel(0).load_file(desk.d + "prog.nc");
  // The 204 lines are "%", "O1000", the 200 numbered lines, "M30" and "%".
  ASSERT_TRUE(wait_until([&] { return f->editor()->blockCount() == 204; }));
  // An edit typed just before Send goes out with the program.
  f->editor()->moveCursor(QTextCursor::Start);
  // Start then Down puts the cursor at the beginning of the "O1000" line. The typed comment and
  // Return therefore make a new second line.
  f->editor()->moveCursor(QTextCursor::Down);
  QTest::keyClicks(f->editor(), "(part 7)");
  QTest::keyClick(f->editor(), Qt::Key_Return);
  QTest::mouseClick(f->button("SendButton"), Qt::LeftButton);
  // The editor turns read-only while the send runs. The status wait then allows up to 30 s for the
  // 200-odd lines to reach the simulated machine.
  EXPECT_TRUE(wait_until([&] { return f->editor()->isReadOnly(); }, 5000)) << "read-only while sending";
  ASSERT_TRUE(wait_until([&] { return f->status_label()->text() == "Finished Sending"; }, 30000))
      << f->status_label()->text().toStdString();
  QByteArray expected = prog;
  // "%\r\n" is 3 bytes, so the new line goes in at offset 3, in capitals and with CRLF like the
  // rest of the file.
  expected.insert(3, "(PART 7)\r\n");
  QByteArray got;
  // got keeps the last poll's bytes, so a mismatch prints what actually arrived.
  EXPECT_TRUE(wait_until([&] { return (got = read_file(desk.d + "sim/milled.nc")) == expected; }));
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(wait_until([&] { return !f->editor()->isReadOnly(); }));
}

TEST(Closing, OperatorWhoCancelsTheSaveKeepsTheWindowOpenThenKeysAreWritten) {
  // SaveLastMachine=1 makes closing write LastMachine to DNC.ini, which the end of the test
  // checks.
  Desk desk("MultiServer=1\nSaveLastMachine=1\n", sim_machine("Mill", "mill") + sim_machine("Lathe", "lathe"));
  gui::MainWindow& w = desk.open();
  w.select_machine(1);
  MachineFrame* f = w.frame(1);
  QTest::keyClicks(f->editor(), "g00 z50");
  // Closing with an unsaved edit on the lathe asks whether to save. Yes opens a file dialog, which
  // is found among the visible top-level widgets.
  w.close();
  ASSERT_TRUE(Desk::answer("Yes"));  // Save...
  QWidget* save_dialog = nullptr;
  ASSERT_TRUE(wait_until([&] {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->inherits("QFileDialog") && t->isVisible()) save_dialog = t;
    return save_dialog != nullptr;
  }));
  // reject is invoked by name through the meta-object system, so the test needs no cast to the
  // dialog's class.
  QMetaObject::invokeMethod(save_dialog, "reject");  // ... and the save dialog cancelled
  ASSERT_TRUE(wait_until([&] { return desk.relay.open_questions() == 0; }));
  call(desk.ws->channel(1), [](ChannelEngine&) {});  // the question's answer has been sent back
  // Events posted by the answer are delivered before the window's visibility is checked.
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(desk.ws->channel_count(), 2);

  w.close();
  // This time the operator answers No, so the program is dropped and the close goes through.
  ASSERT_TRUE(Desk::answer("No"));
  ASSERT_TRUE(wait_until([&] { return !w.isVisible(); }));
  EXPECT_TRUE(read_file(desk.d + "DNC.ini").contains("LastMachine=Lathe")) << read_file(desk.d + "DNC.ini").toStdString();
  EXPECT_EQ(desk.ws->channel_count(), 0) << "the workspace closed with the window";
}

TEST(SecondStart, HandsItsFileToTheRunningWindow) {
  Desk desk("MultiServer=1\nSaveLastMachine=0\n", sim_machine("Mill", "mill") + sim_machine("Lathe", "lathe"));
  ASSERT_TRUE(write_file(desk.d + "part 7.nc", "%\r\nG01 X7\r\n%\r\n"));
  gui::MainWindow& w = desk.open();
  // The first instance listens under the test folder and key. Each command line forwarded to it
  // goes to take_command_line.
  SingleInstance first(desk.d, "lathmere-test");
  ASSERT_EQ(first.start({}), SingleInstance::Start::First);
  QObject::connect(&first, &SingleInstance::forwarded, &w, &gui::MainWindow::take_command_line);
  // The window is minimized so the test can show that a forwarded file brings it back.
  w.showMinimized();

  std::atomic<bool> done{false};
  SingleInstance::Start result = SingleInstance::Start::First;
  // The second start runs on another thread while the main thread stays in wait_until, keeping the
  // first instance's event handling going so the handoff can arrive.
  std::thread second([&] {
    SingleInstance s(desk.d, "lathmere-test");
    // The file path and "<Lathe>" are handed over. The lathe's frame is then expected to hold the
    // file and come to the front.
    result = s.start({desk.d + "part 7.nc", "<Lathe>"}, 5000);
    done = true;
  });
  wait_until([&] { return done.load(); });
  second.join();
  EXPECT_EQ(result, SingleInstance::Start::Forwarded);
  ASSERT_TRUE(wait_until([&] { return editor_text(w.frame(1)) == "%\nG01 X7\n%"; }));
  EXPECT_EQ(w.pages()->currentWidget(), w.frame(1));
  EXPECT_FALSE(w.isMinimized());
}

}  // namespace
}  // namespace lathmere::test
