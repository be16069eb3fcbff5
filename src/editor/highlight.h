// Address colouring of NC lines: the rule table, colour indexes and highlight codes.
#pragma once

#include <QChar>
#include <QString>
#include <array>
#include <cstdint>

namespace lathmere {

// One colouring rule.
struct syntax_record_type {
  int text_type = 0;          // 0 fewer than two characters, 1 other text, 3 letter + digit
  QChar address_character;    // the letter that starts a coloured run; 0 for an empty rule
  QString address_string;     // the rule text; empty when shorter than two characters
  float address_number = 0;   // the number after the letter, for text_type 3
  int address_color = 0;      // foreground colour index 0..7
  int address_style = 0;      // 1 bold, 0 normal
  int address_back_color = 0; // background colour index 0..7
};

// Entries 0..4: the rules Address1..Address5; entry 5: the comment rule.
inline constexpr int kAddressRuleCount = 6;
inline constexpr int kCommentRule = 5;
using AddressRules = std::array<syntax_record_type, kAddressRuleCount>;

// A colour as 0xRRGGBB.
using RgbColor = std::uint32_t;
inline constexpr RgbColor rgb(int r, int g, int b) {
  return (RgbColor(r & 0xFF) << 16) | (RgbColor(g & 0xFF) << 8) | RgbColor(b & 0xFF);
}

// Index of an exact match among the seven indexed colours; 0 for every other colour.
int color_to_index(RgbColor color);
// 0..7 to the colour; 0 (and anything out of range) gives black.
RgbColor index_to_color(int index);

// A colour text of the settings ("clRed", a named colour such as "clNavy", or a number
// in the colour-value form, 0x00BBGGRR, decimal or "$" hexadecimal). ok is false when
// the text is none of these; the result is then black.
RgbColor color_from_text(const QString& text, bool* ok = nullptr);
// The settings name of an indexed colour ("clBlack" for 0 and out of range).
QString color_index_name(int index);

// A highlight code: fg * 100 + 10 when bold + bg.
int encode_highlight(int fg, int style, int bg);
struct DecodedHighlight {
  int fg = 0;
  bool bold = false;
  int bg = 0;
};
DecodedHighlight decode_highlight(int code);

// Builds one rule from an address box: text, colours as indexes, bold.
// previous_number is kept as address_number when the text gives none.
syntax_record_type make_address_rule(const QString& text, int color, bool bold, int back_color,
                                     float previous_number = 0);
// The comment rule (character "(").
syntax_record_type make_comment_rule(int color, bool bold, int back_color);

// What the colouring reads.
struct HighlightSettings {
  AddressRules address_rules;
  bool EditorBold = false;
  QString StartCommentChar;
  QString EndCommentChar;
};

// One code per character of the line, position for position (each QChar holds a code).
QString build_highlight(const HighlightSettings& settings, const QString& line);

// The highlight a painted line gets: empty (plain drawing) when colouring is off or the
// machine is sending, read-only or serving; otherwise build_highlight.
QString display_highlight(const HighlightSettings& settings, const QString& line,
                          bool use_color_highlight, bool punching, bool ignore_editor_click,
                          bool auto_dnc);

}  // namespace lathmere
