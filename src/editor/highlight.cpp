/*
 * Maps the settings' colour texts to RGB values and to the eight indexed colours. It packs
 * foreground, bold and background into one small integer code, and builds the address and comment
 * rules. build_highlight walks an NC line once and stores such a code for each character.
 * read_editor_look chains color_from_text, color_to_index and make_address_rule, and
 * build_highlight turns each rule back into a code with encode_highlight.
 */
#include "editor/highlight.h"

#include <utility>

namespace lathmere {

namespace {

// The eight colours a rule can use, by index. Entry 0 is also the result for unknown colours and
// out-of-range indexes.
constexpr RgbColor kIndexedColors[8] = {
    rgb(0, 0, 0),       rgb(255, 0, 0),   rgb(0, 255, 0),   rgb(255, 255, 0),
    rgb(0, 0, 255),     rgb(255, 0, 255), rgb(0, 255, 255), rgb(255, 255, 255),
};

// Names in the same order as kIndexedColors.
constexpr const char* kIndexedNames[8] = {"clBlack", "clRed",     "clLime", "clYellow",
                                          "clBlue",  "clFuchsia", "clAqua", "clWhite"};

struct NamedColor {
  const char* name;
  RgbColor color;
};

// The standard colour names of the settings files.
constexpr NamedColor kNamedColors[] = {
    {"clBlack", rgb(0, 0, 0)},         {"clMaroon", rgb(128, 0, 0)},
    {"clGreen", rgb(0, 128, 0)},       {"clOlive", rgb(128, 128, 0)},
    {"clNavy", rgb(0, 0, 128)},        {"clPurple", rgb(128, 0, 128)},
    {"clTeal", rgb(0, 128, 128)},      {"clGray", rgb(128, 128, 128)},
    {"clSilver", rgb(192, 192, 192)},  {"clRed", rgb(255, 0, 0)},
    {"clLime", rgb(0, 255, 0)},        {"clYellow", rgb(255, 255, 0)},
    {"clBlue", rgb(0, 0, 255)},        {"clFuchsia", rgb(255, 0, 255)},
    {"clAqua", rgb(0, 255, 255)},      {"clWhite", rgb(255, 255, 255)},
    {"clLtGray", rgb(192, 192, 192)},  {"clDkGray", rgb(128, 128, 128)},
    {"clMoneyGreen", rgb(192, 220, 192)}, {"clSkyBlue", rgb(166, 202, 240)},
    {"clCream", rgb(255, 251, 240)},   {"clMedGray", rgb(160, 160, 164)},
};

bool is_capital(QChar c) { return c.unicode() >= 'A' && c.unicode() <= 'Z'; }

}  // namespace

int color_to_index(RgbColor color) {
  // Bits above the 24 colour bits are dropped first. The loop starts at 1, so black and every
  // unmatched colour both give 0: clMaroon gives 0, clRed gives 1.
  color &= 0xFFFFFF;
  for (int i = 1; i < 8; ++i)
    if (kIndexedColors[i] == color) return i;
  return 0;
}

RgbColor index_to_color(int index) {
  if (index < 0 || index > 7) return kIndexedColors[0];
  return kIndexedColors[index];
}

RgbColor color_from_text(const QString& text, bool* ok) {
  const QString t = text.trimmed();
  if (ok) *ok = true;
  // Names match after trimming and without regard to case, so " clred " is red.
  for (const NamedColor& n : kNamedColors)
    if (t.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0) return n.color;
  // A colour value: 0x00BBGGRR, as decimal, "$" or "0x" hexadecimal.
  bool good = false;
  qlonglong v = 0;
  if (t.startsWith(QLatin1Char('$')))
    v = t.mid(1).toLongLong(&good, 16);
  else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
    v = t.mid(2).toLongLong(&good, 16);
  else
    v = t.toLongLong(&good, 10);
  // Negative values and values above 0xFFFFFF fall through to black with ok false.
  if (good && v >= 0 && v <= 0xFFFFFF) {
    // The number is in blue-green-red order: 255 or "$0000FF" is red, 0xFF0000 is blue. rgb() puts
    // it back as 0xRRGGBB.
    const int r = int(v & 0xFF), g = int((v >> 8) & 0xFF), b = int((v >> 16) & 0xFF);
    return rgb(r, g, b);
  }
  if (ok) *ok = false;
  return kIndexedColors[0];
}

QString color_index_name(int index) {
  if (index < 0 || index > 7) index = 0;
  return QLatin1String(kIndexedNames[index]);
}

// fg 1, bold and bg 7 give 100 + 10 + 7 = 117. Any style other than 1 counts as normal.
int encode_highlight(int fg, int style, int bg) { return fg * 100 + (style == 1 ? 10 : 0) + bg; }

DecodedHighlight decode_highlight(int code) {
  DecodedHighlight d;
  // For 117: fg 117 / 100 = 1, rest 17, above 9 so bold, leaving bg 7.
  d.fg = code / 100;
  int rest = code;
  if (d.fg >= 1)
    rest -= d.fg * 100;
  else
    d.fg = 0;
  if (rest > 9) {
    d.bold = true;
    rest -= 10;
  }
  d.bg = rest;
  return d;
}

syntax_record_type make_address_rule(const QString& text, int color, bool bold, int back_color,
                                     float previous_number) {
  syntax_record_type r;
  r.address_number = previous_number;
  // An empty or one-letter text gets type 0 and no address_string. The letter is still stored
  // below, so a rule "G" still colours G words in build_highlight.
  if (text.size() < 2) {
    r.text_type = 0;
  } else {
    r.address_string = text;
    // Type 3 needs a capital and then a digit. "G01" gives number 1 and "F1.5" gives 1.5. A text
    // whose number does not parse, such as "G1.2.3", keeps previous_number.
    if (is_capital(text.at(0)) && text.at(1).unicode() >= '0' && text.at(1).unicode() <= '9') {
      r.text_type = 3;
      // The number that follows the letter: its digits and decimal point.
      int end = 1;
      while (end < text.size() &&
             ((text.at(end).unicode() >= '0' && text.at(end).unicode() <= '9') ||
              text.at(end) == QLatin1Char('.')))
        ++end;
      bool ok = false;
      const float n = text.mid(1, end - 1).toFloat(&ok);
      if (ok) r.address_number = n;
    } else {
      r.text_type = 1;
    }
  }
  // An empty rule gets character 0, which no capital letter equals, so it never starts a run.
  r.address_character = text.isEmpty() ? QChar(0) : text.at(0);
  r.address_color = color;
  r.address_style = bold ? 1 : 0;
  r.address_back_color = back_color;
  return r;
}

syntax_record_type make_comment_rule(int color, bool bold, int back_color) {
  syntax_record_type r;
  r.text_type = 0;
  r.address_character = QLatin1Char('(');
  r.address_color = color;
  r.address_style = bold ? 1 : 0;
  r.address_back_color = back_color;
  return r;
}

QString build_highlight(const HighlightSettings& s, const QString& line) {
  const int n = int(line.size());
  // Every code starts as 0, or as 10 with EditorBold (bold, colour 0 on colour 0).
  QString out(n, QChar(s.EditorBold ? 10 : 0));
  QChar* codes = out.data();
  const QChar* text = line.constData();

  // Only one-character delimiters can ever match a single character.
  const bool start_set = !s.StartCommentChar.isEmpty();
  // Delimiters longer than one character never start or end a comment here, so their comments get
  // no comment colour.
  const bool start_one = s.StartCommentChar.size() == 1;
  const QChar start_char = start_one ? s.StartCommentChar.at(0) : QChar();
  const bool end_one = s.EndCommentChar.size() == 1;
  const QChar end_char = end_one ? s.EndCommentChar.at(0) : QChar();
  const QChar comment_code(ushort(encode_highlight(s.address_rules[kCommentRule].address_color,
                                                   s.address_rules[kCommentRule].address_style,
                                                   s.address_rules[kCommentRule].address_back_color)));

  bool in_comment = false;
  bool in_address = false;
  bool has_current = false;
  QChar current;
  for (int i = 0; i < n; ++i) {
    const QChar c = text[i];
    // The start character switches to the comment code. Characters stay in it up to and including
    // the end character.
    if (start_set && start_one && c == start_char) {
      in_comment = true;
      current = comment_code;
      has_current = true;
      codes[i] = current;
    }
    if (in_comment) codes[i] = current;
    // The end character keeps the code in force at that point, so a closing ")" is drawn in the
    // comment's colours.
    if (end_one && c == end_char) {
      in_comment = false;
      if (has_current) codes[i] = current;
    }
    const bool capital = is_capital(c);
    // A run covers its letter and every following character up to the next capital letter. That
    // capital ends the run and may start a new one below.
    if (in_address) {
      if (capital)
        in_address = false;
      else
        codes[i] = current;
    }
    // Only the five address rules are searched, and the first match wins. A capital with no rule
    // keeps the default code.
    if (capital && !in_comment && !in_address) {
      for (int r = 0; r < kCommentRule; ++r) {
        const syntax_record_type& rule = s.address_rules[size_t(r)];
        if (rule.address_character == c) {
          current = QChar(ushort(
              encode_highlight(rule.address_color, rule.address_style, rule.address_back_color)));
          has_current = true;
          codes[i] = current;
          in_address = true;
          break;
        }
      }
    }
  }
  return out;
}

QString display_highlight(const HighlightSettings& settings, const QString& line,
                          bool use_color_highlight, bool punching, bool ignore_editor_click,
                          bool auto_dnc) {
  // Sending, read-only or serving each switch colouring off even when UseColorHighlight is on.
  if (!use_color_highlight || punching || ignore_editor_click || auto_dnc) return QString();
  return build_highlight(settings, line);
}

}  // namespace lathmere
