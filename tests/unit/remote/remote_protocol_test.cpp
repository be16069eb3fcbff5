// The mobile app's protocol, request by request, on real folders and files: the reply
// bytes the app parses, the folder and file lists with their limits, the file view's cut,
// and which actions a request leaves for after its reply.
#include "remote/remote_paths.h"
#include "remote/remote_protocol.h"
#include "remote/web_server.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utility>

namespace lathmere {
namespace {

// The program as a test sets it up: machines with their status and settings, and what
// the protocol asked of it.
class FakeProgram final : public RemoteProgram {
 public:
  // The handler looks machines up by these names; a name it does not find falls back to the
  // selected machine.
  QStringList names{"Mill", "Lathe"};
  // Two default views, one per name, filled in by the fixture's SetUp.
  std::vector<RemoteMachineView> machines{RemoteMachineView{}, RemoteMachineView{}};
  int selected = 0;
  bool multi = true;
  QString browser;
  // selections, notes, ready_calls, drives_shown and actions only record what the handler asked
  // for. This lets a test check what a request did besides its reply.
  std::vector<int> selections;
  std::vector<std::pair<int, QString>> notes;
  std::vector<int> ready_calls;
  int drives_shown = 0;
  struct Action {
    int machine;
    RemoteCommand command;
    QString file;
  };
  std::vector<Action> actions;

  QStringList machine_names() const override { return names; }
  int selected_machine() const override { return selected; }
  bool multi_machine() const override { return multi; }
  // at() throws for an index outside the vector, so a bad index fails the test at once.
  RemoteMachineView machine(int index) const override { return machines.at(size_t(index)); }
  QString browser_folder() const override { return browser; }
  // Also updates selected, so later selected_machine calls see the new machine.
  void select_machine(int index) override {
    selections.push_back(index);
    selected = index;
  }
  void note(int index, const QString& text) override { notes.emplace_back(index, text); }
  void comm_ready(int index) override { ready_calls.push_back(index); }
  void show_drives() override { ++drives_shown; }
  // Scheduled actions are only recorded here, never run.
  void schedule_action(int index, RemoteCommand command, const QString& file) override {
    actions.push_back({index, command, file});
  }
};

// Each test gets a fresh temporary root holding programs/O1000, programs/Fixtures and received.
// Both machines use .NC, read from programs/ and save to received/. Only their status differs, so
// a reply shows which machine answered.
class RemoteProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The trailing slash lets folder names be joined to root_ directly.
    root_ = dir_.path() + "/";
    for (RemoteMachineView& m : program_.machines) {
      m.status = "Mill Ready";
      m.default_extension = ".NC";
      m.default_read_dir = root_ + "programs/";
      m.default_save_dir = root_ + "received/";
    }
    program_.machines[1].status = "Lathe Ready";
    ASSERT_TRUE(QDir().mkpath(root_ + "programs/O1000"));
    ASSERT_TRUE(QDir().mkpath(root_ + "programs/Fixtures"));
    ASSERT_TRUE(QDir().mkpath(root_ + "received"));
  }

  QByteArray get(const RemoteQuery& q) { return handler_.handle(q); }
  QString path_param() const { return root_ + "programs/"; }

  QTemporaryDir dir_;
  QString root_;
  FakeProgram program_;
  // Declared after program_, so it is built once program_ exists, since members are initialized in
  // declaration order.
  RemoteHandler handler_{program_};
};

TEST_F(RemoteProtocol, ARequestWithoutParametersSaysConnectedAndChangesNothing) {
  EXPECT_EQ(get({}), QByteArray("[Lathmere]\r\nDefaultExt=.NC\r\nMask=*\r\nMode=0\r\nStatus=Connected\r\n"
                                "Version=3\r\nCurrentFilename=\r\nPath=\\\r\n"));
  EXPECT_TRUE(program_.actions.empty());
  EXPECT_TRUE(program_.selections.empty());
}

