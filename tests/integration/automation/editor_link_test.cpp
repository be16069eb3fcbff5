// The external editor link against a small editor service on a private bus: Load and Send
// between the machine's editor and the editor, the DNC walk of both subprogram styles to a
// simulated control byte for byte, and the messages when no editor is there.
#include "app/workspace.h"
#include "automation/editor_link.h"
#include "channel_call.h"
#include "private_bus.h"
#include "sim_process.h"
#include "test_editor_service.h"
#include "test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace lathmere::test {
namespace {

class EditorLinkTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString data, link_path, arrived;
  PrivateBus bus;
  std::unique_ptr<SimProcess> control;
  std::unique_ptr<QDBusConnection> editor_bus;
  std::unique_ptr<TestEditorService> editor;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<EditorLinkCommands> commands;
  QStringList messages;

  void SetUp() override {
    ASSERT_TRUE(bus.ok());
    data = tmp.filePath("data") + "/";
    link_path = tmp.filePath("tty-lathe");
    arrived = tmp.filePath("arrived.nc");
    editor_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), "editor"));
  }

  // The control (lathmere-sim consuming a drip feed, with `sim_args`) and the workspace of
  // one machine on it, whose section ends with `ini`.
  void start(const QStringList& sim_args = {}, const QByteArray& ini = "WaitForSignal=0\r\n") {
    control = std::make_unique<SimProcess>(link_path, QStringList{"--mode", "drip", "--rate", "0", "--output", arrived} + sim_args);
    ASSERT_TRUE(control->ok());
    ASSERT_TRUE(write_file(data + "DNC.ini", "[Lathmere]\r\nMultiServer=1\r\n[Lathe]\r\nCommDevice=" + link_path.toLocal8Bit() +
                                                 "\r\nCommBaudRate=115200\r\nCommParity=N\r\nCommDataBits=8\r\nCommStopBits=1\r\n"
                                                 "CommHandshake=0\r\n" + ini));
    ws = std::make_unique<Workspace>(data, nullptr);
    ASSERT_TRUE(ws->load());
    ws->open_all_ports();
    const QString address = bus.address();
    commands = std::make_unique<EditorLinkCommands>(
        *ws, [this](const QString& title, const QString& text) { messages << title + "|" + text; },
        [address](QString* error) -> std::unique_ptr<EditorLink> {
          return DbusEditorLink::connect(QDBusConnection::connectToBus(address, "link"), error);
        });
    ASSERT_TRUE(SimProcess::wait_for([&] { return ws->channel(0).snapshot().port_open; }, 20000));
  }
  void TearDown() override {
    commands.reset();
    if (ws) ws->close();
    ws.reset();
    editor.reset();
    QDBusConnection::disconnectFromBus("editor");
    QDBusConnection::disconnectFromBus("link");
  }

  void start_editor() {
    editor = std::make_unique<TestEditorService>(*editor_bus);
    ASSERT_TRUE(editor->registered());
  }
  Channel& lathe() { return ws->channel(0); }
  bool wait_status(const QString& text) {
    return SimProcess::wait_for([&] { return lathe().snapshot().status.contains(text); }, 20000);
  }
};

TEST_F(EditorLinkTest, LoadTakesTheEditorsProgramWithoutAsking) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_editor());
  // Unsaved text in the machine's editor is replaced all the same.
  call(lathe(), [](ChannelEngine& e) {
    e.buffer().set_lines({"(UNSAVED)"});
    e.buffer().set_memo_modified(true);
  });
  editor->text = "O5000\r\nG00 X0\r\nM30\r\n";
  editor->file_name = "/nc/O5000.NC";
  commands->load_from_editor();
  ASSERT_TRUE(wait_status("Loaded from Vantor")) << lathe().snapshot().status.toStdString();
  EXPECT_EQ(call(lathe(), [](ChannelEngine& e) { return e.buffer().lines(); }), QStringList({"O5000", "G00 X0", "M30"}));
  EXPECT_EQ(lathe().snapshot().file_name, "/nc/O5000.NC");
  EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

TEST_F(EditorLinkTest, SendGivesTheEditorTheMachinesProgram) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_editor());
  ASSERT_TRUE(write_file(data + "PART7.NC", crlf({"O7000", "G01 X7.", "M30"})));
  call(lathe(), [&](ChannelEngine& e) { e.load_file_into_editor(data + "PART7.NC"); });
  commands->send_to_editor();
  ASSERT_TRUE(SimProcess::wait_for([&] { return !editor->file_name.isEmpty(); }, 20000)) << editor->calls.join(" ").toStdString();
  EXPECT_EQ(editor->text, "O7000\r\nG01 X7.\r\nM30\r\n");
  EXPECT_EQ(editor->file_name, data + "PART7.NC");
}

