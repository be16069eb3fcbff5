/*
 * Checks the machine-section operations on a real INI file: adding a section (empty or copied from
 * another machine), renaming, deleting and reordering, each reported through a SectionResult
 * status. Every test starts from the same fixture text, so expectations are written against its
 * exact bytes. Refused calls and a failed write must leave that text unchanged, and successful
 * ones must keep comments, blank lines and sections that are not machines. The machine list comes
 * from read_machine_names, which here leaves out [Lathmere] and [Dirs] but keeps [Extra].
 */
#include "settings/atomic_file.h"
#include "settings/ini_file.h"
#include "settings/machine_sections.h"
#include "settings/machine_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

#include <sys/stat.h>

using namespace lathmere;

namespace {

// The fixture mixes the application section, [Dirs], three machines, a section kept by another
// tool, comments above sections and a value with a trailing space ("CommPort=2 "), so a rewrite
// that reflowed any line would break the exact-text checks.
const char kIni[] =
    "; Shop DNC settings\n"
    "[Lathmere]\n"
    "MultiServer=1\n"
    "\n"
    "; first mill\n"
    "[Mill]\n"
    "CommPort=1\n"
    "CommBaudRate=9600\n"
    "\n"
    "[Dirs]\n"
    "Jobs=/srv/jobs/\n"
    "\n"
    "[Lathe]\n"
    "CommPort=2 \n"
    "\n"
    "; kept by another tool\n"
    "[Extra]\n"
    "Key=Value\n"
    "\n"
    "[Router]\n"
    "CommPort=3\n";

// Members initialize in declaration order, dir then path then ini, so path can be built from the
// temporary folder and ini can open that path; the constructor then writes kIni atomically.
struct Fixture {
  QTemporaryDir dir;
  QString path;
  IniFile ini;
  Fixture() : path(dir.filePath(u"DNC.ini"_qs)), ini(path) { write_file_atomically(path, kIni); }
  // Reads the raw bytes from disk rather than through IniFile, so comparisons see exactly what the
  // operations wrote.
  QString text() const {
    QByteArray b;
    read_whole_file(path, &b);
    return QString::fromUtf8(b);
  }
  QStringList machines() const { return read_machine_names(ini.read()); }
};

}  // namespace

// With no source section, the new machine holds only DefaultDir, set to the folder passed in, and
// is listed after every existing machine.
TEST(MachineSections, AddNewMachineHoldsOnlyItsReadFolder) {
  Fixture f;
  SectionResult r = add_machine_section(f.ini, u"Mill 2"_qs, {}, u"/home/op/"_qs);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(f.machines(), (QStringList{u"Mill"_qs, u"Lathe"_qs, u"Extra"_qs, u"Router"_qs, u"Mill 2"_qs}));
  IniDocument doc = f.ini.read();
  EXPECT_EQ(doc.keys(u"Mill 2"_qs), QStringList{u"DefaultDir"_qs});
  EXPECT_EQ(doc.readString(u"Mill 2"_qs, u"DefaultDir"_qs, {}), u"/home/op/"_qs);
  // The old text as an untouched prefix shows the new section was appended and nothing before it
  // was rewritten.
  EXPECT_TRUE(f.text().startsWith(QString::fromLatin1(kIni)));
}

// A copy reproduces the source's entries, keys and values in the same order, under the new name.
TEST(MachineSections, AddCopyTakesEveryKey) {
  Fixture f;
  ASSERT_TRUE(add_machine_section(f.ini, u"Mill B"_qs, u"Mill"_qs, u"/home/op/"_qs).ok());
  IniDocument doc = f.ini.read();
  EXPECT_EQ(doc.entries(u"Mill B"_qs), doc.entries(u"Mill"_qs));
}

// Names compare without regard to case, so "LATHE" clashes with [Lathe] and "dirs" is refused as
// reserved; an empty name and one that would break the header line are InvalidName. [Dirs] and
// [Lathmere] exist but are not machines, so rename and delete report NotFound. The calls all run
// while the array is initialized, against one file, so a case that wrongly succeeded would change
// what the later cases see.
TEST(MachineSections, Refusals) {
  Fixture f;
  const QString before = f.text();
  struct Case {
    SectionResult result;
    SectionStatus expected;
  } cases[] = {
      {add_machine_section(f.ini, u"Lathe"_qs, {}, u"/"_qs), SectionStatus::AlreadyExists},
      {add_machine_section(f.ini, u"LATHE"_qs, {}, u"/"_qs), SectionStatus::AlreadyExists},
      {add_machine_section(f.ini, u"dirs"_qs, {}, u"/"_qs), SectionStatus::InvalidName},
      {add_machine_section(f.ini, u""_qs, {}, u"/"_qs), SectionStatus::InvalidName},
      {add_machine_section(f.ini, u"A]\n[B"_qs, {}, u"/"_qs), SectionStatus::InvalidName},
      {add_machine_section(f.ini, u"New"_qs, u"Ghost"_qs, u"/"_qs), SectionStatus::NotFound},
      {rename_machine_section(f.ini, u"Ghost"_qs, u"X"_qs), SectionStatus::NotFound},
      {rename_machine_section(f.ini, u"Mill"_qs, u"Router"_qs), SectionStatus::AlreadyExists},
      {rename_machine_section(f.ini, u"Mill"_qs, u""_qs), SectionStatus::InvalidName},
      {rename_machine_section(f.ini, u"Dirs"_qs, u"X"_qs), SectionStatus::NotFound},
      {delete_machine_section(f.ini, u"Ghost"_qs), SectionStatus::NotFound},
      {delete_machine_section(f.ini, u"Lathmere"_qs), SectionStatus::NotFound},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].result.status, cases[i].expected) << "case " << i;
  // The text captured before the calls proves no refused operation touched the file.
  EXPECT_EQ(f.text(), before);
}

