// The file browser's model: folders first, the filter, the walk over files, selection order.
#include "editor/file_list.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere {
namespace {

// A temporary folder holding one subfolder, Zsub, and three empty files whose names differ in case
// and extension.
struct Folder {
  QTemporaryDir dir;
  Folder() {
    QDir(dir.path()).mkpath("Zsub");
    for (const char* n : {"b.NC", "a.nc", "c.txt"}) {
      QFile f(dir.filePath(n));
      (void)f.open(QIODevice::WriteOnly);
    }
  }
};

QStringList names(const FileList& l) {
  QStringList out;
  // Folders are shown in brackets so the order checks can tell them from files.
  for (const FileListItem& i : l.items()) out << (i.folder ? "[" + i.name + "]" : i.name);
  return out;
}

TEST(FileList, FoldersFirstThenFilesByNameFilterIgnoringCase) {
  Folder f;
  FileList l;
  EXPECT_TRUE(l.set_folder(f.dir.path()));
  // Zsub comes first although it sorts last by name; files sort by name without regard to case,
  // and the *.nc filter keeps b.NC.
  EXPECT_EQ(names(l), (QStringList{"[Zsub]", "a.nc", "b.NC", "c.txt"}));
  l.set_filter("*.nc");
  EXPECT_EQ(names(l), (QStringList{"[Zsub]", "a.nc", "b.NC"}));
  // A missing folder fails and leaves the list empty.
  EXPECT_FALSE(l.set_folder(f.dir.filePath("none")));
  EXPECT_EQ(l.count(), 0);
}

TEST(FileList, WalkSkipsFoldersAndStopsAtTheLastFile) {
  Folder f;
  FileList l;
  l.set_folder(f.dir.path());
  // Starting from -1 skips the folder at 0 and lands on the first file at 1; after c.txt at 3
  // there is no next file, so the focus stays there and c.txt is the only selected path.
  ASSERT_TRUE(l.focus_next_file(-1));
  EXPECT_EQ(l.focused(), 1);
  ASSERT_TRUE(l.focus_next_file(l.focused()));
  ASSERT_TRUE(l.focus_next_file(l.focused()));
  EXPECT_FALSE(l.focus_next_file(l.focused()));
  EXPECT_EQ(l.focused(), 3);
  EXPECT_EQ(l.selected_paths(), QStringList{QDir(f.dir.path()).filePath("c.txt")});
}

TEST(FileList, SelectionKeepsItsOrderLeavesFoldersOutAndSurvivesARefresh) {
  Folder f;
  FileList l;
  l.set_folder(f.dir.path());
  int changes = 0;
  l.set_listener([&] { ++changes; });
  // Index 0 is the folder and is left out of the paths, which follow the order of adding, c.txt
  // before a.nc.
  l.add_to_selection(3);
  l.add_to_selection(0);
  l.add_to_selection(1);
  const QDir d(f.dir.path());
  EXPECT_EQ(l.selected_paths(), (QStringList{d.filePath("c.txt"), d.filePath("a.nc")}));
  QFile::remove(d.filePath("c.txt"));
  l.refresh();
  // After c.txt is deleted, refresh drops it from the selection and keeps a.nc; the listener has
  // seen four changes by then.
  EXPECT_EQ(l.selected_paths(), QStringList{d.filePath("a.nc")});
  EXPECT_EQ(changes, 4);
}

TEST(FileList, DrivesViewListsTheVolumesAsFoldersAndAFolderLeavesIt) {
  Folder f;
  FileList l;
  l.set_folder(f.dir.path());
  l.show_drives();
  EXPECT_TRUE(l.drives_view());
  EXPECT_TRUE(l.folder().isEmpty());
  ASSERT_GE(l.count(), 1);
  // The first volume is expected to be '/', listed as a folder whose path is its name.
  EXPECT_EQ(l.items().front().name, QStringLiteral("/"));
  EXPECT_TRUE(l.items().front().folder);
  EXPECT_EQ(l.path_of(0), QStringLiteral("/"));
  // A volume is no file: nothing a Load or a utility could take.
  l.focus(0);
  EXPECT_TRUE(l.selected_paths().isEmpty());
  // Setting a folder leaves the drives view and lists its four entries again.
  EXPECT_TRUE(l.set_folder(f.dir.path()));
  EXPECT_FALSE(l.drives_view());
  EXPECT_EQ(l.count(), 4);
}

TEST(FileList, SelectionFromAViewKeepsItsOrderAndLeavesFoldersOutOfTheFiles) {
  Folder f;
  FileList l;
  l.set_folder(f.dir.path());  // [Zsub], a.nc, b.NC, c.txt
  // The duplicate 3 and the out-of-range 9 are dropped and the first order kept; the focus is set
  // on its own, and the folder at 0 stays in the selection but not in the paths.
  l.set_selection({3, 0, 1, 3, 9}, 1);
  EXPECT_EQ(l.selection(), (std::vector<int>{3, 0, 1}));
  EXPECT_EQ(l.focused(), 1);
  EXPECT_EQ(l.selected_paths(), (QStringList{f.dir.filePath("c.txt"), f.dir.filePath("a.nc")}));
  // An empty selection with focus -1 clears both.
  l.set_selection({}, -1);
  EXPECT_TRUE(l.selected_paths().isEmpty());
  EXPECT_EQ(l.focused(), -1);
}

TEST(FileList, ItemsCarrySizeAndTime) {
  Folder f;
  QFile file(f.dir.filePath("a.nc"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("G01X1\r\n");
  file.close();
  FileList l;
  l.set_folder(f.dir.path());
  const FileListItem a = l.items().at(1);
  EXPECT_EQ(a.name, QStringLiteral("a.nc"));
  // The size is the byte count: five characters plus CR LF give 7.
  EXPECT_EQ(a.size, 7);
  EXPECT_TRUE(a.modified.isValid());
}

}  // namespace
}  // namespace lathmere