struct WalkCase {
  const char* name;
  int kind;
  QStringList walk;
  QByteArray on_the_wire;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class DncWalk : public EditorLinkTest, public ::testing::WithParamInterface<WalkCase> {};

// The walk goes out line by line under the machine's flow control; the subprogram lines
// of the control's style and empty lines stay back, those of the other style go out.
TEST_P(DncWalk, SendsTheWalkLeavingOutTheSubprogramLinesOfItsStyle) {
  const WalkCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_editor());
  editor->kind = c.kind;
  editor->walk = c.walk;
  commands->dnc_from_editor();
  ASSERT_TRUE(wait_status("Finished Sending")) << lathe().snapshot().status.toStdString() << editor->calls.join(" ").toStdString();
  ASSERT_TRUE(control->command("end"));
  ASSERT_FALSE(control->wait_event("received", 20000).isEmpty()) << control->tail();
  // The machine's end of a send follows (character 20, on unless the machine says otherwise).
  EXPECT_EQ(read_file(arrived), c.on_the_wire + '\x14');
  EXPECT_EQ(editor->calls.mid(0, 3), QStringList({"PrepareDnc()", "ControlKind()", "GoToLine(0)"}));
  EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Styles, DncWalk,
    ::testing::Values(
        WalkCase{"M98_M99", 0, {"O1000", "M98 P2000", "G01 X1.", "", "M99", "CALL O2", "M30"},
                 "O1000\r\nG01 X1.\r\nCALL O2\r\nM30\r\n"},
        WalkCase{"CALL_RTS", 2, {"O1000", "CALL O2", "G01 X2.", "RTS", "M98 P2000", "", "M30"},
                 "O1000\r\nG01 X2.\r\nM98 P2000\r\nM30\r\n"}),
    [](const ::testing::TestParamInfo<WalkCase>& i) { return std::string(i.param.name); });

// A machine that gives the start signal: the walk waits for its XON and only then takes
// the editor's first line.
TEST_F(EditorLinkTest, TheWalkWaitsForTheMachinesStartSignal) {
  ASSERT_NO_FATAL_FAILURE(start({"--xon-first", "--xon-first-delay-ms", "5000"}, "WaitForSignal=1\r\n"));
  ASSERT_NO_FATAL_FAILURE(start_editor());
  editor->walk = {"O3000", "G00 X0", "M30"};
  commands->dnc_from_editor();
  ASSERT_TRUE(wait_status("Vantor DNC Waiting for Start")) << lathe().snapshot().status.toStdString();
  SimProcess::wait_for([] { return false; }, 500);
  EXPECT_EQ(editor->calls, QStringList({"PrepareDnc()"})) << "the walk started before the machine's XON";
  EXPECT_FALSE(lathe().snapshot().buttons_enabled);
  ASSERT_FALSE(control->wait_event("xon_first", 20000).isEmpty()) << control->tail();
  ASSERT_TRUE(wait_status("Finished Sending")) << lathe().snapshot().status.toStdString();
  ASSERT_TRUE(control->command("end"));
  ASSERT_FALSE(control->wait_event("received", 20000).isEmpty()) << control->tail();
  EXPECT_EQ(read_file(arrived), QByteArray("O3000\r\nG00 X0\r\nM30\r\n\x14"));
}

// Without an editor on the bus: the message that the editor is needed (Load and Send also
// say the link failed); nothing changes on the machine.
TEST_F(EditorLinkTest, WithoutAnEditorEachCommandSaysItIsNeeded) {
  ASSERT_NO_FATAL_FAILURE(start());
  const QString needed = "This Feature Requires Vantor Editor to be Installed|";
  commands->load_from_editor();
  commands->send_to_editor();
  commands->dnc_from_editor();
  ASSERT_EQ(messages.size(), 5) << messages.join("; ").toStdString();
  EXPECT_EQ(messages[0], needed);
  EXPECT_TRUE(messages[1].startsWith("Unable to Link to Vantor|no editor offers org.lathmere.NcEditor"))
      << messages[1].toStdString();
  EXPECT_EQ(messages[2], needed);
  EXPECT_TRUE(messages[3].startsWith("Unable to Link to Vantor|"));
  EXPECT_EQ(messages[4], needed);
  EXPECT_TRUE(lathe().snapshot().buttons_enabled);
}

}  // namespace
}  // namespace lathmere::test
