// Blocks and files of the Mazatrol layouts built from the control-type table's positions,
// for the layout and listing tests.
#pragma once

#include "mazatrol/blocks.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <initializer_list>
#include <utility>

namespace lathmere::test {

// A complete block: 128 data characters "0" with `fields` placed at their 1-based
// positions of the framed block (position 2 is the first data character), framed.
inline QByteArray make_block(std::initializer_list<std::pair<int, QByteArray>> fields) {
  QByteArray data(mazatrol::kBlockDataSize, '0');
  for (const auto& [pos, text] : fields) data.replace(pos - 2, text.size(), text);
  return mazatrol::frame_block(data);
}

// The 128 data characters of a framed block.
inline QByteArray data_of(const QByteArray& block) { return block.mid(1, mazatrol::kBlockDataSize); }

// "SHAFT" as the description's hex pairs, padded with blanks to `pairs` pairs.
inline QByteArray hex_text(const QByteArray& text, int pairs = 12) {
  QByteArray padded = text.leftJustified(pairs, ' ');
  return padded.toHex().toUpper();
}

inline bool write_bytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A CAMWARE file: the header, then each block's data as a record.
inline QByteArray camware_file(std::initializer_list<QByteArray> blocks) {
  QByteArray f = mazatrol::camware_header();
  for (const QByteArray& b : blocks) f += mazatrol::camware_record(b);
  return f;
}

}  // namespace lathmere::test
