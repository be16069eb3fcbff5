#include "editor/renumber.h"

#include "editor/nc_words.h"
#include "settings/machine_settings.h"

#include <algorithm>

namespace lathmere {

namespace {

// Leading characters up to code 32.
QString trim_left(const QString& s) {
  int p = 0;
  while (p < s.size() && s.at(p).unicode() <= 32) ++p;
  return s.mid(p);
}

QString trim_right_blanks(const QString& s) {
  int n = int(s.size());
  while (n > 0 && s.at(n - 1) == QLatin1Char(' ')) --n;
  return s.left(n);
}

bool is_left_alone(const QString& t) {
  if (t.isEmpty()) return false;
  const QChar c = t.at(0);
  return c == QLatin1Char('%') || c == QLatin1Char('$') || c == QLatin1Char(':') ||
         c == QLatin1Char('O') || t.startsWith(QLatin1String("IF")) ||
         t.startsWith(QLatin1String("NB"));
}

// Gives the line the number (or, with step 0, removes its number).
QString number_line(QString line, const QString& comment, const RenumberOptions& o, int next,
                    int step) {
  // A block delete slash stays first; the number follows it.
  QString slash;
  if (line.startsWith(QLatin1Char('/'))) {
    slash = QStringLiteral("/");
    line = trim_left(line.mid(1));
  }
  // The N of NEXT or END is no sequence number: a placeholder N takes the number's place.
  const int n = int(line.indexOf(QLatin1Char('N')));
  if (n >= 0) {
    const int ne = int(line.indexOf(QLatin1String("NE")));
    const int end = int(line.indexOf(QLatin1String("END")));
    if (n == ne || (end >= 0 && n == end + 1)) line.prepend(QLatin1Char('N'));
  }
  const NWord word = split_n_word(line);
  QString out = step == 0 ? word.rest : QLatin1Char('N') + QString::number(next) + word.rest;
  if (o.AddSpaces) {
    out = add_word_spaces(out);
    if (!comment.isEmpty()) out = trim_right_blanks(out) + QLatin1Char(' ');
  } else {
    out = remove_all_spaces(out);
  }
  if (!o.StartCommentChar.isEmpty()) out += comment;
  return slash + out;
}

}  // namespace

RenumberOptions renumber_options(const MachineSettingsRecord& m) {
  RenumberOptions o;
  o.RenumberStart = m.RenumberStart;
  o.RenumberIncrement = m.RenumberIncrement;
  o.ExistingOnly = m.ExistingOnly;
  o.AddSpaces = m.AddSpaces;
  o.IncludeComments = m.IncludeComments;
  o.StartCommentChar = m.StartCommentChar;
  o.EndCommentChar = m.EndCommentChar;
  return o;
}

namespace {

enum class Outcome { Unchanged, Rewritten, Numbered };

Outcome renumber_one(QString& text, const RenumberOptions& o, int next, int step) {
  const QString original = text;
  QString line = trim_left(original);
  // Blank lines stay as they are (the editor trims trailing blanks, so they are empty).
  if (line.isEmpty()) return Outcome::Unchanged;
  if (o.ExistingOnly && !line.startsWith(QLatin1Char('N'))) return Outcome::Unchanged;
  if (is_left_alone(line)) return Outcome::Unchanged;

  QString comment;
  if (!o.StartCommentChar.isEmpty()) {
    // An empty end delimiter stands for ")" in both the comment and its removal.
    const QString end = o.EndCommentChar.isEmpty() ? QStringLiteral(")") : o.EndCommentChar;
    comment = extract_comment(line, o.StartCommentChar, end);
    line = strip_comment(line, o.StartCommentChar, end);
    if (!comment.isEmpty() && !o.IncludeComments) {
      if (trim_controls(line).isEmpty()) return Outcome::Unchanged;
      if (!o.ExistingOnly) {
        if (line.startsWith(QLatin1Char('N')))
          line = remove_address_word(QLatin1Char('N'), line, o.StartCommentChar, end);
        text = line + comment;
        return text == original ? Outcome::Unchanged : Outcome::Rewritten;
      }
      if (step > 0) return Outcome::Unchanged;
    }
  }
  text = number_line(line, comment, o, next, step);
  return Outcome::Numbered;
}

}  // namespace

RenumberResult renumber_lines(QStringList& lines, const RenumberOptions& o) {
  RenumberResult result;
  const int start = std::clamp(o.RenumberStart, 0, 1000);
  const int step = o.RenumberIncrement < 0 ? 5 : std::min(o.RenumberIncrement, 100);
  int next = start;
  for (QString& text : lines) {
    const Outcome r = renumber_one(text, o, next, step);
    if (r == Outcome::Unchanged) continue;
    result.changed = true;
    if (r == Outcome::Numbered) {
      ++result.numbered;
      next += step;
    }
  }
  return result;
}

}  // namespace lathmere
