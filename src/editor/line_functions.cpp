/*
 * Carries out the editor's per-line NC edits on one line of text. It adds and removes text,
 * changes, offsets, scales and rotates address values, and adds or strips spaces and comments. It
 * can also apply one chosen operation to a range of lines. Most operations first split the line
 * with detach, work on the text without its comment and append the comment at the end, so a
 * comment in the middle of a line moves to its end. apply_selection_operation runs each line
 * through apply_line_operation and counts the lines whose text changed.
 */
#include "editor/line_functions.h"

#include "editor/nc_words.h"
#include "text/expression_evaluator.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lathmere {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// A line split into its text and its comment (the comment taken out where it stood).
struct Detached {
  QString text;
  QString comment;
};

// Only the comment find_comment reports is taken out. The remaining text can still hold another
// start delimiter, which ChangeV_S checks for.
Detached detach(const QString& line, const CommentDelimiters& d) {
  const CommentSpan span = find_comment(line, d.start, d.end);
  if (!span.found()) return {line, QString()};
  QString text = line;
  text.remove(span.pos, span.length);
  return {text, line.mid(span.pos, span.length)};
}

// The number text as a plain decimal number; an empty text reads as 0.
bool plain_number(const QString& text, double* value) {
  // The text is passed through trim_controls before it is read.
  const QString t = trim_controls(text);
  if (t.isEmpty()) {
    *value = 0;
    return true;
  }
  bool ok = false;
  *value = QLocale::c().toDouble(t, &ok);
  if (!ok) {
    // "10." and ".5" are numbers here too.
    QString fixed = t;
    // A trailing point is cut and the text read again, so "10." reads as 10.
    if (fixed.endsWith(QLatin1Char('.'))) fixed.chop(1);
    *value = QLocale::c().toDouble(fixed, &ok);
  }
  return ok && std::isfinite(*value);
}

// Whole numbers get a point: 10 gives "10.", 2.5 stays "2.5".
QString general_with_point(double v) {
  QString s = format_general(v);
  if (!s.contains(QLatin1Char('.'))) s += QLatin1Char('.');
  return s;
}

QString fixed(double v, int decimals) {
  // %8.* pads to at least eight characters, and trimmed takes that padding off again.
  return QString::asprintf("%8.*f", decimals, v).trimmed();
}

}  // namespace

// Rounds to four decimals, cuts trailing zeros and keeps one digit after the point. 2.5 gives
// "2.5000", then "2.5"; 3 gives "3.0"; -0.00001 gives "-0.0000", then "-0.0", which becomes "0.0".
QString FormatNumber(double value) {
  QString s = fixed(value, 4);
  int n = int(s.size());
  while (n > 0 && s.at(n - 1) == QLatin1Char('0')) --n;
  s.truncate(n);
  if (s.endsWith(QLatin1Char('.'))) s += QLatin1Char('0');
  if (s == QLatin1String("-0.0")) s = QStringLiteral("0.0");
  return s;
}

// %.15g uses exponent form for very small or large values. Between 1e-15 and 1e21 that form is
// rewritten as fixed decimals with 15 significant digits and trailing zeros cut. For 1.5e-7 the
// exponent is -7, giving 21 decimals, which trim to "0.00000015".
QString format_general(double value) {
  if (value == 0) return QStringLiteral("0");
  QString s = QString::asprintf("%.15g", value);
  if (!std::isfinite(value) || !s.contains(QLatin1Char('e'))) return s;
  const double a = std::fabs(value);
  // Values outside that range keep the exponent form.
  if (a < 1e-15 || a >= 1e21) return s;
  const int exponent = int(std::floor(std::log10(a)));
  const int decimals = std::max(0, 14 - exponent);
  s = QString::asprintf("%.*f", decimals, value);
  if (s.contains(QLatin1Char('.'))) {
    int n = int(s.size());
    while (s.at(n - 1) == QLatin1Char('0')) --n;
    if (s.at(n - 1) == QLatin1Char('.')) --n;
    s.truncate(n);
  }
  return s;
}