// Renaming changes only the header line; keys, comments, blank lines and the section's place stay.
TEST(MachineSections, RenameKeepsPlaceKeysAndComments) {
  Fixture f;
  ASSERT_TRUE(rename_machine_section(f.ini, u"Mill"_qs, u"Mill 1"_qs).ok());
  QString expected = QString::fromLatin1(kIni);
  expected.replace(u"[Mill]"_qs, u"[Mill 1]"_qs);
  EXPECT_EQ(f.text(), expected);
}

// A section written twice reads as one machine; renaming must rename both parts, or the
// old name would come back holding the keys of the second part.
TEST(MachineSections, RenameTakesEveryPartOfADuplicatedSection) {
  Fixture f;
  // [Mill] and [mill] differ only in case, so they read as one machine; the second part carries
  // the EOB key.
  ASSERT_TRUE(write_file_atomically(f.path, "[Mill]\nCommPort=1\n[Lathe]\nCommPort=2\n[mill]\nEOB=2\n"));
  ASSERT_TRUE(rename_machine_section(f.ini, u"Mill"_qs, u"Mill 1"_qs).ok());
  EXPECT_EQ(f.machines(), (QStringList{u"Mill 1"_qs, u"Lathe"_qs}));
  // EOB, written only in the second part, is found under the new name, so both headers were
  // renamed.
  EXPECT_EQ(f.ini.readInt(u"Mill 1"_qs, u"EOB"_qs, 0), 2);
}

TEST(MachineSections, DeleteRemovesTheSectionOnly) {
  Fixture f;
  // The lower-case "lathe" matches [Lathe]; the comment above [Extra] must survive the removal.
  ASSERT_TRUE(delete_machine_section(f.ini, u"lathe"_qs).ok());
  EXPECT_EQ(f.machines(), (QStringList{u"Mill"_qs, u"Extra"_qs, u"Router"_qs}));
  EXPECT_TRUE(f.text().contains(u"; kept by another tool"_qs));
}

// Reordering puts [Lathmere] and [Dirs] first, then the listed machines in the given order, then
// sections not listed, here [Extra]. Each section moves with the comment above it ("; first mill"
// travels with [Mill]), while the file's opening comment stays at the top.
TEST(MachineSections, ReorderPutsApplicationAndDirsFirstAndKeepsEverything) {
  Fixture f;
  ASSERT_TRUE(reorder_machine_sections(f.ini, {u"Router"_qs, u"Mill"_qs, u"Lathe"_qs}).ok());
  const QString expected =
      u"; Shop DNC settings\n"
      "[Lathmere]\n"
      "MultiServer=1\n"
      "\n"
      "[Dirs]\n"
      "Jobs=/srv/jobs/\n"
      "\n"
      "[Router]\n"
      "CommPort=3\n"
      "\n"
      "; first mill\n"
      "[Mill]\n"
      "CommPort=1\n"
      "CommBaudRate=9600\n"
      "\n"
      "[Lathe]\n"
      "CommPort=2 \n"
      "\n"
      "; kept by another tool\n"
      "[Extra]\n"
      "Key=Value\n"_qs;
  EXPECT_EQ(f.text(), expected);
  EXPECT_EQ(f.machines(), (QStringList{u"Router"_qs, u"Mill"_qs, u"Lathe"_qs, u"Extra"_qs}));
}

TEST(MachineSections, FailedWriteChangesNothing) {
  Fixture f;
  const QString before = f.text();
  // Mode 0444 takes away write permission for everyone, so the add must fail with WriteFailed and
  // a message, and leave the text as it was.
  ASSERT_EQ(::chmod(QFile::encodeName(f.path).constData(), 0444), 0);
  SectionResult r = add_machine_section(f.ini, u"New"_qs, {}, u"/"_qs);
  EXPECT_EQ(r.status, SectionStatus::WriteFailed);
  EXPECT_FALSE(r.error.isEmpty());
  EXPECT_EQ(f.text(), before);
}
