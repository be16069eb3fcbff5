/*
 * Identifies which Mazak control wrote a file from a code in its first block, and pulls out the
 * work number, block count and description shown in the header listing. control_table holds one
 * row per control with that control's field offsets. control_type_row matches the four characters
 * at indexes 1..4 against the row codes. The field readers take that row number and look up their
 * offsets in the same table. Numeric fields are hex text returned as decimal strings, with halves
 * swapped on some rows.
 */
#include "mazatrol/control_types.h"

namespace lathmere::mazatrol {

const std::array<CONTROL_record, kControlTypeCount>& control_table() {
  // A function-local static, built once on the first call. The row order must stay fixed, because
  // rows are known by index through kRowM2, kRowTfu and kRowMro.
  static const std::array<CONTROL_record, kControlTypeCount> table = {{
      {"M32", "3121", "3003", 23, 22, 15, 4, 7, 4},
      {"M+", "3122", "3007", 27, 44, 19, 4, 7, 8},
      {"M1U", "0000", "", 23, 22, 13, 4, 7, 8},
      {"M2", "1100", "", 0, 22, 15, 4, 7, 8},
      {"T32", "3111", "3001", 23, 22, 15, 4, 7, 8},
      {"T+", "3115", "", 23, 32, 15, 4, 7, 4},
      {"TFU", "3117", "", 29, 22, 16, 7, 7, 5},
      {"MFU", "3123", "3001", 27, 96, 16, 7, 7, 5},
      {"T4", "0000", "", 65, 22, 9, 4, 29, 8},
      {"T4U", "0000", "", 33, 22, 9, 4, 29, 8},
      {"T2", "3100", "", 63, 22, 9, 4, 17, 8},
      {"T3", "0000", "", 63, 22, 9, 4, 17, 8},
      {"MRO", "3180", "", 23, 22, 5, 4, 23, 8},
      {"T1", QByteArray("p08\x02", 4), "", 0, 22, 15, 4, 7, 8},
      {"Unknown", "0000", "", 23, 22, 15, 4, 7, 4},
  }};
  return table;
}

namespace {

// The explicit length of 4 keeps the STX byte that follows "p08".
QByteArray t1_start() { return QByteArray("p08\x02", 4); }

// Rows whose numbers are stored with their two halves swapped.
bool swapped_row(int row) { return row == 2 || row == 3 || (row >= 8 && row <= 14); }

bool valid_row(int row) { return row >= 0 && row < kControlTypeCount; }

// A field of `length` characters from 0-based index `at`, read as hex (halves swapped
// for the rows that store them so) and written in decimal; "0" when not hex.
QString hex_field(const QByteArray& block, int at, int length, int row) {
  if (at < 0 || length <= 0 || at + length > block.size()) return QStringLiteral("0");
  QByteArray f = block.mid(at, length);
  if (!is_hex_text(f)) return QStringLiteral("0");
  // Example: the field "3412" on a swapped row becomes "1234", read as 0x1234 = 4660 and returned
  // as "4660"; characters past the first four stay where they are.
  if (swapped_row(row)) f = f.mid(2, 2) + f.left(2) + f.mid(4);
  bool ok = false;
  const qulonglong v = f.toULongLong(&ok, 16);
  return ok ? QString::number(v) : QStringLiteral("0");
}

}  // namespace

int control_type_row(const QByteArray& block) {
  const QByteArray code = block.mid(1, 4);
  const auto& t = control_table();
  for (int row = 0; row < kControlTypeCount; ++row)
    if (t[static_cast<std::size_t>(row)].Code_String == code) return row;
  return -1;
}

QString control_type_name(const QByteArray& block, bool t1_machine) {
  const QString wrong = QStringLiteral(". Wrong Machine Type");
  // On a T1 machine every non-T1 name gets the suffix; on other machines only T1 does.
  if (block.startsWith(t1_start())) return t1_machine ? QStringLiteral("T1") : QStringLiteral("T1") + wrong;
  const int row = control_type_row(block);
  if (row < 0) return QStringLiteral("Unknown");
  const QString name = QString::fromLatin1(control_table()[static_cast<std::size_t>(row)].Name);
  return t1_machine ? name + wrong : name;
}

bool is_hex_text(const QByteArray& field) {
  if (field.isEmpty()) return false;
  for (const char c : field)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

QString work_number(const QByteArray& block, int row) {
  if (!valid_row(row)) return QStringLiteral("0");
  const CONTROL_record& r = control_table()[static_cast<std::size_t>(row)];
  return hex_field(block, r.wkno_pos, r.wkno_length, row);
}

QString block_count(const QByteArray& block, int row) {
  if (!valid_row(row)) return QStringLiteral("0");
  return hex_field(block, control_table()[static_cast<std::size_t>(row)].num_blocks_pos, 4, row);
}

QString program_description(const QByteArray& block, int row) {
  if (!valid_row(row)) return {};
  const CONTROL_record& r = control_table()[static_cast<std::size_t>(row)];
  if (row == kRowTfu) {
    // The length in hex at positions 28..29, then that many characters from position 30.
    const QByteArray len = block.mid(27, 2);
    if (len.size() != 2 || !is_hex_text(len)) return {};
    // Example: "0A" at indexes 27..28 gives a length of 10, so ten characters from index 29 are
    // returned as they stand, not hex-decoded. Fewer are returned if the block ends sooner.
    return QString::fromLatin1(block.mid(29, len.toInt(nullptr, 16)));
  }
  if (r.desc_pos == 0) return {};
  QString text;
  // The bound is inclusive, so desc_length / 2 + 1 pairs are read. For M32 (desc_pos 23,
  // desc_length 22) these are indexes 23, 25, ..., 45, twelve pairs.
  for (int i = r.desc_pos; i <= r.desc_pos + r.desc_length; i += 2) {
    const QByteArray pair = block.mid(i, 2);
    // Each hex pair becomes one character code in 0..255. A pair that is cut short at the block's
    // end, or is not hex, is dropped rather than replaced.
    if (pair.size() == 2 && is_hex_text(pair)) text += QChar(pair.toInt(nullptr, 16));
  }
  return text.trimmed();
}

}  // namespace lathmere::mazatrol
