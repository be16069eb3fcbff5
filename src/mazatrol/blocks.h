// Mazatrol data blocks and the two file layouts they are kept in.
//
// On the line a block is STX, 128 data characters, ETX, a two-digit checksum and EOT
// (133 characters; shorter when a control cut it). The checksum is the low byte of the
// sum of the data characters' codes as two upper-case hex digits. Data characters are
// codes 0..255 and are handled here as bytes, one per character.
//
// Layouts on disk:
// - CAMWARE: a 378-byte header (250 zero bytes, "TAPE_MARK", 119 zero bytes), then the
//   bare 128 data bytes of each block; a tape-mark record (TAPE_MARK and 119 zeros)
//   follows every record whose data begins with "32000" or "12000".
// - Tarnwell: the blocks exactly as they came over the line, STX to EOT, one after the
//   other; in T1 files every block is preceded by "p08", and program marks are stored
//   as "p8A10" + STX + NUL + the rest of a block.
//
// Threading: pure functions, any thread. The readers use the device they are given from
// one thread at a time.
// Errors: nothing throws; a reader returns false at the end of the file (or when the
// device cannot be read, which counts as the end).
#pragma once

#include <QByteArray>

class QIODevice;

namespace lathmere::mazatrol {

inline constexpr char kStx = 2;
inline constexpr char kEtx = 3;
inline constexpr char kEot = 4;
inline constexpr int kBlockDataSize = 128;   // data characters of a complete block
inline constexpr int kFramedBlockSize = 133; // STX + data + ETX + checksum + EOT
inline constexpr int kCamwareHeaderSize = 378;
inline constexpr int kCamwareRecordSize = 128;

// The program-wide choice of file layout (`MazatrolCamware` of the application section).
enum class Layout { Tarnwell, Camware };

// "TAPE_MARK".
QByteArray tape_mark();
// The CAMWARE file header: 250 zero bytes, TAPE_MARK, 119 zero bytes.
QByteArray camware_header();
// The tape-mark record: TAPE_MARK followed by 119 zero bytes.
QByteArray tape_mark_record();

// The checksum of `data`: two upper-case hex digits of the low byte of the byte sum.
QByteArray block_checksum(const QByteArray& data);
// STX + data + ETX + checksum + EOT.
QByteArray frame_block(const QByteArray& data);

// A CAMWARE record made ready for the line: every zero byte and the first TAPE_MARK are
// removed; empty when nothing is left (a tape-mark record, a record of zeros), else the
// rest framed with its checksum.
QByteArray frame_camware_block(const QByteArray& record);
// What a received block becomes in a CAMWARE file: its first 129 characters less the
// first (the STX), so a complete block leaves its 128 data characters and a short block
// is stored shortened; a tape-mark record follows when the data begins with "32000" or
// "12000".
QByteArray camware_record(const QByteArray& block);

// The next block of a CAMWARE file read after its header: 128 bytes at a time, framed;
// records that frame to nothing are skipped. False at the end of the file.
bool read_camware_block(QIODevice& file, QByteArray* block);
// The next block of a Tarnwell file: the bytes up to and including the next EOT. False
// when the file ends before an EOT (a last block without its EOT is not a block).
bool read_tarnwell_block(QIODevice& file, QByteArray* block);
// One of the two by the layout.
bool read_next_block(QIODevice& file, Layout layout, QByteArray* block);

}  // namespace lathmere::mazatrol
