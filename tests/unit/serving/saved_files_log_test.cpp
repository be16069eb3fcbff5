// The saved-files log: header, newest entry first, rotation.
#include "serving/saved_files_log.h"

#include "serving_rig.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

TEST(SavedFilesLog, NewLogGetsTheHeaderAndTheEntryAsFourthLine) {
  // add_log_entry takes the old lines, the Log command, the entry limit and the new entry. An
  // empty log becomes %, the command line, the title, the entry and a closing %.
  EXPECT_EQ(add_log_entry({}, "(L*", 6, "(E1)"),
            (QStringList{"%", "(L* )", "(SAVED FILES LOG)", "(E1)", "%"}));
  // A log of one empty line also counts as new; with an empty command, the header line is "()".
  EXPECT_EQ(add_log_entry({""}, "", 6, "(E1)"), (QStringList{"%", "()", "(SAVED FILES LOG)", "(E1)", "%"}));
}

TEST(SavedFilesLog, KeepsTheNewestMaxLogEntries) {
  QStringList log;
  for (int i = 1; i <= 7; ++i) {
    log = add_log_entry(log, "(L*", 6, QStringLiteral("(E%1)").arg(i));
    // Four fixed lines plus the entries, capped at six: at i = 7 there are still 10 lines, because
    // E1 drops out.
    ASSERT_EQ(log.size(), 4 + std::min(i, 6)) << i;
  }
  // Newest first: E7 follows the title, and E1 is gone.
  EXPECT_EQ(log, (QStringList{"%", "(L* )", "(SAVED FILES LOG)", "(E7)", "(E6)", "(E5)", "(E4)", "(E3)", "(E2)",
                              "%"}));
  // A lowered MaxLog trims at the next save.
  EXPECT_EQ(add_log_entry(log, "(L*", 2, "(E8)"), (QStringList{"%", "(L* )", "(SAVED FILES LOG)", "(E8)", "(E7)", "%"}));
}

TEST(SavedFilesLog, EntryNamesTheFileInCapitalsWithItsSize) {
  const QDateTime when(QDate(2026, 12, 14), QTime(13, 45, 7));
  const QString e = saved_file_log_entry("/nc/save/part2.nc", 1532, when);
  EXPECT_TRUE(e.startsWith("(/NC/SAVE/PART2.NC ")) << e.toStdString();
  EXPECT_TRUE(e.endsWith(" 1532CHARS)")) << e.toStdString();
  // Only the minute 45 and second 07 are pinned here; the rest of the date and time format is not.
  EXPECT_TRUE(e.contains("45")) << e.toStdString();
  EXPECT_TRUE(e.contains("07")) << e.toStdString();
}

TEST(SavedFilesLog, WritesLogNcInTheDataFolder) {
  QTemporaryDir tmp;
  const QString saved = tmp.path() + "/P1.NC";
  // The text is 3 + 4 + 3 = 10 bytes, the size the entry must show.
  write_file(saved, "%\r\nO1\r\n%\r\n");
  QString error;
  ASSERT_TRUE(log_saved_file(tmp.path(), "(L*", 6, saved, QDateTime::currentDateTime(), &error)) << error.toStdString();
  // Logging the same file twice gives two entries: 4 fixed lines + 2 = 6 lines.
  ASSERT_TRUE(log_saved_file(tmp.path(), "(L*", 6, saved, QDateTime::currentDateTime(), &error));
  const QList<QByteArray> lines = read_file(tmp.path() + "/log.nc").split('\n');
  ASSERT_EQ(lines.size(), 7);  // six lines and the empty text after the last break
  EXPECT_EQ(lines[1], "(L* )\r");
  // CRLF line ends leave a \r at the end of each piece split on \n.
  EXPECT_TRUE(lines[3].endsWith(" 10CHARS)\r"));
  EXPECT_TRUE(lines[4].startsWith("(" + saved.toUpper().toLatin1()));
}

TEST(SavedFilesLog, UnwritableFolderReportsTheError) {
  QString error;
  // The folder does not exist; the call returns false and fills error.
  EXPECT_FALSE(log_saved_file("/nonexistent-folder/x", "(L*", 6, "/a", QDateTime::currentDateTime(), &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace lathmere::test