TEST_F(RemoteProtocol, StatusNamesTheMachineAndListsTheMachines) {
  // Naming a machine adds the machine list and CurrentMachine to the reply, and asks the program
  // to select that machine.
  const QByteArray reply = get({{"command", "status"}, {"machine", "Lathe"}, {"path", path_param()}});
  EXPECT_EQ(reply, ("[Lathmere]\r\nDefaultExt=.NC\r\nMask=*\r\nMode=0\r\nStatus=Lathe Ready\r\nVersion=3\r\n"
                    "CurrentFilename=\r\nPath=" + path_param() + "\r\n"
                    "MachineCount=2\r\nMachine0=Mill\r\nMachine1=Lathe\r\nCurrentMachine=Lathe\r\n")
                       .toUtf8());
  // The page of the machine the app named is shown (later, by the page step).
  EXPECT_EQ(program_.selections, std::vector<int>{1});
}

TEST_F(RemoteProtocol, CommandWordsAndParameterNamesIgnoreCase) {
  struct Case {
    RemoteQuery query;
    QByteArray starts_with;
  };
  // notify answers in a short form without DefaultExt. The log command answers nothing at all, and
  // an unknown command answers only the trimmed path.
  const Case cases[] = {
      {{{"COMMAND", "notify"}, {"Path", path_param()}}, "[Lathmere]\r\nMode=0\r\nStatus=Mill Ready"},
      {{{"command", "Folders"}, {"PATH", path_param()}}, "[Lathmere]\r\nDefaultExt=.NC\r\nMask=*\r\nMode=0\r\nStatus=Folders Loaded"},
      {{{"command", "search"}, {"mask", "*.NC"}, {"path", path_param()}}, "[Lathmere]\r\nDefaultExt=.NC\r\nMask=*.NC\r\nMode=0\r\nStatus=Search: *.NC"},
      {{{"command", "log"}, {"path", path_param()}}, ""},
      {{{"command", "whatever"}, {"path", "  " + path_param() + "  "}}, path_param().toUtf8()},
  };
  for (const Case& c : cases) {
    const QByteArray reply = get(c.query);
    EXPECT_TRUE(reply.startsWith(c.starts_with)) << c.query.first().second.toStdString() << ":\n" << reply.constData();
    if (c.starts_with.isEmpty()) {
      EXPECT_TRUE(reply.isEmpty());
    }
  }
  // The unknown command answers the trimmed path and nothing else.
  EXPECT_EQ(get({{"command", "whatever"}, {"path", "  " + path_param() + "  "}}), path_param().toUtf8());
}

TEST_F(RemoteProtocol, ListsAtMost151FilesAndFolders) {
  const QString big = root_ + "big/";
  // Zero-padded names sort in number order, so entry 150 is P150.NC for files and D150 for
  // folders.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(test::write_file(big + QStringLiteral("P%1.NC").arg(i, 3, 10, QLatin1Char('0')), "%\n"));
    ASSERT_TRUE(QDir().mkpath(big + QStringLiteral("D%1").arg(i, 3, 10, QLatin1Char('0'))));
  }
  const QString reply = QString::fromUtf8(get({{"command", "FOLDERS"}, {"path", big}}));
  // Folders and files are each cut at 151 entries, indexes 0 to 150. Each file shows its size,
  // here 2 bytes for "%\n".
  EXPECT_TRUE(reply.contains("\r\nFolder150=D150\r\nFolderCount=151\r\n")) << reply.toStdString();
  EXPECT_FALSE(reply.contains("Folder151="));
  EXPECT_TRUE(reply.contains("\r\nFile150=P150.NC;(2) ")) << reply.toStdString();
  EXPECT_TRUE(reply.endsWith("\r\nFileCount=151\r\n"));
  EXPECT_FALSE(reply.contains("File151="));
}

