// The editor model: loading and saving byte for byte, line access, flags.
#include "editor/program_buffer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere {
namespace {

// Each byte string is written, loaded and saved again, and must come back identical. The cases
// cover CRLF, LF and CR breaks, a missing final break, bytes above 0x7F with an embedded NUL, and
// an empty file.
TEST(ProgramBuffer, FilesRoundTripByteForByte) {
  const QByteArray cases[] = {"%\r\nO1\r\n%\r\n", "%\nO1\n%\n", "no final break", "a\rb\r",
                              QByteArray("\xB0\xFF\x00x\r\n", 6), "", "\r\n"};
  QTemporaryDir dir;
  for (const QByteArray& bytes : cases) {
    const QString in = dir.filePath("in.nc");
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    ProgramBuffer b;
    ASSERT_TRUE(b.load_editor_lines(in));
    const QString out = dir.filePath("out.nc");
    ASSERT_TRUE(b.save_editor_to_file(out));
    QFile g(out);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(g.readAll(), bytes);
  }
}

TEST(ProgramBuffer, SplitsAtEveryKindOfLineBreak) {
  EXPECT_EQ(split_program_lines("A\r\nB\nC\rD"), (QStringList{"A", "B", "C", "D"}));
  // A final break does not add an empty line, but two breaks in a row do.
  EXPECT_EQ(split_program_lines("A\n\nB\n"), (QStringList{"A", "", "B"}));
  EXPECT_TRUE(split_program_lines("").isEmpty());
}

TEST(ProgramBuffer, LineAccessIsOneBasedAndLeavesTheTextBeyondTheEnd) {
  ProgramBuffer b;
  b.set_lines({"G01", "G02"});
  QString out = "keep";
  // Lines count from 1. Asking past the end returns false and leaves the output string as it was.
  EXPECT_FALSE(b.get_editor_line(3, out));
  EXPECT_EQ(out, "keep");
  EXPECT_TRUE(b.get_editor_line(2, out));
  EXPECT_EQ(out, "G02");
  // Writing past the end pads the gap with empty lines.
  b.put_editor_line(4, "M30");
  EXPECT_EQ(b.lines(), (QStringList{"G01", "G02", "", "M30"}));
  // editor_text joins the lines with CRLF and ends the last one with CRLF too.
  EXPECT_EQ(b.editor_text(), "G01\r\nG02\r\n\r\nM30\r\n");
  EXPECT_EQ(b.editor_text_length(), b.editor_text().size());
}

TEST(ProgramBuffer, EmptyProgramAndFlags) {
  ProgramBuffer b;
  EXPECT_TRUE(b.is_empty_program());
  // A single empty line still counts as an empty program.
  b.set_lines({""});
  EXPECT_TRUE(b.is_empty_program());
  b.memo_add("G01");
  EXPECT_FALSE(b.is_empty_program());
  // In these two calls, only the second argument decides read_only.
  b.set_editor_writable(true, true);
  EXPECT_TRUE(b.read_only());
  b.set_editor_writable(true, false);
  EXPECT_FALSE(b.read_only());
  b.set_memo_modified(true);
  // clear_editor drops the lines and also resets the modified flag.
  b.clear_editor();
  EXPECT_FALSE(b.is_memo_modified());
  EXPECT_EQ(b.editor_line_count(), 0);
}

TEST(ProgramBuffer, MissingFileLeavesTheLines) {
  ProgramBuffer b;
  b.set_lines({"KEEP"});
  QString error;
  // A failed load reports an error and leaves the earlier lines in place.
  EXPECT_FALSE(b.load_editor_lines("/nonexistent/x.nc", &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(b.lines(), QStringList{"KEEP"});
}

}  // namespace
}  // namespace lathmere
