/*
 * Converts text to and from line bytes for the three punch formats and parses the related settings
 * texts. load_translation_file fills the paired out and in tables. translate_out_char is the
 * per-character rule that wire_table, translate_text and translate_to_wire build on, while
 * translate_in_char reads the in table back. translate_control_string expands <n> code groups,
 * eob_text picks the end-of-block sequence, and remove_strip_chars filters a line. Two local
 * helpers, blank trimming and signed whole-number parsing, serve both the file loader and the
 * expander.
 */
#include "text/char_format.h"

#include <QFile>

#include <optional>

namespace lathmere {
namespace {

using namespace Qt::StringLiterals;

// Only these six ASCII characters count as blank; any other character is kept by trimming.
bool is_blank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

QString trimmed_blanks(QStringView s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.mid(b, e - b).toString();
}

// A whole decimal number with an optional sign; nullopt when the text is not one.
// Values too large for the result saturate (they are out of any table's range anyway).
std::optional<long long> parse_whole_number(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  qsizetype i = 0;
  bool negative = false;
  if (text[0] == u'+' || text[0] == u'-') {
    negative = text[0] == u'-';
    i = 1;
  }
  // A lone sign is not a number.
  if (i >= text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    // Digits past 10^12 are still checked but no longer added, so the value never exceeds
    // 9,999,999,999,999. Example: "12345678901234" yields 1234567890123.
    if (value < 1'000'000'000'000LL) value = value * 10 + (c - u'0');
  }
  return negative ? -value : value;
}

}  // namespace

TranslationLoadResult load_translation_file(const QString& path, TransArray& out, TransArray& in) {
  TranslationLoadResult result;
  QFile file(path);
  // A missing file returns found false with no message and leaves both tables as they were.
  if (!file.exists()) return result;
  if (!file.open(QIODevice::ReadOnly)) {
    result.messages << u"Cannot open translation file \"%1\": %2"_s.arg(path, file.errorString());
    return result;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  result.found = true;

  // Latin-1 turns each byte into the character with the same code, so all 256 byte values survive
  // unchanged.
  const QString text = QString::fromLatin1(bytes);  // byte for byte
  // Lines end in CR LF, LF or a lone CR (files from old Macintosh editors).
  QString normalized = text;
  // CR LF is replaced first; otherwise it would become two line breaks and shift every later line
  // number.
  normalized.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
  const QStringList lines = normalized.split(u'\n');
  for (qsizetype n = 0; n < lines.size(); ++n) {
    const QString& raw = lines[n];
    const int line_number = static_cast<int>(n) + 1;
    QStringView content = raw;
    // Everything from the first ";" is dropped, so a comment-only line becomes blank and is
    // skipped.
    if (const qsizetype semi = content.indexOf(u';'); semi >= 0) content = content.left(semi);
    const QString line = trimmed_blanks(content);
    if (line.isEmpty()) continue;

    // Only the first comma splits: in "1,2,3" the right part "2,3" fails to parse and stops the
    // load.
    const qsizetype comma = line.indexOf(u',');
    std::optional<long long> a;
    std::optional<long long> b;
    if (comma >= 0) {
      a = parse_whole_number(trimmed_blanks(QStringView(line).left(comma)));
      b = parse_whole_number(trimmed_blanks(QStringView(line).mid(comma + 1)));
    }
    // A line without a comma leaves both numbers unset and also stops the load.
    if (!a || !b) {
      result.messages << u"Translation file \"%1\", line %2: \"%3\" is not two whole numbers "
                         "separated by \",\"; loading stopped at this line"_s
                             .arg(path)
                             .arg(line_number)
                             .arg(line);
      return result;  // complete stays false; the entries read so far are kept
    }
    // Example: "300,65" is reported and skipped, and loading goes on.
    if (*a < 0 || *a > 255 || *b < 0 || *b > 255) {
      result.messages << u"Translation file \"%1\", line %2: \"%3\" names a code outside "
                         "0..255; line skipped"_s
                             .arg(path)
                             .arg(line_number)
                             .arg(line);
      continue;
    }
    // Both directions are written, e.g. "65,193" sets out[65] = 193 and in[193] = 65.
    out[static_cast<std::size_t>(*a)] = static_cast<std::uint8_t>(*b);
    in[static_cast<std::size_t>(*b)] = static_cast<std::uint8_t>(*a);
  }
  // Reached only when every line has been read.
  result.complete = true;
  return result;
}

bool in_odd_parity_set(int code) {
  // Example: 65 (1000001) has two one bits, so false; 67 (1000011) has three, so true.
  if (code < 0 || code > 127) return false;
  int bits = 0;
  for (int v = code; v != 0; v >>= 1) bits += v & 1;
  return (bits & 1) != 0;
}

std::uint8_t translate_out_char(int punch_format, const TransArray& out, int code) {
  const int low = code & 0xFF;
  switch (punch_format) {
    case kFormatOther:
      return out[static_cast<std::size_t>(low)];
    case kFormatIso:
      // Example: 'C' (67) goes out as 195, while 'A' (65) stays 65.
      return static_cast<std::uint8_t>(in_odd_parity_set(low) ? low + 128 : low);
    default:
      return static_cast<std::uint8_t>(low);
  }
}

TransArray wire_table(int punch_format, const TransArray& out) {
  // Builds all 256 results once, so translating each byte afterwards is a single lookup.
  TransArray table{};
  for (int code = 0; code < 256; ++code)
    table[static_cast<std::size_t>(code)] = translate_out_char(punch_format, out, code);
  return table;
}

std::uint8_t translate_in_char(const TransArray& in, int byte) {
  return in[static_cast<std::size_t>(byte & 0xFF)];
}

QString translate_text(const QString& text, int punch_format, const TransArray& out) {
  if (punch_format != kFormatOther && punch_format != kFormatIso) return text;
  QString result = text;
  for (QChar& ch : result) {
    const int code = ch.unicode();
    if (punch_format == kFormatOther) {
      ch = QChar(out[static_cast<std::size_t>(code & 0xFF)]);
    } else if (code <= 135) {
      ch = QChar(translate_out_char(kFormatIso, out, code));
    }
  }
  return result;
}

QByteArray translate_to_wire(const QString& text, int punch_format, const TransArray& out) {
  // Each character becomes exactly one byte, so the result has the text's length; characters above
  // 255 keep only their low byte.
  QByteArray bytes(text.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) {
    bytes[i] = static_cast<char>(translate_out_char(punch_format, out, text[i].unicode()));
  }
  return bytes;
}

QString translate_control_string(const QString& s, bool skip_format, QString* error, bool* ok) {
  Q_UNUSED(skip_format);  // a character set and a sent string expand alike
  QString result;
  result.reserve(s.size());
  // Sets both outputs and returns the empty result.
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    if (ok) *ok = false;
    return QString();
  };
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c != u'<') {
      result.append(c);
      continue;
    }
    const qsizetype close = s.indexOf(u'>', i + 1);
    if (close < 0) {
      // One arg() call: a "%1" inside the text itself stays as it is.
      return fail(u"\"%1\": the \"<\" at position %2 has no closing \">\""_s.arg(s, QString::number(i + 1)));
    }
    const QString inner = trimmed_blanks(QStringView(s).mid(i + 1, close - i - 1));
    // Only plain digits pass: a sign is refused here although parse_whole_number would take it,
    // and "< 65 >" works because blanks are trimmed.
    bool digits = !inner.isEmpty();
    for (QChar d : inner) digits = digits && d >= u'0' && d <= u'9';
    const std::optional<long long> n = digits ? parse_whole_number(inner) : std::nullopt;
    // Codes up to 0x7FFFFFFF are accepted and then cut to 16 bits, e.g. <65601> becomes code 65.
    if (!n || *n > 0x7FFFFFFF) {
      return fail(u"\"%1\": \"%2\" at position %3 is not a character code"_s.arg(
          s, s.mid(i, close - i + 1), QString::number(i + 1)));
    }
    result.append(QChar(static_cast<char16_t>(*n & 0xFFFF)));
    // The loop's increment then resumes just after the ">".
    i = close;
  }
  // On success the error text is cleared and *ok set, where given.
  if (error) error->clear();
  if (ok) *ok = true;
  return result;
}

QString eob_text(int eob_type, int punch_format) {
  // Other ends a block with LF alone, whatever the EOB type.
  if (punch_format == kFormatOther) return u"\n"_s;
  if (punch_format != kFormatAscii && punch_format != kFormatIso) return QString();
  switch (eob_type) {
    case 0: return u"\r\n"_s;
    case 1: return u"\n\r\r"_s;
    case 2: return u"\n"_s;
    default: return QString();
  }
}

QString remove_strip_chars(const QString& line, const QString& translated_strip_chars) {
  // An empty strip set returns the line as given.
  if (translated_strip_chars.isEmpty()) return line;
  QString result;
  result.reserve(line.size());
  for (QChar c : line) {
    if (!translated_strip_chars.contains(c)) result.append(c);
  }
  return result;
}

}  // namespace lathmere