// Only the address is upper-cased, so a lower-case line never matches. The number is read just
// after the first occurrence, in the line without its comment and without spaces, so "X 10.5"
// gives 10.5. A missing address or number gives kValueNotFound.
double GetValue_S(const QString& address, const QString& s, const CommentDelimiters& d) {
  if (address.isEmpty() || s.isEmpty()) return kValueNotFound;
  const QString addr = address.toUpper();
  const QString work = StripSpaces_S(StripComment_S(s, d), d);
  const int p = int(work.indexOf(addr));
  if (p < 0) return kValueNotFound;
  const int from = p + int(addr.size());
  const int len = number_length_at(work, from);
  if (len == 0) return kValueNotFound;
  return evaluate_number(work.mid(from, len));
}

QString ReplaceValue_S(const QString& address, double value, const QString& line) {
  if (address.isEmpty()) return line;
  // Only the first character of the address is searched, and the whole line, comment included, is
  // searched. For "G01X10Y5" with X and 2.5 the result is "G01X2.5Y5".
  const int p = int(line.indexOf(address.at(0)));
  if (p < 0) return line;
  const int len = number_length_at(line, p + 1);
  return line.left(p + 1) + FormatNumber(value) + line.mid(p + 1 + len);
}

namespace {

// Offset and Scale: the new number from the old one, or false to leave the line alone.
template <typename F>
QString change_number(const QString& address, const QString& line, const CommentDelimiters& d,
                      F&& compute) {
  // Finds the first occurrence of the address's first letter in the text without its comment. The
  // number after it must be a plain decimal, or empty, which reads as 0; anything else leaves the
  // line as it was. With comments in parentheses, offsetting X by 5 on "X10(a)Y2" gives
  // "X15.Y2(a)".
  if (address.isEmpty()) return line;
  const Detached parts = detach(line, d);
  const QString& work = parts.text;
  const int p = int(work.indexOf(address.at(0)));
  if (p < 0) return line;
  const int len = number_length_at(work, p + 1);
  double old_value = 0;
  if (!plain_number(work.mid(p + 1, len), &old_value)) return line;
  double new_value = 0;
  // The flag tells whether digits followed the letter, so Scale can skip a bare letter.
  if (!compute(old_value, len > 0, &new_value)) return line;
  return work.left(p + 1) + general_with_point(new_value) + work.mid(p + 1 + len) +
         parts.comment;
}

}  // namespace

QString Offset_S(const QString& address, double value, const QString& line,
                 const CommentDelimiters& d) {
  // An offset of 0 returns the line untouched, so its comment stays in place.
  if (value == 0) return line;
  return change_number(address, line, d, [&](double old_value, bool, double* out) {
    *out = value + old_value;
    return true;
  });
}

QString Scale_S(const QString& address, double value, const QString& line,
                const CommentDelimiters& d) {
  if (value == 0) return line;
  return change_number(address, line, d, [&](double old_value, bool present, double* out) {
    // A bare letter or a zero value is not scaled, so "X0" stays "X0" instead of becoming "X0.".
    if (!present || old_value == 0) return false;
    // Rounded to four decimals first.
    *out = fixed(value * old_value, 4).toDouble();
    return true;
  });
}

