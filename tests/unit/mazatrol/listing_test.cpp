// The control-type table, field decoding, and the check and header listing of a file.
#include "mazatrol/control_types.h"
#include "mazatrol/listing.h"
#include "mazatrol_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

using namespace lathmere::mazatrol;

// The code at position 2 of the first block picks the table row; an unknown code gives -1 and the
// name "Unknown", the table's last row.
TEST(MazatrolControlTypes, TheCodeOfTheFirstBlockNamesTheControl) {
  struct Case {
    QByteArray code;
    int row;
    const char* name;
  };
  const Case cases[] = {{"3121", 0, "M32"}, {"3122", 1, "M+"},  {"0000", 2, "M1U"}, {"1100", 3, "M2"},
                        {"3111", 4, "T32"}, {"3115", 5, "T+"},  {"3117", 6, "TFU"}, {"3123", 7, "MFU"},
                        {"3100", 10, "T2"}, {"3180", 12, "MRO"}, {"9999", -1, "Unknown"}};
  for (const Case& c : cases) {
    const QByteArray block = make_block({{2, c.code}});
    EXPECT_EQ(control_type_row(block), c.row) << c.code.constData();
    EXPECT_EQ(control_type_name(block, false), QString::fromLatin1(c.name)) << c.code.constData();
  }
  // With the flag true an M32 block is named wrong, while a "p08" prefix names T1, which is wrong
  // only with the flag false.
  EXPECT_EQ(control_type_name(make_block({{2, "3121"}}), true), "M32. Wrong Machine Type");
  const QByteArray t1 = "p08" + make_block({{2, "3121"}});
  EXPECT_EQ(control_type_name(t1, true), "T1");
  EXPECT_EQ(control_type_name(t1, false), "T1. Wrong Machine Type");
  EXPECT_EQ(control_table().size(), 15u);
  EXPECT_STREQ(control_table()[14].Name, "Unknown");
}

struct FieldCase {
  const char* name;
  int row;
  QByteArray block;
  const char* work;
  const char* blocks;
  const char* description;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class MazatrolFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(MazatrolFields, WorkNumberBlockCountAndDescription) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(work_number(c.block, c.row), QString::fromLatin1(c.work));
  EXPECT_EQ(block_count(c.block, c.row), QString::fromLatin1(c.blocks));
  EXPECT_EQ(program_description(c.block, c.row), QString::fromLatin1(c.description));
}

// In M32 the count at 8 and the work number at 16 are hex, "000C" = 12 and "03E9" = 1001, and the
// description is hex pairs from position 24. Swapped rows read "0C00" as 0x000C and "E903" as
// 0x03E9. Lower-case or non-hex digits read as zero. Pairs that are not hex are skipped, so
// "53ZZ48" gives "SH". TFU reads "00003EA" as 1002, and "05LATHE" as five counted characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, MazatrolFields,
    ::testing::Values(
        FieldCase{"M32", 0, make_block({{8, "000C"}, {16, "03E9"}, {24, hex_text("SHAFT")}}), "1001", "12", "SHAFT"},
        // M2, T4 and the rows after them store numbers with their halves swapped.
        FieldCase{"M2Swapped", 3, make_block({{8, "0C00"}, {16, "E903"}}), "1001", "12", ""},
        FieldCase{"T4Swapped", 8, make_block({{10, "E903"}, {30, "0C00"}, {66, hex_text("BOLT")}}), "1001", "12",
                  "BOLT"},
        FieldCase{"NotHexReadsZero", 0, make_block({{8, "00c0"}, {16, "03G9"}, {24, hex_text("")}}), "0", "0", ""},
        FieldCase{"NonHexPairsSkipped", 0, make_block({{24, "53ZZ48" + hex_text("", 9)}}), "0", "0", "SH"},
        // TFU: a seven-character work number and a counted description as it stands.
        FieldCase{"Tfu", 6, make_block({{8, "0003"}, {17, "00003EA"}, {28, "05LATHE"}}), "1002", "3", "LATHE"}),
    [](const auto& p) { return std::string(p.param.name); });

struct Files {
  QTemporaryDir dir;
  // write records a failed write as a test failure but still returns the path.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(write_bytes(path, bytes));
    return path;
  }
};

// A program start has code 1100 at position 2, a kind at 6, the block count at 8, the work number
// at 16 and the description from 24.
QByteArray program_start(const QByteArray& kind, const QByteArray& work, const QByteArray& count,
                         const QByteArray& description) {
  return make_block({{2, "1100"}, {6, kind}, {8, count}, {16, work}, {24, hex_text(description)}});
}

// The listing opens with the layout and the control, then one dash-separated entry per program
// start; kind "00" shows as (M) and "02" as (E).
TEST(MazatrolListing, TwoProgramsOfAnM32CamwareFile) {
  Files f;
  const QString path = f.write(
      "two.maz", camware_file({make_block({{2, "3121"}}), program_start("00", "03E9", "000C", "SHAFT"),
                               make_block({{2, "2000"}}), make_block({{2, "2100"}}),
                               program_start("02", "03EA", "0003", "FLANGE"), make_block({{2, "2000"}})}));
  const MazatrolCheck c = check_mazatrol_file(path, Layout::Camware, false);
  ASSERT_TRUE(c.ok) << c.message.toStdString();
  EXPECT_EQ(c.listing,
            "Camware File\n"
            "---------------\n"
            "Control: M32\n"
            "---------------\n"
            "Work No: 1001 (M)\n"
            "Blocks: 12\n"
            "Description: SHAFT\n"
            "---------------\n"
            "Work No: 1002 (E)\n"
            "Blocks: 3\n"
            "Description: FLANGE");
  EXPECT_EQ(c.status, "Camware File");
  EXPECT_EQ(c.control_row, 0);
}

