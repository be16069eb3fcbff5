/*
 * Converts Mazatrol blocks between their framed form on the line and the two disk layouts.
 * frame_block builds STX, data, ETX, checksum and EOT. frame_camware_block turns a stored CAMWARE
 * record back into that frame, and camware_record does the reverse. read_next_block pulls one
 * framed block at a time from an open device, using the reader for the layout.
 */
#include "mazatrol/blocks.h"

#include <QIODevice>

namespace lathmere::mazatrol {

QByteArray tape_mark() { return QByteArrayLiteral("TAPE_MARK"); }

QByteArray camware_header() { return QByteArray(250, '\0') + tape_mark() + QByteArray(119, '\0'); }

QByteArray tape_mark_record() { return tape_mark() + QByteArray(119, '\0'); }

QByteArray block_checksum(const QByteArray& data) {
  unsigned sum = 0;
  for (const char c : data) sum += static_cast<unsigned char>(c);
  // Example: data "AB" sums 65 + 66 = 131 = 0x83, giving "83"; a sum of 10 gives "A", padded to
  // "0A"; a sum of 300 keeps only its low byte, 0x2C.
  return QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0');
}

QByteArray frame_block(const QByteArray& data) {
  QByteArray b;
  b.reserve(data.size() + 5);
  b += kStx;
  b += data;
  b += kEtx;
  b += block_checksum(data);
  b += kEot;
  return b;
}

QByteArray frame_camware_block(const QByteArray& record) {
  QByteArray data = record;
  // Zeros go first, so a tape mark surrounded by zero padding is still found; a record of nothing
  // but zeros ends up empty and is skipped by the reader.
  data.replace('\0', QByteArray());
  const qsizetype mark = data.indexOf(tape_mark());
  if (mark >= 0) data.remove(mark, tape_mark().size());
  if (data.isEmpty()) return {};
  return frame_block(data);
}

QByteArray camware_record(const QByteArray& block) {
  // A complete 133-byte block keeps indexes 1..128, its data. A 50-byte block keeps 49 bytes, so
  // its ETX, checksum and EOT stay in the record.
  QByteArray r = block.left(kBlockDataSize + 1).mid(1);
  if (r.startsWith("32000") || r.startsWith("12000")) r += tape_mark_record();
  return r;
}

bool read_camware_block(QIODevice& file, QByteArray* block) {
  for (;;) {
    const QByteArray record = file.read(kCamwareRecordSize);
    if (record.isEmpty()) return false;
    QByteArray framed = frame_camware_block(record);
    if (framed.isEmpty()) continue;
    *block = std::move(framed);
    return true;
  }
}

bool read_tarnwell_block(QIODevice& file, QByteArray* block) {
  block->clear();
  char c;
  while (file.getChar(&c)) {
    block->append(c);
    if (c == kEot) return true;
  }
  return false;
}

bool read_next_block(QIODevice& file, Layout layout, QByteArray* block) {
  return layout == Layout::Camware ? read_camware_block(file, block) : read_tarnwell_block(file, block);
}

}  // namespace lathmere::mazatrol