TEST(RemoteFileTime, TwelveHourClockWithoutLeadingZeros) {
  struct Case {
    QTime time;
    const char* text;
  };
  // Hours run 12, then 1 to 11, with AM or PM: noon is 12PM, midnight 12AM and 13:00 1PM. Month,
  // day and hour have no leading zero.
  const Case cases[] = {
      {QTime(12, 5), "3/7/2026;12:05PM"}, {QTime(0, 5), "3/7/2026;12:05AM"}, {QTime(9, 30), "3/7/2026;9:30AM"},
      {QTime(23, 59), "3/7/2026;11:59PM"}, {QTime(13, 0), "3/7/2026;1:00PM"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(remote_file_time(QDateTime(QDate(2026, 3, 7), c.time)).toStdString(), c.text);
}

TEST_F(RemoteProtocol, AFileListShowsSizeAndLocalWriteTime) {
  const QString file = root_ + "programs/O1000.NC";
  // The content is 13 bytes. The modification time is set in local time and shown as set. O1000 is
  // a folder, not a file, so FileCount is 1.
  ASSERT_TRUE(test::write_file(file, "%\r\nO1000\r\n%\r\n"));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2026, 11, 2), QTime(12, 5)), QFileDevice::FileModificationTime));
  f.close();
  const QString reply = QString::fromUtf8(get({{"command", "FOLDERS"}, {"path", path_param()}}));
  EXPECT_TRUE(reply.contains("\r\nFile0=O1000.NC;(13) 11/2/2026;12:05PM\r\nFileCount=1\r\n")) << reply.toStdString();
}

TEST_F(RemoteProtocol, TheFileViewShowsUpTo50000BytesWhole) {
  // 1000 lines of 50 bytes make exactly 50000.
  const QByteArray line = QByteArray(48, 'X') + "\r\n";  // 50 bytes
  QByteArray exact;
  while (exact.size() < 50000) exact += line;
  ASSERT_EQ(exact.size(), 50000);
  ASSERT_TRUE(test::write_file(root_ + "programs/EXACT.NC", exact));
  ASSERT_TRUE(test::write_file(root_ + "programs/OVER.NC", exact + "Y"));

  const QString exact_name = root_ + "programs/EXACT.NC";
  const QByteArray whole = get({{"command", "VIEWFILE"}, {"filename", exact_name}, {"path", path_param()}});
  // The view starts with the status and the file name, each line ending in CRLF. At exactly 50000
  // bytes the file is shown whole.
  EXPECT_EQ(whole, "Status:Mill Ready<br>\r\n" + exact_name.toUtf8() + "\r\n" + exact);

  const QString over_name = root_ + "programs/OVER.NC";
  const QByteArray cut = get({{"command", "VIEWFILE"}, {"filename", over_name}, {"path", path_param()}});
  // One byte more and the content is cut to 50000 bytes, then followed by a notice line.
  EXPECT_EQ(cut, "Status:Mill Ready<br>\r\n" + over_name.toUtf8() + "\r\n" + exact + "\r\nFile over 50000 Chars");

  // A missing file gives only this text, with no status line.
  EXPECT_EQ(get({{"command", "VIEWFILE"}, {"filename", root_ + "programs/NONE.NC"}, {"path", path_param()}}),
            "File not found");
}

TEST_F(RemoteProtocol, UpLevelFromARootGoesToTheDrivesAndFromASubfolderToItsParent) {
  QString reply = QString::fromUtf8(get({{"command", "UPLEVEL"}, {"path", "/"}}));
  EXPECT_TRUE(reply.contains("\r\nPath=\\\r\nPath=\\\r\nFolder0=/\r\n")) << reply.toStdString();
  EXPECT_EQ(handler_.folder(), kDrivesLevel);

  // From a subfolder it goes to the parent and lists the parent's folders in name order.
  reply = QString::fromUtf8(get({{"command", "UPLEVEL"}, {"path", root_ + "programs/O1000/"}}));
  EXPECT_EQ(handler_.folder(), root_ + "programs/");
  EXPECT_TRUE(reply.contains("Folder0=Fixtures\r\nFolder1=O1000\r\nFolderCount=2")) << reply.toStdString();

  // A parent that no longer exists: the machine's read folder.
  reply = QString::fromUtf8(get({{"command", "UPLEVEL"}, {"path", root_ + "gone/away/"}}));
  // The parent of a missing folder is missing too, so the handler falls back to the machine's read
  // folder.
  EXPECT_EQ(handler_.folder(), root_ + "programs/");
}