// An M2 listing has one entry, with no kind letter and an empty description, and does not list the
// second 1100 block.
TEST(MazatrolListing, AnM2FileListsOneEntryAndStops) {
  Files f;
  const QByteArray m2 = make_block({{2, "1100"}, {8, "0C00"}, {16, "E903"}});
  const QString path = f.write("m2.maz", m2 + make_block({{2, "2000"}}) + make_block({{2, "1100"}, {16, "EA03"}}));
  const MazatrolCheck c = check_mazatrol_file(path, Layout::Tarnwell, false);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.listing,
            "Tarnwell file\n---------------\nControl: M2\n---------------\nWork No: 1001\nBlocks: 12\nDescription: ");
  EXPECT_EQ(c.control_row, 3);
}

// A second block with code 3003 ends the listing at "Parameters"; the program start after it is
// not listed.
TEST(MazatrolListing, ASecondBlockWithTheParameterCodeMakesAParameterFile) {
  Files f;
  const QString path = f.write("param.maz", make_block({{2, "3121"}}) + make_block({{2, "3003"}}) +
                                                program_start("00", "03E9", "000C", "SHAFT"));
  const MazatrolCheck c = check_mazatrol_file(path, Layout::Tarnwell, false);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.listing, "Tarnwell file\n---------------\nControl: M32\nParameters");
}

// Both MRO starts are listed, "0203" as 770 and "0403" as 0x0304 = 772, each marked (E).
TEST(MazatrolListing, AnMroProgramContinuesWithTheMarkOfItsLastStart) {
  Files f;
  // MRO keeps the work number at positions 6..9, halves swapped: "0203" is 0x0302.
  const QString path = f.write("mro.maz", camware_file({make_block({{2, "3180"}}), make_block({{2, "1100"}, {6, "0203"}, {24, hex_text("")}}),
                                                        make_block({{2, "1120"}, {6, "0403"}, {24, hex_text("")}})}));
  const MazatrolCheck c = check_mazatrol_file(path, Layout::Camware, false);
  ASSERT_TRUE(c.ok);
  const QStringList lines = c.listing.split(QLatin1Char('\n'));
  EXPECT_EQ(lines.filter(QStringLiteral("Work No:")), (QStringList{"Work No: 770 (E)", "Work No: 772 (E)"}))
      << c.listing.toStdString();
}

// A T1 file listing stops at its control line; with the flag false that line gains "Wrong Machine
// Type".
TEST(MazatrolListing, AT1TarnwellFilePassesAndNamesItsControl) {
  Files f;
  const QString path = f.write("t1.maz", "p08" + make_block({{2, "1100"}}) + "p08" + make_block({{2, "2000"}}));
  MazatrolCheck c = check_mazatrol_file(path, Layout::Tarnwell, true);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.listing, "Tarnwell file\n---------------\nControl: T1");
  c = check_mazatrol_file(path, Layout::Tarnwell, false);
  EXPECT_EQ(c.listing, "Tarnwell file\n---------------\nControl: T1. Wrong Machine Type");
}

TEST(MazatrolListing, FilesOfTheOtherLayoutOrNoneFailTheCheck) {
  Files f;
  const QString tarnwell = f.write("a.maz", make_block({{2, "3121"}}));
  const QString camware = f.write("b.maz", camware_file({make_block({{2, "3121"}})}));
  const QString empty = f.write("c.maz", QByteArray());
  const QString text = f.write("d.nc", "%\nO1000\n");
  struct Case {
    QString path;
    Layout layout;
    const char* message;
  };
  // Checking a file as the other layout fails with the message naming the expected layout; an
  // empty file fails as either layout, and so does plain NC text.
  const Case cases[] = {{tarnwell, Layout::Camware, "Not a Camware file"},
                        {camware, Layout::Tarnwell, "Not a Tarnwell file"},
                        {empty, Layout::Camware, "Not a Camware file"},
                        {empty, Layout::Tarnwell, "Not a Tarnwell file"},
                        {text, Layout::Tarnwell, "Not a Tarnwell file"}};
  for (const Case& c : cases) {
    const MazatrolCheck r = check_mazatrol_file(c.path, c.layout, false);
    EXPECT_FALSE(r.ok) << c.path.toStdString();
    EXPECT_EQ(r.message, QString::fromLatin1(c.message)) << c.path.toStdString();
  }
  // A missing file fails; the last line checks that the Camware file used above passes when its
  // own layout is given.
  EXPECT_FALSE(check_mazatrol_file(f.dir.filePath("missing.maz"), Layout::Tarnwell, false).ok);
  EXPECT_TRUE(check_mazatrol_file(camware, Layout::Camware, false).ok);
}

}  // namespace
}  // namespace lathmere::test
