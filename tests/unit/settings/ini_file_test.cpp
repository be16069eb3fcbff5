/*
 * Tests IniDocument, IniFile and write_file_atomically. IniDocument parses INI text into sections
 * and keys with Windows profile rules, and writes back unchanged bytes as they were. IniFile puts
 * each change on disk at once through an atomic replace. The reading tests check encodings, line
 * ends, number forms and duplicates. The writing tests compare the exact text or bytes that come
 * out. The disk tests use temporary folders and POSIX permissions; for the superuser they also use
 * a forked child that drops its privileges.
 */
#include "settings/atomic_file.h"
#include "settings/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lathmere;

namespace {

// A read failure is only an expectation failure, so the test goes on with empty data.
QByteArray read_fixture(const char* name) {
  QByteArray data;
  EXPECT_TRUE(read_whole_file(QStringLiteral(FIXTURES_DIR "/") + QString::fromLatin1(name), &data));
  return data;
}

// Errors are ignored here: a file that cannot be read gives empty bytes.
QByteArray file_bytes(const QString& path) {
  QByteArray data;
  read_whole_file(path, &data);
  return data;
}

// An ASSERT inside a void helper returns only from the helper, so the calling test keeps running
// after a failed open.
void put_file(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

}  // namespace

// --- reading a file another program wrote ---------------------------------------------

TEST(IniRead, WindowsFileReadsAsTheProfileFunctionsWould) {
  IniDocument doc = IniDocument::fromBytes(read_fixture("windows.ini"));
  EXPECT_EQ(doc.encoding(), TextEncoding::Utf8Bom);
  EXPECT_EQ(doc.sectionNames(), (QStringList{u"Lathmere"_qs, u"Dirs"_qs, u"Mill 1"_qs, u"mill 2"_qs}));
  // Blanks around names and values are ignored; names are compared without case.
  EXPECT_EQ(doc.readInt(u"MILL 1"_qs, u"commport"_qs, 1), 3);
  // The first of duplicate keys wins.
  EXPECT_EQ(doc.readInt(u"Mill 1"_qs, u"CommBaudRate"_qs, 4800), 9600);
  // Present but empty is not missing.
  EXPECT_TRUE(doc.hasKey(u"Mill 1"_qs, u"CommParity"_qs));
  // The empty value wins over the "EVEN" default.
  EXPECT_EQ(doc.readString(u"Mill 1"_qs, u"CommParity"_qs, u"EVEN"_qs), u""_qs);
  // A line without "=" holds no key; quotes around a value are removed.
  EXPECT_FALSE(doc.hasKey(u"Mill 1"_qs, u"this line has no equals sign"_qs));
  EXPECT_EQ(doc.readString(u"Mill 1"_qs, u"BeforeString"_qs, {}), u"%<13><10>"_qs);
  // Comments are not keys.
  EXPECT_EQ(doc.keys(u"Lathmere"_qs), (QStringList{u"MultiServer"_qs, u"LastMachine"_qs}));
  // Missing keys and sections read their defaults.
  EXPECT_EQ(doc.readString(u"Nowhere"_qs, u"Key"_qs, u"dflt"_qs), u"dflt"_qs);
  EXPECT_TRUE(doc.readBool(u"mill 2"_qs, u"Absent"_qs, true));
}

// These forms are read: decimal with an optional sign and surrounding blanks, hexadecimal after
// 0x, 0X or $, and quoted values. Anything else gives the default: trailing text, a fraction, a
// bare prefix, or decimal beyond int. $FFFFFFFF reads as -1, the signed value of its 32 bits. The
// lowest case is written -2147483647 - 1 because the literal 2147483648 does not fit in an int.
TEST(IniRead, IntegerForms) {
  struct Case {
    const char* text;
    int def;
    int expected;
  } cases[] = {
      {"10", 7, 10},          {" 42 ", 7, 42},        {"-5", 7, -5},           {"0x1F", 7, 31},
      {"0X1f", 7, 31},        {"$0A", 7, 10},         {"$FFFFFFFF", 7, -1},    {"abc", 7, 7},
      {"", 7, 7},             {"12abc", 7, 7},        {"1.5", 7, 7},           {"0x", 7, 7},
      {"$", 7, 7},            {"99999999999", 7, 7},  {"2147483647", 7, 2147483647},
      {"-2147483648", 7, -2147483647 - 1},            {"\"5\"", 7, 5},        {"+3", 7, 3},
  };
  for (const Case& c : cases) {
    IniDocument doc = IniDocument::parse(u"[S]\nK="_qs + QString::fromLatin1(c.text) + u"\n"_qs);
    EXPECT_EQ(doc.readInt(u"S"_qs, u"K"_qs, c.def), c.expected) << "value: " << c.text;
  }
}

// The value is read as an integer: non-zero is true and zero is false, hexadecimal included. Text
// that is no integer, such as "yes", gives the default.
TEST(IniRead, BooleansFollowTheIntegerRule) {
  struct Case {
    const char* text;
    bool def;
    bool expected;
  } cases[] = {{"1", false, true}, {"0", true, false}, {"2", false, true},  {"-1", false, true},
               {"yes", false, false}, {"yes", true, true}, {"", true, true}, {"0x0", true, false}};
  for (const Case& c : cases) {
    IniDocument doc = IniDocument::parse(u"[S]\nK="_qs + QString::fromLatin1(c.text));
    EXPECT_EQ(doc.readBool(u"S"_qs, u"K"_qs, c.def), c.expected) << "value: " << c.text;
  }
}

TEST(IniRead, ValuesAreCutAt2047Characters) {
  QString longValue(5000, u'x');
  IniDocument doc = IniDocument::parse(u"[S]\nK="_qs + longValue);
  EXPECT_EQ(doc.readString(u"S"_qs, u"K"_qs, {}).size(), 2047);
}

// The later [a] merges into A. The earlier X=1 beats X=9, Z from the later block is still found,
// and A is listed once.
TEST(IniRead, DuplicateSectionsReadAsOne) {
  IniDocument doc = IniDocument::parse(u"[A]\nX=1\n[B]\nY=2\n[a]\nX=9\nZ=3\n"_qs);
  EXPECT_EQ(doc.sectionNames(), (QStringList{u"A"_qs, u"B"_qs}));
  EXPECT_EQ(doc.readInt(u"A"_qs, u"X"_qs, 0), 1);
  EXPECT_EQ(doc.readInt(u"A"_qs, u"Z"_qs, 0), 3);
}

// Each encoding is recognised from the bytes alone. Names match without case, Ü included. An
// unchanged document writes back exactly its input.
TEST(IniRead, EncodingsAndLineEnds) {
  const QString text = u"[Maschine Ü]\r\nDefaultDir=/home/bärbel/nc\r\n"_qs;
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf8Bom, TextEncoding::Utf16LeBom, TextEncoding::Utf16BeBom,
                         TextEncoding::Latin1}) {
    IniDocument doc = IniDocument::fromBytes(encode_text(text, e));
    EXPECT_EQ(doc.encoding(), e);
    EXPECT_EQ(doc.readString(u"maschine ü"_qs, u"defaultdir"_qs, {}), u"/home/bärbel/nc"_qs);
    // Unchanged documents write back byte for byte.
    EXPECT_EQ(doc.toBytes(), encode_text(text, e));
  }
  // Old Mac line ends.
  IniDocument mac = IniDocument::parse(u"[S]\rA=1\rB=2\r"_qs);
  EXPECT_EQ(mac.readInt(u"S"_qs, u"B"_qs, 0), 2);
}