TEST_F(RemoteProtocol, DownLevelIntoAFolderAndIntoOneThatIsNotThere) {
  get({{"command", "DOWNLEVEL"}, {"downfolder", " O1000 "}, {"path", path_param()}});
  // The folder name is trimmed before it is joined to the path.
  EXPECT_EQ(handler_.folder(), root_ + "programs/O1000/");
  // An unknown folder gets an empty reply, and the current folder stays the path that was sent.
  EXPECT_EQ(get({{"command", "DOWNLEVEL"}, {"downfolder", "Nope"}, {"path", path_param()}}), QByteArray());
  EXPECT_EQ(handler_.folder(), path_param());
}

TEST_F(RemoteProtocol, AMaskWithADotListsEveryFolderAnotherOnlyTheMatchingOnes) {
  // A mask containing a dot filters only files, so both folders are still listed.
  QString reply = QString::fromUtf8(get({{"command", "SEARCH"}, {"mask", "*.NC"}, {"path", path_param()}}));
  EXPECT_TRUE(reply.contains("Folder0=Fixtures\r\nFolder1=O1000\r\nFolderCount=2")) << reply.toStdString();
  // A mask without a dot filters folders too. "O1**" comes back as "O1*", with repeated stars
  // folded into one.
  reply = QString::fromUtf8(get({{"command", "SEARCH"}, {"mask", "O1**"}, {"path", path_param()}}));
  EXPECT_TRUE(reply.contains("Mask=O1*\r\n")) << reply.toStdString();
  EXPECT_TRUE(reply.contains("Folder0=O1000\r\nFolderCount=1")) << reply.toStdString();
}

TEST_F(RemoteProtocol, WithoutAPathTheMachinesReadFolderAndDefaultMask) {
  program_.machines[0].filter_files = true;
  // Without a path the handler uses the read folder. With filter_files set, the mask becomes the
  // default extension's *.NC, whatever the app sent.
  const QString reply = QString::fromUtf8(get({{"command", "SEARCH"}, {"mask", "O1*"}}));
  EXPECT_EQ(handler_.folder(), root_ + "programs/");
  EXPECT_EQ(handler_.mask(), "*.NC");
  EXPECT_TRUE(reply.contains("Mask=*.NC\r\n"));

  // No read folder either: the drives level, and the browser shows its drives.
  program_.machines[0].default_read_dir.clear();
  get({{"command", "SEARCH"}});
  // With no read folder either, the handler is at the drives level, and show_drives ran once.
  EXPECT_EQ(handler_.folder(), kDrivesLevel);
  EXPECT_EQ(program_.drives_shown, 1);
}

TEST_F(RemoteProtocol, ReceiveAndSendWhileSendingAnswerBusyAndStartNothing) {
  program_.machines[0].punching = true;
  program_.machines[0].nc_filename = "/nc/O1000.NC";
  // While the machine is sending, RECEIVE and SEND both answer busy, naming the file being sent,
  // and schedule nothing. The case of the command word does not matter.
  for (const char* command : {"RECEIVE", "send"}) {
    EXPECT_EQ(get({{"command", command}, {"filename", "PART1"}, {"path", path_param()}}),
              "Status: Sending in progress<br>File:/nc/O1000.NC</td>");
  }
  EXPECT_TRUE(program_.actions.empty());
}

TEST_F(RemoteProtocol, ReceiveResolvesABareNameIntoTheSaveFolderWithTheExtension) {
  // A bare name gets the default extension and is placed in the save folder; the reply is the
  // short form.
  const QByteArray reply = get({{"command", "RECEIVE"}, {"filename", "PART1"}, {"path", path_param()}});
  EXPECT_EQ(reply, "[Lathmere]\r\nMode=0\r\nStatus=Mill Ready");
  ASSERT_EQ(program_.actions.size(), 1u);
  EXPECT_EQ(program_.actions[0].command, RemoteCommand::Receive);
  EXPECT_EQ(program_.actions[0].file, root_ + "received/PART1.NC");
}

