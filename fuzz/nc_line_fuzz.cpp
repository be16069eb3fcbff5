// Fuzz harness: the NC line tools of the editor on program text from outside (a received or
// loaded program, a script's arguments, a utility line of DNCUtilities.ini).
//
// Input: a first line of parameters separated by "|", then the program (one character a
// byte, lines ended by CR LF, LF or CR as a file has them):
//
//   operation|address|value1|value2|NumFormat|comment start|comment end|renumber start|
//   renumber increment|renumber flags
//
// e.g. "8|X|1.5|0|0|(|)|10|10|010". Missing fields take the machine's defaults; the
// values may be any number a script can pass ("inf", "nan", "-1e300"). The renumber flags
// are three digits: ExistingOnly, AddSpaces, IncludeComments.
//
// Every line goes through every line function, the NC word helpers, the colouring and the
// utility field reader; the whole program through renumbering, the selection operations
// of the editor, Check File, the print title and a load and save of the file. Checked:
// what each tool promises about its result (a comment span inside its line, one colour
// code per character, lines without breaks, a file loaded and saved keeps its bytes).
#include "editor/buffer_tools.h"
#include "editor/check_file.h"
#include "editor/highlight.h"
#include "editor/line_functions.h"
#include "editor/nc_words.h"
#include "editor/print_layout.h"
#include "editor/program_buffer.h"
#include "editor/renumber.h"
#include "editor/utilities.h"
#include "settings/ini_file.h"
#include "settings/machine_settings.h"
#include "support/fuzz_sandbox.h"

