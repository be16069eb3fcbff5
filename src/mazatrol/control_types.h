// The table of Mazak control types and the fields of a block that the header listing
// shows: which control wrote a file (from the code in its first block), the work number,
// block count and description of a program.
//
// Positions are 1-based in a block as framed on the line (STX at position 1).
//
// Threading: pure functions over a table filled once (at first use); any thread.
// Errors: nothing throws; a field that is not hex text reads as "0", a block too short
// for a field counts as not hex.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>

namespace lathmere::mazatrol {

// One row of the control-type table.
struct CONTROL_record {
  const char* Name;
  QByteArray Code_String;  // four characters at positions 2..5 of a file's first block
  QByteArray param_code;   // the code of a second block that makes the file a parameter file
  int desc_pos;            // the hex-coded description: from position desc_pos + 1 ...
  int desc_length;         // ... while the pair's 0-based index stays within desc_pos + desc_length
  int wkno_pos;            // the work number: wkno_length characters from position wkno_pos + 1
  int wkno_length;
  int num_blocks_pos;      // the four-digit block count from position num_blocks_pos + 1
  int dir_wkno_offset;     // kept with the table; nothing reads it yet
  int control_type = 0;    // not filled
};

inline constexpr int kControlTypeCount = 15;
inline constexpr int kRowM2 = 3;
inline constexpr int kRowTfu = 6;
inline constexpr int kRowMro = 12;

// The fifteen rows in their order (M32, M+, M1U, M2, T32, T+, TFU, MFU, T4, T4U, T2, T3,
// MRO, T1, Unknown); a row's number is its index.
const std::array<CONTROL_record, kControlTypeCount>& control_table();

// The control's name for a file's first block: "T1" for a block beginning "p08" + STX
// (with ". Wrong Machine Type" unless `t1_machine`); else the name of the first row whose
// code stands at positions 2..5 (with ". Wrong Machine Type" on a T1 machine); "Unknown"
// when none does.
QString control_type_name(const QByteArray& block, bool t1_machine);
// The first row whose code stands at positions 2..5 of the block, else -1.
int control_type_row(const QByteArray& block);

// True when `field` is not empty and every character is 0..9 or A..F (capitals).
bool is_hex_text(const QByteArray& field);
// The work number of a program's first block for the control `row`, in decimal ("0" when
// not hex). Rows 2, 3 and 8..14 store it with its two halves swapped.
QString work_number(const QByteArray& block, int row);
// The block count of a program's first block (four characters after num_blocks_pos),
// read as the work number is.
QString block_count(const QByteArray& block, int row);
// The description of a program's first block: for TFU the characters after the hex
// length at positions 28..29, as they stand; for the other rows the hex pairs from
// desc_pos + 1 (pairs that are not hex skipped), trimmed; empty when desc_pos is 0.
QString program_description(const QByteArray& block, int row);

}  // namespace lathmere::mazatrol
