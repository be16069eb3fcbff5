// Block framing, checksums and the CAMWARE and Tarnwell readers and writers.
#include "mazatrol/blocks.h"
#include "mazatrol_fixtures.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace lathmere::test {
namespace {

using namespace lathmere::mazatrol;

// The checksum sums the bytes, keeps the low byte and writes it as two upper-case hex digits, e.g.
// "A" is 0x41 and gives "41".
TEST(MazatrolChecksum, LowByteOfTheSumInUpperCaseHex) {
  EXPECT_EQ(block_checksum("A"), "41");
  EXPECT_EQ(block_checksum("ddd"), "2C");  // 3 x 100 = 300 = 0x12C
  EXPECT_EQ(block_checksum(QByteArray(1, '\x0A')), "0A");
  EXPECT_EQ(block_checksum(QByteArray(2, '\xFF')), "FE");  // 510 = 0x1FE: bytes count unsigned
  // A framed block is STX, the data, ETX, the checksum, then EOT.
  EXPECT_EQ(frame_block("A"), QByteArray("\x02" "A\x03" "41\x04"));
}

// The record is 2 + 3 + 9 + 1 + 113 = 128 bytes; removing its zeros and the first TAPE_MARK leaves
// "ABC".
TEST(MazatrolCamware, ARecordLosesItsZerosAndFirstTapeMarkBeforeFraming) {
  QByteArray record = QByteArray("AB") + QByteArray(3, '\0') + "TAPE_MARK" + "C" + QByteArray(113, '\0');
  ASSERT_EQ(record.size(), kCamwareRecordSize);
  EXPECT_EQ(frame_camware_block(record), frame_block("ABC"));
  // A record that is all zeros, or only a tape mark, gives an empty result, so no block is sent
  // for it.
  EXPECT_TRUE(frame_camware_block(tape_mark_record()).isEmpty());
  EXPECT_TRUE(frame_camware_block(QByteArray(128, '\0')).isEmpty());
}

TEST(MazatrolCamware, ThreeRecordsATapeMarkAndOneMoreSendFourBlocks) {
  const QByteArray b1 = make_block({{2, "3121"}});
  const QByteArray b2 = make_block({{2, "1100"}, {8, "0002"}});
  const QByteArray b3 = make_block({{2, "2000"}, {10, "ABC"}});
  const QByteArray b4 = make_block({{2, "9000"}});
  QByteArray file = camware_header() + data_of(b1) + data_of(b2) + data_of(b3) + tape_mark_record() + data_of(b4);
  QBuffer dev(&file);
  ASSERT_TRUE(dev.open(QIODevice::ReadOnly));
  // The reader starts past the header; each 128-byte record after it is framed again into its
  // block, and the tape-mark record yields no block.
  ASSERT_TRUE(dev.seek(kCamwareHeaderSize));
  QList<QByteArray> got;
  QByteArray block;
  while (read_next_block(dev, Layout::Camware, &block)) got << block;
  EXPECT_EQ(got, (QList<QByteArray>{b1, b2, b3, b4}));
}

TEST(MazatrolCamware, TheHeaderHoldsTheTapeMarkBetweenZeros) {
  const QByteArray h = camware_header();
  ASSERT_EQ(h.size(), kCamwareHeaderSize);
  // The header is checked by size, by where TAPE_MARK sits and by how many zero bytes it holds.
  EXPECT_EQ(h.indexOf("TAPE_MARK"), 250);
  EXPECT_EQ(h.count('\0'), 369);
}

struct RecordCase {
  const char* name;
  QByteArray block;
  QByteArray stored;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class MazatrolCamwareRecord : public ::testing::TestWithParam<RecordCase> {};

// camware_record turns a received framed block into what the file stores.
TEST_P(MazatrolCamwareRecord, AReceivedBlockIsStoredAsItsData) {
  EXPECT_EQ(camware_record(GetParam().block), GetParam().stored);
}

const QByteArray kData = QByteArray(128, '7');
// A complete block is stored as its 128 data bytes; a short one keeps everything after its STX;
// data starting "32000" or "12000" (5 + 123 = 128 characters) is followed by a tape-mark record.
INSTANTIATE_TEST_SUITE_P(
    Cases, MazatrolCamwareRecord,
    ::testing::Values(
        RecordCase{"Complete", frame_block(kData), kData},
        // A short block keeps what follows its STX, unpadded.
        RecordCase{"Short", frame_block("1100ABC"), QByteArray("1100ABC\x03") + block_checksum("1100ABC") + '\x04'},
        RecordCase{"ProgramEnd32000", frame_block("32000" + kData.left(123)),
                   "32000" + kData.left(123) + tape_mark_record()},
        RecordCase{"ProgramEnd12000", frame_block("12000" + kData.left(123)),
                   "12000" + kData.left(123) + tape_mark_record()}),
    [](const auto& p) { return std::string(p.param.name); });

// A Tarnwell block runs from the read position through its EOT, so "p08" belongs to the second
// block; the last STX..ETX has no EOT and is not returned.
TEST(MazatrolTarnwell, BlocksRunToTheirEotAndALastBlockWithoutOneIsNotABlock) {
  QByteArray file = frame_block("AAA") + QByteArray("p08") + frame_block("BBB") + QByteArray("\x02" "CC\x03");
  QBuffer dev(&file);
  ASSERT_TRUE(dev.open(QIODevice::ReadOnly));
  QByteArray block;
  ASSERT_TRUE(read_next_block(dev, Layout::Tarnwell, &block));
  EXPECT_EQ(block, frame_block("AAA"));
  ASSERT_TRUE(read_next_block(dev, Layout::Tarnwell, &block));
  EXPECT_EQ(block, "p08" + frame_block("BBB"));
  EXPECT_FALSE(read_next_block(dev, Layout::Tarnwell, &block));
}

}  // namespace
}  // namespace lathmere::test