#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace lathmere::fuzz {
namespace {

constexpr char kHarness[] = "nc_line_fuzz";
// Enough lines to reach every tool; a longer program only repeats the work.
constexpr int kMaxLines = 400;

struct Params {
  param_rec op;
  QString start = QStringLiteral("(");
  QString end = QStringLiteral(")");
  RenumberOptions renumber;
};

QString field(const QStringList& f, int i) { return i < f.size() ? f[i] : QString(); }

double number(const QString& text) {
  bool ok = false;
  const double v = QLocale::c().toDouble(text.trimmed(), &ok);
  return ok ? v : 0.0;
}

Params parse_params(const QString& header) {
  const QStringList f = header.split(QLatin1Char('|'));
  Params p;
  p.op.operation = field(f, 0).toInt();
  p.op.address = field(f, 1);
  p.op.value1 = number(field(f, 2));
  p.op.value2 = number(field(f, 3));
  p.op.num_format = field(f, 4).toInt();
  if (f.size() > 5) p.start = f[5];
  if (f.size() > 6) p.end = f[6];
  p.renumber.RenumberStart = f.size() > 7 ? field(f, 7).toInt() : 5;
  p.renumber.RenumberIncrement = f.size() > 8 ? field(f, 8).toInt() : 5;
  const QString flags = field(f, 9);
  p.renumber.ExistingOnly = flags.size() > 0 && flags[0] == u'1';
  p.renumber.AddSpaces = flags.size() > 1 && flags[1] == u'1';
  p.renumber.IncludeComments = flags.size() > 2 && flags[2] == u'1';
  p.renumber.StartCommentChar = p.start;
  p.renumber.EndCommentChar = p.end;
  return p;
}

bool has_break(const QString& s) { return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')); }

void check_words(const Params& p, const QString& line) {
  const CommentSpan span = find_comment(line, p.start, p.end);
  if (span.found() && (span.pos + span.length > line.size() || span.length < 0))
    fail(kHarness, QStringLiteral("comment span %1+%2 outside \"%3\"").arg(span.pos).arg(span.length).arg(line));
  (void)extract_comment(line, p.start, p.end);
  (void)strip_comment(line, p.start, p.end);
  (void)add_word_spaces(line);
  (void)trim_controls(line);
  (void)remove_all_spaces(line);
  const NWord n = split_n_word(line);
  if (!line.startsWith(QLatin1Char('N')) && n.rest != line) fail(kHarness, QStringLiteral("an N word in \"%1\"").arg(line));
  const QChar letter = p.op.address.isEmpty() ? QLatin1Char('X') : p.op.address.at(0);
  (void)remove_address_word(letter, line, p.start, p.end);
  for (int pos = 0; pos <= line.size(); pos += std::max<int>(1, int(line.size()) / 8))
    if (number_length_at(line, pos) > line.size() - pos) fail(kHarness, QStringLiteral("a number past the end"));
}

void check_line_functions(const Params& p, const CommentDelimiters& d, const QString& line) {
  const QString& a = p.op.address;
  (void)GetValue_S(a, line, d);
  (void)ReplaceValue_S(a, p.op.value1, line);
  (void)Offset_S(a, p.op.value1, line, d);
  (void)Scale_S(a, p.op.value1, line, d);
  (void)ChangeV_S(a, p.op.value1, p.op.value2, p.op.num_format, line, d);
  (void)Remove_S(a, line, d);
  const QString stripped = StripSpaces_S(line, d);
  if (!line.isEmpty() && !stripped.endsWith(QLatin1String("\r\n")))
    fail(kHarness, QStringLiteral("StripSpaces_S without CR LF for \"%1\"").arg(line));
  (void)AddSpaces_S(line, d);
  (void)Rotate_S(p.op.value1, line, d);
  (void)HasAddress_S(a, line, d);
  (void)GetComment_S(line, d);
  (void)StripComment_S(line, d);
  (void)FormatNumber(p.op.value1);
  (void)format_general(p.op.value2);
  for (int op = kOpNone; op <= kOpRotate + 1; ++op) {
    param_rec r = p.op;
    r.operation = op;
    (void)apply_line_operation(r, line, d);
  }
}

HighlightSettings highlight_settings(const Params& p, const QString& line) {
  HighlightSettings s;
  s.StartCommentChar = p.start;
  s.EndCommentChar = p.end;
  s.EditorBold = line.size() % 2 == 1;
  const QStringList words = {p.op.address, QStringLiteral("G1"), line.left(3), QStringLiteral("X"), line.mid(1, 2)};
  for (int r = 0; r < kCommentRule; ++r)
    s.address_rules[static_cast<std::size_t>(r)] = make_address_rule(words[r], r + 1, r % 2 == 0, 7 - r);
  s.address_rules[kCommentRule] = make_comment_rule(p.op.num_format & 7, true, 3);
  return s;
}

void check_highlight(const Params& p, const QString& line) {
  const QString codes = build_highlight(highlight_settings(p, line), line);
  if (codes.size() != line.size()) fail(kHarness, QStringLiteral("%1 colour codes for a line of %2").arg(codes.size()).arg(line.size()));
  for (const QChar c : codes) {
    const DecodedHighlight h = decode_highlight(c.unicode());
    if (h.fg < 0 || h.fg > 7 || h.bg < 0 || h.bg > 9)
      fail(kHarness, QStringLiteral("colour code %1 for \"%2\"").arg(c.unicode()).arg(line));
  }
  bool ok = false;
  (void)color_from_text(line, &ok);
}

void check_utility_line(const QString& line, const Sandbox& box) {
  for (int i = 0; i <= 4; ++i) (void)utility_field(i, line);
  const UtilityLaunch l = plan_utility(utility_field(2, line), box.folder(QStringLiteral("data")), line);
  (void)l.program_exists();
}

// Loading the program as a file and saving it again keeps its bytes when its lines all end
// alike (the editor writes one kind of line break).
void check_load_and_save(const QByteArray& program, const QStringList& lines, const Sandbox& box) {
  const QString in = box.path(QStringLiteral("data"), QStringLiteral("in.nc"));
  const QString out = box.path(QStringLiteral("data"), QStringLiteral("out.nc"));
  write_or_die(in, program);
  ProgramBuffer buffer;
  QString error;
  if (!buffer.load_editor_lines(in, &error)) fail(kHarness, QStringLiteral("load: ") + error);
  if (buffer.lines() != lines) fail(kHarness, QStringLiteral("the loaded lines differ from the split lines"));
  if (!buffer.save_editor_to_file(out, &error)) fail(kHarness, QStringLiteral("save: ") + error);
  QByteArray saved;
  QFile f(out);
  if (f.open(QIODevice::ReadOnly)) saved = f.readAll();
  const qsizetype crlf = program.count("\r\n");
  const qsizetype cr = program.count('\r') - crlf;
  const qsizetype lf = program.count('\n') - crlf;
  const int kinds = (crlf > 0) + (cr > 0) + (lf > 0);
  if (kinds <= 1 && saved != program) fail(kHarness, QStringLiteral("a program loaded and saved changed its bytes"));
  if (check_editor_against_file(lines, out) == CheckFileResult::Unreadable) fail(kHarness, QStringLiteral("check file"));
}

void check_program(const Params& p, const CommentDelimiters& d, const QStringList& lines) {
  // Check File: the editor text written with CR LF is the same file; one changed byte is not.
  QByteArray file;
  for (const QString& l : lines) file += l.toLatin1() + "\r\n";
  if (!editor_matches_file(lines, file)) fail(kHarness, QStringLiteral("Check File: the editor's own text differs"));
  if (!file.isEmpty()) {
    QByteArray other = file;
    other[0] = other[0] == 'A' ? 'B' : 'A';
    if (editor_matches_file(lines, other)) fail(kHarness, QStringLiteral("Check File: a changed file is the same"));
  }
  (void)find_print_title(lines, 9);
  (void)find_print_title(lines, 0);

  QStringList renumbered = lines;
  const RenumberResult r = renumber_lines(renumbered, p.renumber);
  if (renumbered.size() != lines.size() || r.numbered > lines.size())
    fail(kHarness, QStringLiteral("renumbering changed the number of lines"));

  // The editor's own operations: renumber and a selection operation on every line.
  ProgramBuffer buffer;
  buffer.set_lines(lines);
  MachineSettingsRecord machine;
  machine.RenumberStart = p.renumber.RenumberStart;
  machine.RenumberIncrement = p.renumber.RenumberIncrement;
  machine.ExistingOnly = p.renumber.ExistingOnly;
  machine.AddSpaces = p.renumber.AddSpaces;
  machine.IncludeComments = p.renumber.IncludeComments;
  machine.StartCommentChar = p.start;
  machine.EndCommentChar = p.end;
  (void)renumber_editor(machine, buffer);
  buffer.set_selection(1, buffer.editor_line_count());
  (void)apply_selection_operation(buffer, p.op, d);
  if (buffer.editor_line_count() != lines.size()) fail(kHarness, QStringLiteral("an operation changed the number of lines"));
  for (const QString& l : buffer.lines())
    if (has_break(l)) fail(kHarness, QStringLiteral("a line break inside an editor line: \"%1\"").arg(l));

  // The program as DNCUtilities.ini.
  (void)load_utilities(IniDocument::parse(lines.join(QLatin1Char('\n'))));
}

}  // namespace
}  // namespace lathmere::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lathmere;
  using namespace lathmere::fuzz;
  static const Sandbox box({QStringLiteral("data")});
  box.clear();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const qsizetype nl = bytes.indexOf('\n');
  const QString header = QString::fromLatin1(nl < 0 ? bytes : bytes.left(nl)).remove(QLatin1Char('\r'));
  const QByteArray program = nl < 0 ? QByteArray() : bytes.mid(nl + 1);

  const Params p = parse_params(header);
  CommentDelimiters d;
  d.update(p.start, p.end);
  const QStringList lines = split_program_lines(program);
  const QStringList some = lines.mid(0, kMaxLines);
  for (const QString& line : some) {
    check_words(p, line);
    check_line_functions(p, d, line);
    check_highlight(p, line);
    check_utility_line(line, box);
  }
  check_program(p, d, some);
  check_load_and_save(program, lines, box);

  box.check_nothing_escaped();
  return 0;
}
