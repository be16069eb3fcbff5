// Character formats on the line (ASCII, ISO even parity, a user translation table),
// control strings written with <n> codes, end-of-block texts and strip characters.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace lathmere {

using TransArray = std::array<std::uint8_t, 256>;

enum PunchFormat : int { kFormatAscii = 1, kFormatOther = 2, kFormatIso = 3 };

struct TranslationLoadResult {
  bool found = false;     // the file existed and was opened
  bool complete = false;  // every line was read (false: stopped at a malformed line)
  QStringList messages;   // one text per skipped or malformed line, naming file and line
};

// Fills the entries the file names; the others keep their value. A missing file
// changes nothing.
//
// The file holds one mapping a line, "a,b": sending character code a puts b on the
// wire, receiving b yields a. ";" starts a comment; blank lines are skipped; later
// lines win. A line whose numbers lie outside 0..255 is skipped with a message; a line
// that is not two whole numbers stops the loading with a message, keeping the entries
// read before it. The file is read byte for byte.
TranslationLoadResult load_translation_file(const QString& path, TransArray& out, TransArray& in);

// True for the 7-bit codes with an odd number of one bits (they get bit 7 under ISO).
bool in_odd_parity_set(int code);

// The byte put on the wire for a character code (taken as its low 8 bits):
// ASCII and unknown formats the code itself, Other out[code], ISO code + 128 when the
// code is in the odd-parity set.
std::uint8_t translate_out_char(int punch_format, const TransArray& out, int code);

// translate_out_char for every low byte at once: table[code & 0xFF] is the byte put on
// the wire, so a whole line translates by lookup.
TransArray wire_table(int punch_format, const TransArray& out);

// The character code for a received byte under the Other format: in[byte].
std::uint8_t translate_in_char(const TransArray& in, int byte);

// translate_out_char applied to every character of a text. Other looks each character
// up by its low 8 bits; ISO leaves characters above 135 alone; ASCII and unknown
// formats return the text unchanged.
QString translate_text(const QString& text, int punch_format, const TransArray& out);

// The bytes a text becomes on the wire: every character through translate_out_char.
QByteArray translate_to_wire(const QString& text, int punch_format, const TransArray& out);

// Expands <n> groups (n a decimal number; the character with code n, taken as 16 bits)
// and keeps every other character. skip_format tells whether the result is used as a
// character set (true) or sent (false); the expansion is the same. A "<" without a
// number up to the next ">", or without a later ">", is an error: the result is empty,
// *ok is false and *error says what and where.
QString translate_control_string(const QString& s, bool skip_format, QString* error,
                                 bool* ok = nullptr);

// The end-of-block text: EOB type 0 CR LF, 1 LF CR CR, 2 LF. ASCII and ISO keep it,
// Other always uses LF alone, any other format has none.
QString eob_text(int eob_type, int punch_format);

// The line without any character that occurs in translated_strip_chars.
QString remove_strip_chars(const QString& line, const QString& translated_strip_chars);

}  // namespace lathmere