// --- writing ------------------------------------------------------------------------

TEST(IniWrite, ChangesOneValueAndKeepsEverythingElse) {
  const QByteArray original = read_fixture("windows.ini");
  IniDocument doc = IniDocument::fromBytes(original);
  doc.writeInt(u"mill 1"_qs, u"COMMPORT"_qs, 4);
  QByteArray expected = original;
  // Only that line changes. Its leading blanks and the key as spelled in the file stay, even
  // though the write said COMMPORT. The value and its trailing blanks are replaced.
  expected.replace("  CommPort = 3  ", "  CommPort =4");
  EXPECT_EQ(doc.toBytes(), expected);
}

TEST(IniWrite, NewKeyGoesAfterTheSectionsLastKey) {
  // The new key lands after X=1, ahead of the blank line and the comment that precede [B].
  IniDocument doc = IniDocument::parse(u"[A]\nX=1\n\n; about B\n[B]\nY=2\n"_qs);
  doc.writeString(u"a"_qs, u"New"_qs, u"v"_qs);
  EXPECT_EQ(doc.toText(), u"[A]\nX=1\nNew=v\n\n; about B\n[B]\nY=2\n"_qs);
}

TEST(IniWrite, NewSectionIsAppended) {
  // The appended section follows a blank line and keeps the document's CRLF line ends.
  IniDocument doc = IniDocument::parse(u"[A]\r\nX=1\r\n"_qs);
  doc.writeBool(u"C"_qs, u"Flag"_qs, true);
  EXPECT_EQ(doc.toText(), u"[A]\r\nX=1\r\n\r\n[C]\r\nFlag=1\r\n"_qs);
  IniDocument empty;
  empty.writeString(u"S"_qs, u"K"_qs, u"v"_qs);
  EXPECT_EQ(empty.readString(u"S"_qs, u"K"_qs, {}), u"v"_qs);
}

// The line break becomes a space, so "B=evil" can never turn into a key of its own.
TEST(IniWrite, ValueWithLineBreakStaysOnOneLine) {
  IniDocument doc;
  doc.writeString(u"S"_qs, u"K"_qs, u"a\nB=evil"_qs);
  EXPECT_FALSE(doc.hasKey(u"S"_qs, u"B"_qs));
  EXPECT_EQ(doc.readString(u"S"_qs, u"K"_qs, {}), u"a B=evil"_qs);
}