TEST_F(RemoteProtocol, SendStartsOnlyForAFileThatExists) {
  ASSERT_TRUE(test::write_file(root_ + "received/O2000.NC", "%\r\n"));
  get({{"command", "SEND"}, {"filename", "O2000"}, {"path", path_param()}});
  // SEND looks the bare name up in the save folder, not in the path that was sent.
  ASSERT_EQ(program_.actions.size(), 1u);
  EXPECT_EQ(program_.actions[0].command, RemoteCommand::Send);
  EXPECT_EQ(program_.actions[0].file, root_ + "received/O2000.NC");

  get({{"command", "SEND"}, {"filename", "O9999"}, {"path", path_param()}});
  // A missing file schedules nothing and leaves a note with the full path that was tried.
  EXPECT_EQ(program_.actions.size(), 1u);
  ASSERT_EQ(program_.notes.size(), 1u);
  EXPECT_EQ(program_.notes[0].second, "File not found:" + root_ + "received/O9999.NC");
}

TEST_F(RemoteProtocol, TheFileNameIsDecodedOnceMore) {
  get({{"command", "RECEIVE"}, {"filename", "PART%201"}, {"path", path_param()}});
  // The handler decodes the value again, so %20 becomes a space.
  EXPECT_EQ(handler_.filename(), "PART 1");
}

TEST_F(RemoteProtocol, ResetLeavesAnActionAndOpensThePort) {
  // RESET answers with the mask set back to *, whatever was sent. It schedules a Reset and reports
  // the port ready for machine 0.
  const QByteArray reply = get({{"command", "RESET"}, {"mask", "*.NC"}, {"path", path_param()}});
  EXPECT_TRUE(reply.contains("Mask=*\r\n")) << reply.constData();
  ASSERT_EQ(program_.actions.size(), 1u);
  EXPECT_EQ(program_.actions[0].command, RemoteCommand::Reset);
  EXPECT_EQ(program_.ready_calls, std::vector<int>{0});
}

TEST_F(RemoteProtocol, AnUnknownMachineNameAddressesTheSelectedMachine) {
  program_.selected = 1;
  get({{"command", "NOTIFY"}, {"machine", "Router"}, {"path", path_param()}});
  // An unknown name addresses the selected machine but keeps the name as sent, and selects
  // nothing.
  EXPECT_EQ(handler_.machine_index(), 1);
  EXPECT_EQ(handler_.machine_name(), "Router");
  EXPECT_TRUE(program_.selections.empty());
}

TEST(AdapterAddresses, EveryAddressOfTheInterfacesWithHardware) {
  // Expected: the addresses of every non-loopback interface with a non-zero hardware address, in
  // interface order.
  QStringList expected;
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    if (nic.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
    if (nic.hardwareAddress().isEmpty() || nic.hardwareAddress() == "00:00:00:00:00:00") continue;
    if (nic.addressEntries().isEmpty()) continue;
    for (const QNetworkAddressEntry& e : nic.addressEntries()) expected << e.ip().toString();
  }
  const QStringList listed = list_adapter_addresses();
  EXPECT_EQ(listed, expected);
  EXPECT_FALSE(listed.contains("127.0.0.1"));  // the loopback has no hardware address
}

TEST(RemotePaths, FoldersFromTheApp) {
  // A lone backslash means the drives level. Backslashes become slashes and a trailing slash is
  // added. "/" counts as a root and is the first drive root.
  EXPECT_EQ(normalize_remote_folder("\\"), kDrivesLevel);
  EXPECT_EQ(normalize_remote_folder("/srv\\nc"), "/srv/nc/");
  EXPECT_EQ(parent_folder("/srv/nc/"), "/srv/");
  EXPECT_EQ(parent_folder("/srv/"), "/");
  EXPECT_TRUE(is_drive_root("/"));
  EXPECT_EQ(drive_roots().value(0), "/");
}

}  // namespace
}  // namespace lathmere