QString ChangeV_S(const QString& address, double old_value, double new_value, int num_format,
                  const QString& s, const CommentDelimiters& d) {
  // Fixed styles: from this NumFormat on, that many decimals without the point.
  static constexpr struct {
    int from;
    int decimals;
  } kFixedStyles[] = {{900, 0}, {400, 4}, {300, 3}, {200, 2}, {100, 1}};
  int decimals = -1;  // general style
  int mode = num_format;
  // NumFormat packs a style and a mode. From 100 on, the hundreds pick how many decimals are
  // written without a point (900 means none), and the rest is the mode. 301 is three decimals with
  // mode 1; 5 alone is general style with mode 5.
  for (const auto& style : kFixedStyles) {
    if (num_format >= style.from) {
      decimals = style.decimals;
      mode = num_format - style.from;
      break;
    }
  }
  if (address.isEmpty()) return s;
  // Mode 4 works on the whole line, comments included. Every other mode moves the comment to the
  // end of the line.
  Detached parts = mode == 4 ? Detached{s, QString()} : detach(s, d);
  const QString& work = parts.text;
  // Here the whole address text is searched, not only its first letter.
  const int p = int(work.indexOf(address));
  if (p < 0) return s;
  // A second comment left in the text: its words are not touched.
  if (mode != 4 && work.contains(d.start)) return s;
  const int from = p + int(address.size());
  const int len = number_length_at(work, from);
  const double found = evaluate_number(work.mid(from, len));
  bool replace = false;
  // Mode 0 replaces only an equal value, 2 only a smaller one and 3 only a larger one. Modes 1 and
  // 4 always write new_value, and mode 5 rewrites the value found in the chosen style.
  switch (mode) {
    case 0: replace = found == old_value; break;
    case 1: replace = true; break;
    case 2: replace = found < old_value; break;
    case 3: replace = found > old_value; break;
    case 4: replace = true; break;
    case 5: replace = true; break;
    default: replace = false; break;
  }
  if (!replace) return s;
  const double value = mode == 5 ? found : new_value;
  QString text;
  // With three decimals 12.5 becomes "12.500" and then "12500"; general style gives "12.5".
  if (decimals >= 0) {
    text = fixed(value, decimals);
    text.remove(QLatin1Char('.'));
  } else {
    text = general_with_point(value);
  }
  return work.left(from) + text + work.mid(from + len) + parts.comment;
}

QString Remove_S(const QString& address, const QString& line, const CommentDelimiters& d) {
  const Detached parts = detach(line, d);
  // Removing the comment start removes just the comment and does not trim the rest.
  if (address == d.start) return parts.text;
  if (address.isEmpty()) return line;
  const QString& work = parts.text;
  // Looks for the first occurrence of the address's first letter outside the comment.
  const int p = int(work.indexOf(address.at(0)));
  if (p < 0) return line;
  QString before = work.left(p);
  // Only the blank between words goes with the word; any other character is part of
  // the word before (G01X10 must keep its G01).
  if (before.endsWith(QLatin1Char(' ')) || before.endsWith(QLatin1Char('\t'))) before.chop(1);
  const int len = number_length_at(work, p + 1);
  // "G01 X10 Y5" without X gives "G01" + " Y5" = "G01 Y5", with the comment appended after.
  return trim_controls(before + work.mid(p + 1 + len) + parts.comment);
}

QString StripSpaces_S(const QString& line, const CommentDelimiters& d) {
  if (line.isEmpty()) return line;
  const Detached parts = detach(line, d);
  const QString comment = trim_controls(parts.comment);
  // A line that is only a line break once the comment is out gives the comment alone with CR LF.
  // Every result here ends in CR LF.
  if (parts.text == kCrLf) return comment + kCrLf;
  QString rest = trim_controls(parts.text);
  // Only spaces are removed; tabs inside the text stay.
  rest.remove(QLatin1Char(' '));
  return rest + comment + kCrLf;
}

QString AddSpaces_S(const QString& line, const CommentDelimiters& d) {
  const Detached parts = detach(line, d);
  // add_word_spaces gets the text only, so the comment is neither spaced nor kept in its place.
  return add_word_spaces(parts.text) + parts.comment;
}