// Both removals match names without case.
TEST(IniWrite, RemoveKeyAndSection) {
  IniDocument doc = IniDocument::parse(u"[A]\nX=1\nY=2\n[B]\nZ=3\n"_qs);
  doc.removeKey(u"A"_qs, u"x"_qs);
  doc.removeSection(u"b"_qs);
  EXPECT_EQ(doc.toText(), u"[A]\nY=2\n"_qs);
}

// After the two writes the file holds both changes. The leading comment and the CRLF ends are
// kept, and the new key follows the last one. A fresh IniFile reads the new value back.
TEST(IniFileWrites, EveryWriteReachesTheDiskAtOnce) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"DNC.ini"_qs);
  put_file(path, "; keep me\r\n[Mill]\r\nCommPort=1\r\n");
  IniFile ini(path);
  QString error;
  ASSERT_TRUE(ini.writeInt(u"Mill"_qs, u"CommPort"_qs, 2, &error)) << error.toStdString();
  ASSERT_TRUE(ini.writeString(u"Mill"_qs, u"CommDevice"_qs, u"/dev/ttyUSB0"_qs, &error));
  EXPECT_EQ(file_bytes(path), QByteArray("; keep me\r\n[Mill]\r\nCommPort=2\r\nCommDevice=/dev/ttyUSB0\r\n"));
  EXPECT_EQ(IniFile(path).readInt(u"Mill"_qs, u"CommPort"_qs, 0), 2);
  // No temporary file is left behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"DNC.ini"_qs});
}

// Mode 0444 makes the file read-only. The error must name the file and a permission reason;
// "ermission" matches either capital. The bytes must stay as they were.
TEST(IniFileWrites, FailedWriteLeavesTheFileWholeAndSaysWhy) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"DNC.ini"_qs);
  const QByteArray before = "[Mill]\nCommPort=1\n";
  put_file(path, before);
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
  QString error;
  EXPECT_FALSE(IniFile(path).writeInt(u"Mill"_qs, u"CommPort"_qs, 2, &error));
  EXPECT_TRUE(error.contains(u"DNC.ini"_qs)) << error.toStdString();
  EXPECT_TRUE(error.contains(u"ermission"_qs)) << error.toStdString();
  EXPECT_EQ(file_bytes(path), before);

  // A folder that does not exist.
  error.clear();
  EXPECT_FALSE(IniFile(dir.filePath(u"missing/DNC.ini"_qs)).writeInt(u"A"_qs, u"B"_qs, 1, &error));
  EXPECT_FALSE(error.isEmpty());
}

// A file that exists but cannot be read must not be replaced by one holding only the
// change: every other setting in it would be lost.
TEST(IniFileWrites, UnreadableFileIsNotOverwritten) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"DNC.ini"_qs);
  const QByteArray before = "[Mill]\nCommPort=1\nCommBaudRate=9600\n";
  put_file(path, before);
  const QByteArray native = QFile::encodeName(path);
  // Mode 0200 lets the owner write the file but not read it.
  ASSERT_EQ(::chmod(native.constData(), 0200), 0);
  // Permissions do not stop the superuser: the write is then tried as an ordinary user.
  const bool root = ::geteuid() == 0;
  // The superuser ignores modes, so the file is handed to an ordinary id and the folder is opened
  // to all. The child can then still create files there once it drops to that id.
  if (root) {
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
  }
  // The child does the write so that dropping privileges leaves the test process alone. It ends
  // through _exit, which skips the parent's destructors and atexit handlers.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    QString error;
    const bool written = IniFile(path).writeInt(u"Mill"_qs, u"CommPort"_qs, 2, &error);
    ::_exit(written ? 1 : (error.isEmpty() ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written anyway, 2: no error text, 3: could not drop privileges";
  // Read permission is given back so file_bytes can check the content.
  ASSERT_EQ(::chmod(native.constData(), 0600), 0);
  EXPECT_EQ(file_bytes(path), before);
}

TEST(IniFileWrites, MissingFileReadsDefaults) {
  QTemporaryDir dir;
  IniFile ini(dir.filePath(u"none.ini"_qs));
  EXPECT_FALSE(ini.exists());
  EXPECT_EQ(ini.readInt(u"A"_qs, u"B"_qs, 17), 17);
}

// The replaced file keeps its 0640 mode.
TEST(AtomicFile, ReplacesContentAndKeepsPermissions) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"part.nc"_qs);
  put_file(path, "old");
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  QString error;
  ASSERT_TRUE(write_file_atomically(path, "new text", &error));
  EXPECT_EQ(file_bytes(path), QByteArray("new text"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Writing through a symbolic link changes the target and leaves the link in place.
TEST(AtomicFile, ALinkStaysALink) {
  QTemporaryDir dir;
  const QString real = dir.filePath(u"real.ini"_qs);
  const QString link = dir.filePath(u"DNC.ini"_qs);
  put_file(real, "[A]\nX=1\n");
  ASSERT_TRUE(QFile::link(real, link));
  ASSERT_TRUE(IniFile(link).writeInt(u"A"_qs, u"X"_qs, 2));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(file_bytes(real), QByteArray("[A]\nX=2\n"));
}
