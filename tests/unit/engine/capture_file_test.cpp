// A capture is visible under its name only once committed; an abandoned one keeps its data
// under a partial name that never replaces anything.
#include "engine/capture_file.h"
#include "test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

// Sorted by name and including hidden files, so a leftover side file or temporary file is caught
// too.
QStringList files(const QTemporaryDir& dir) {
  return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

TEST(CaptureFile, CommitReplacesTheTargetKeepingItsPermissions) {
  QTemporaryDir dir;
  const QString target = dir.filePath("P.NC");
  ASSERT_TRUE(write_file(target, "OLD"));
  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  CaptureFile c;
  QString error;
  ASSERT_TRUE(c.open(target, &error)) << error.toStdString();
  ASSERT_TRUE(c.write("NEW", 3, &error));
  // Until commit the target still holds its old content.
  EXPECT_EQ(read_file(target), "OLD");
  ASSERT_TRUE(c.commit(&error)) << error.toStdString();
  EXPECT_EQ(read_file(target), "NEW");
  // Only the read, write and execute bits for owner, group and others are compared, so other
  // permission flags Qt reports have no effect.
  const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                  QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                                  QFile::ExeOther;
  EXPECT_EQ(QFile::permissions(target) & mode, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  EXPECT_EQ(files(dir), QStringList{"P.NC"});
}

TEST(CaptureFile, AbandonedDataIsKeptUnderANewPartialName) {
  QTemporaryDir dir;
  const QString target = dir.filePath("P.NC");
  ASSERT_TRUE(write_file(dir.filePath("P.NC.partial"), "EARLIER"));
  CaptureFile c;
  QString error;
  ASSERT_TRUE(c.open(target, &error));
  ASSERT_TRUE(c.write("HALF", 4, &error));
  // Since P.NC.partial already exists, the abandoned data gets the next free name, P.NC.2.partial,
  // and the older partial is left as it was.
  EXPECT_EQ(c.abandon(), dir.filePath("P.NC.2.partial"));
  EXPECT_EQ(read_file(dir.filePath("P.NC.2.partial")), "HALF");
  EXPECT_EQ(read_file(dir.filePath("P.NC.partial")), "EARLIER");
  EXPECT_EQ(files(dir), (QStringList{"P.NC.2.partial", "P.NC.partial"}));
}

TEST(CaptureFile, NothingWrittenLeavesNothingBehind) {
  QTemporaryDir dir;
  {
    CaptureFile c;
    QString error;
    ASSERT_TRUE(c.open(dir.filePath("P.NC"), &error));
  }  // destroyed open: abandoned
  EXPECT_TRUE(files(dir).isEmpty());
}

TEST(CaptureFile, AReadOnlyTargetIsNotReplaced) {
  QTemporaryDir dir;
  const QString target = dir.filePath("P.NC");
  ASSERT_TRUE(write_file(target, "KEEP"));
  QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup);
  CaptureFile c;
  QString error;
  // Opening fails for a read-only target, the error names the file, and no side file is created.
  EXPECT_FALSE(c.open(target, &error));
  EXPECT_TRUE(error.contains("P.NC")) << error.toStdString();
  EXPECT_EQ(files(dir), QStringList{"P.NC"});
}

}  // namespace
}  // namespace lathmere::test
