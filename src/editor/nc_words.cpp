/*
 * Locates and edits the parts of an NC line: the run of number characters after an address letter,
 * the comment between the machine's delimiters, the sequence-number word and the blanks between
 * words. find_comment is the shared step, since extract_comment, strip_comment and
 * remove_address_word all locate the comment through it. remove_address_word cuts the comment out
 * before searching, so a letter inside the comment is never removed. number_length_at measures the
 * number in both split_n_word and remove_address_word.
 */
#include "editor/nc_words.h"

namespace lathmere {

bool is_number_char(QChar c) {
  const char16_t u = c.unicode();
  return u == '\t' || u == '*' || u == '+' || u == '-' || u == '.' || u == '/' ||
         (u >= '0' && u <= '9');
}

// Counts forward from pos and gives 0 when pos is at or past the end: in "X10/4Y", pos 1 gives 4.
int number_length_at(const QString& text, int pos) {
  int n = 0;
  const int size = int(text.size());
  while (pos + n < size && is_number_char(text.at(pos + n))) ++n;
  return n;
}

CommentSpan find_comment(const QString& line, const QString& start, const QString& end) {
  CommentSpan span;
  if (start.isEmpty()) return span;
  const int s = int(line.indexOf(start));
  if (s < 0) return span;
  // Both searches start at the beginning of the line, so in ")A(" the end comes before the start
  // and the span stays unfound. In "G1 (A)": s = 3, e = 5, length 5 + 1 - 3 = 3, which is "(A)".
  const int e = end.isEmpty() ? -1 : int(line.indexOf(end));
  if (e < 0) {
    span.pos = s;
    span.length = int(line.size()) - s;
  } else if (e >= s) {
    span.pos = s;
    span.length = e + int(end.size()) - s;
  }
  return span;
}

QString extract_comment(const QString& line, const QString& start, const QString& end) {
  const CommentSpan span =
      find_comment(line, start, end.isEmpty() ? QStringLiteral(")") : end);
  return span.found() ? line.mid(span.pos, span.length) : QString();
}

QString strip_comment(const QString& line, const QString& start, const QString& end) {
  const CommentSpan span = find_comment(line, start, end);
  if (!span.found()) return line;
  QString out = line;
  out.remove(span.pos, span.length);
  return out;
}

QString add_word_spaces(const QString& line) {
  QString out;
  out.reserve(line.size() + line.size() / 3);
  // Follows the literal "(" and ")" only, not the machine delimiters.
  bool protected_part = false;
  const int n = int(line.size());
  for (int i = 0; i < n; ++i) {
    const QChar c = line.at(i);
    out.append(c);
    if (c == QLatin1Char('('))
      protected_part = true;
    else if (c == QLatin1Char(')'))
      protected_part = false;
    else if (!protected_part && i + 1 < n &&
             ((c.unicode() >= '0' && c.unicode() <= '9') || c == QLatin1Char('.'))) {
      const char16_t next = line.at(i + 1).unicode();
      if (next >= 'A' && next <= 'Z') out.append(QLatin1Char(' '));
    }
  }
  return out;
}

// Codes up to 32 include blank, TAB, CR and LF, so line breaks are trimmed too.
QString trim_controls(const QString& text) {
  int from = 0;
  int to = int(text.size());
  while (from < to && text.at(from).unicode() <= 32) ++from;
  while (to > from && text.at(to - 1).unicode() <= 32) --to;
  return text.mid(from, to - from);
}

QString remove_all_spaces(const QString& line) {
  QString out = line;
  out.remove(QLatin1Char(' '));
  return out;
}

NWord split_n_word(const QString& line) {
  NWord w;
  if (!line.startsWith(QLatin1Char('N'))) {
    w.rest = line;
    return w;
  }
  // "N10 G1" gives number "10" and rest "G1". "N G1" gives an empty number and rest "G1".
  const int len = number_length_at(line, 1);
  w.number = line.mid(1, len);
  int p = 1 + len;
  while (p < line.size() && line.at(p) == QLatin1Char(' ')) ++p;
  w.rest = line.mid(p);
  return w;
}

QString remove_address_word(QChar letter, const QString& line, const QString& start,
                            const QString& end) {
  const CommentSpan span = find_comment(line, start, end);
  QString code = line;
  QString comment;
  if (span.found()) {
    comment = line.mid(span.pos, span.length);
    code.remove(span.pos, span.length);
  }
  // Finds the first, case-sensitive occurrence. "G1X5Y2" with X gives p = 2 and removes "X5",
  // leaving "G1Y2". An absent letter leaves the code as it is.
  const int p = int(code.indexOf(letter));
  if (p >= 0) code.remove(p, 1 + number_length_at(code, p + 1));
  // The comment is joined without a blank. "X5 (A)" without X becomes " " and is trimmed to "", so
  // the result is "(A)".
  return trim_controls(trim_controls(code) + comment);
}

}  // namespace lathmere
