/*
 * Turns command text from a received program into file names. address_value and truncate_to_int
 * read a program number, name_leaves_folder refuses absolute, drive or ".." names, and
 * command_file_name cuts the name out of the line, adds extension and prefix and joins it to the
 * read or save folder. auto_save_name handles the ":" and "O" commands by rebuilding a four-digit
 * number line first.
 */
#include "serving/serve_names.h"

#include "text/expression_evaluator.h"
#include "settings/machine_settings.h"

#include <QStringList>
#include <climits>
#include <cmath>

namespace lathmere {

// Keeps the run of ASCII digits and + - . * / after the first letter, blanks removed, and
// evaluates it; "O12 34(X)" gives "1234" and 1234. A missing letter, an empty run or a syntax
// error gives 0.
double address_value(QChar letter, const QString& line) {
  const qsizetype at = line.indexOf(letter);
  if (at < 0) return 0;
  QString rest = line.mid(at + 1);
  rest.remove(QLatin1Char(' '));
  qsizetype end = 0;
  while (end < rest.size()) {
    const QChar c = rest.at(end);
    if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('+') && c != QLatin1Char('-') &&
        c != QLatin1Char('.') && c != QLatin1Char('*') && c != QLatin1Char('/'))
      break;
    ++end;
  }
  rest.truncate(end);
  if (rest.isEmpty()) return 0;
  int status = kEvalSyntaxError;
  const double v = evaluate_expression(rest, status);
  return status == kEvalSyntaxError ? 0 : v;
}

// NaN and infinities give 0, out-of-range values clamp, the rest truncate toward zero (2.9 gives
// 2, -2.9 gives -2).
int truncate_to_int(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// "sub/../x" and "C:x" leave the folder; "sub/x" does not. Backslashes count as slashes, so
// "\\host" starts with "/".
bool name_leaves_folder(const QString& name) {
  QString n = name;
  n.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (n.startsWith(QLatin1Char('/'))) return true;
  if (n.size() >= 2 && n.at(1) == QLatin1Char(':') && n.at(0).isLetter()) return true;
  const QStringList parts = n.split(QLatin1Char('/'));
  for (const QString& p : parts)
    if (p.trimmed() == QLatin1String("..")) return true;
  return false;
}

// An empty folder stays empty, so the joined path is the bare name.
QString folder_with_separator(const QString& folder) {
  QString f = folder;
  f.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!f.isEmpty() && !f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
  return f;
}

QString browser_folder_or(const std::function<QString()>& browser, const QString& otherwise) {
  const QString f = browser ? browser() : QString();
  return f.isEmpty() ? otherwise : f;
}

namespace {

// Blanks and control characters at both ends go, as a Pascal Trim does.
QString trim_controls(const QString& s) {
  qsizetype b = 0;
  qsizetype e = s.size();
  while (b < e && s.at(b).unicode() <= 32) ++b;
  while (e > b && s.at(e - 1).unicode() <= 32) --e;
  return s.mid(b, e - b);
}

// Only a dot after the last slash counts: "dir.v/prog" has none and gets the extension.
bool file_part_has_dot(const QString& name) {
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  return name.indexOf(QLatin1Char('.'), slash + 1) >= 0;
}

}  // namespace

MachineFileName command_file_name(const MachineSettingsRecord& r, NameKind kind, const QString& line,
                                  const QString& command, const QString& fallback_folder) {
  QString text;
  // An empty or absent command leaves the text empty, which becomes "temp.nc".
  const qsizetype at = command.isEmpty() ? -1 : line.indexOf(command);
  if (at >= 0) text = line.mid(at + command.size());
  // "(SAVE PART1)" with command "SAVE" becomes " PART1" before trimming.
  const qsizetype cut = r.EndCommentChar.isEmpty() ? text.indexOf(QLatin1Char(')'))
                                                   : text.indexOf(r.EndCommentChar);
  if (cut >= 0) text.truncate(cut);
  text = trim_controls(text);
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (text.isEmpty()) text = QStringLiteral("temp.nc");

  MachineFileName result;
  // Checked before prefix and extension, so a refusal names exactly what the machine sent.
  if (name_leaves_folder(text)) {
    result.name = text;
    result.refused = true;
    return result;
  }
  // "PART1" with extension ".NC" becomes "PART1.NC"; a "*" in the setting keeps names as sent.
  if (!r.DefaultExtension.contains(QLatin1Char('*')) && !file_part_has_dot(text)) text += r.DefaultExtension;
  if (!r.AutoSaveCommand.isEmpty() && command == r.AutoSaveCommand) text.prepend(r.AutoSavePrefix);
  // The prefix and the extension join the machine's text: the name as a whole stays inside
  // too (the prefix "." would make "./X" into "../X").
  if (name_leaves_folder(text)) {
    result.name = text;
    result.refused = true;
    return result;
  }
  const QString& setting = kind == NameKind::Read ? r.DefaultReadDirectory : r.DefaultSaveDirectory;
  // An empty folder setting falls back to the browser or data folder.
  const QString folder = folder_with_separator(setting.isEmpty() ? fallback_folder : setting);
  result.name = text;
  result.path = folder + text;
  return result;
}

MachineFileName auto_save_name(const MachineSettingsRecord& r, const QString& line,
                               const QString& fallback_folder) {
  const QString& cmd = r.AutoSaveCommand;
  if (cmd == QLatin1String(":") || cmd == QLatin1String("O")) {
    if (!line.startsWith(cmd)) return {};
    QString text = line;
    const qsizetype paren = text.indexOf(QLatin1Char('('));
    // The comment after "(" is dropped so its digits are not read as the number.
    if (paren >= 0) text.truncate(paren);
    text = trim_controls(text);
    const int number = truncate_to_int(address_value(cmd.at(0), text));
    // "%.4d" pads the number: "O12" gives "O0012", which command_file_name cuts after "O" to
    // "0012".
    return command_file_name(r, NameKind::Save, cmd + QString::asprintf("%.4d", number), cmd, fallback_folder);
  }
  return command_file_name(r, NameKind::Save, line, cmd, fallback_folder);
}

}  // namespace lathmere