QString Rotate_S(double angle, const QString& line, const CommentDelimiters& d) {
  if (line.isEmpty()) return line;
  const Detached parts = detach(line, d);
  QString work = parts.text;
  const bool hx = work.contains(QLatin1Char('X'));
  const bool hy = work.contains(QLatin1Char('Y'));
  const bool hi = work.contains(QLatin1Char('I'));
  const bool hj = work.contains(QLatin1Char('J'));
  if (!hx && !hy && !hi && !hj) return line;
  // A letter that belongs to another word (IF, WHILE, FIX) or stands without a number has
  // no value to rotate, and writing one after it would break the line: such a line is
  // left as it was.
  for (const char letter : {'X', 'Y', 'I', 'J'}) {
    const int p = int(work.indexOf(QLatin1Char(letter)));
    if (p >= 0 && number_length_at(work, p + 1) == 0) return line;
  }
  // Missing coordinates count as 0, so a line with X only is rotated as the point (X, 0).
  auto value = [&](bool has, const char* letter) {
    return has ? GetValue_S(QLatin1String(letter), work, d) : 0.0;
  };
  struct Point {
    double x, y;
  };
  // Converts to a distance and an angle in degrees, brings the angle into 0..360, adds the
  // rotation and converts back. X10 by 90 has distance 10 and angle 0, which becomes 90: X is
  // about 0 and Y is 10.
  auto rotate = [angle](Point pt) {
    constexpr double kLimit = 200000;
    constexpr double kRad = std::numbers::pi / 180.0;
    double dist = std::sqrt(pt.x * pt.x + pt.y * pt.y);
    // A coordinate beyond 200000 in size sets the distance to 0, so the point goes to the origin.
    if (std::fabs(pt.x) > kLimit || std::fabs(pt.y) > kLimit) dist = 0;
    double a = (pt.x == 0 && pt.y == 0) ? 0 : std::atan2(pt.y, pt.x) / kRad;
    if (a < 0) a += 360;
    if (a >= 360) a -= 360;
    return Point{dist * std::cos((a + angle) * kRad), dist * std::sin((a + angle) * kRad)};
  };
  const Point xy = rotate({value(hx, "X"), value(hy, "Y")});
  const Point ij = rotate({value(hi, "I"), value(hj, "J")});
  if (hx) work = ReplaceValue_S(QStringLiteral("X"), xy.x, work);
  if (hy) work = ReplaceValue_S(QStringLiteral("Y"), xy.y, work);
  // An axis missing from the line is appended before the comment, so "X10" rotated by 90 becomes
  // "X0.0Y10.0".
  if (!hx) work += QLatin1Char('X') + FormatNumber(xy.x);
  if (!hy) work += QLatin1Char('Y') + FormatNumber(xy.y);
  if (hi) work = ReplaceValue_S(QStringLiteral("I"), ij.x, work);
  if (hj) work = ReplaceValue_S(QStringLiteral("J"), ij.y, work);
  return work + parts.comment;
}

bool HasAddress_S(const QString& address, const QString& line, const CommentDelimiters& d) {
  if (address.isEmpty()) return false;
  // Searched in the line without its comment; only the address is upper-cased.
  return detach(line, d).text.contains(address.toUpper());
}

QString GetComment_S(const QString& line, const CommentDelimiters& d) {
  return detach(line, d).comment;
}

QString StripComment_S(const QString& line, const CommentDelimiters& d) {
  return detach(line, d).text;
}

QString Front_S(const QString& s, const QString& line) { return s + line; }
QString Rear_S(const QString& s, const QString& line) { return line + s; }

QString apply_line_operation(const param_rec& op, const QString& line,
                             const CommentDelimiters& d) {
  switch (op.operation) {
    case kOpFront: return Front_S(op.address, line);
    case kOpRemove: return Remove_S(op.address, line, d);
    case kOpRear: return Rear_S(op.address, line);
    case kOpStripSpaces: return StripSpaces_S(line, d);
    case kOpAddSpaces: return AddSpaces_S(line, d);
    case kOpStripComment: return StripComment_S(line, d);
    case kOpChangeV:
      return ChangeV_S(op.address, op.value1, op.value2, op.num_format, line, d);
    case kOpOffset: return Offset_S(op.address, op.value1, line, d);
    case kOpScale: return Scale_S(op.address, op.value1, line, d);
    case kOpReplaceValue: return ReplaceValue_S(op.address, op.value1, line);
    case kOpRotate: return Rotate_S(op.value1, line, d);
    default: return line;
  }
}

SelectionResult apply_selection_operation(QStringList& lines, int first, int last,
                                          const param_rec& op, const CommentDelimiters& d) {
  SelectionResult result;
  // Set whenever first and last differ, even when they lie outside the list.
  result.reselect = last != first;
  // first and last are 1-based and clamped to the list, so a range beyond the end changes only the
  // lines that exist.
  const int from = std::max(first, 1);
  const int to = std::min(last, int(lines.size()));
  for (int i = from; i <= to; ++i) {
    QString& line = lines[i - 1];
    QString out = apply_line_operation(op, line, d);
    while (out.endsWith(QLatin1Char('\n')) || out.endsWith(QLatin1Char('\r'))) out.chop(1);
    if (out != line) {
      line = out;
      ++result.changed;
    }
  }
  return result;
}

}  // namespace lathmere
