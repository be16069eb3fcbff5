/*
 * Expands loops and subprogram calls during an editor send by acting as two of the engine's
 * send-line filters, which run only between attach() and detach(). Neither filter keeps state of
 * its own: both read and change the machine record from rec(), so a jump is made by setting
 * global_line_index one line before the target and returning false. A file subprogram is read at
 * once and replaces its call line. An editor subprogram is sent by jumping to its O line and back
 * again at M99.
 */
#include "serving/subprograms.h"

#include "editor/program_buffer.h"
#include "engine/channel_engine.h"
#include "engine/send_line_filter.h"
#include "text/char_format.h"
#include "serving/serve_names.h"
#include "settings/atomic_file.h"
#include "settings/language.h"

#include <QFileInfo>
#include <cmath>

namespace lathmere {

namespace {

// A line as a message shows it: without the end of block the send appended.
QString shown_line(const QString& line) {
  // Only trailing control characters go, so "G1 X5\r\n" shows as "G1 X5"; any inside the line
  // stay.
  qsizetype e = line.size();
  while (e > 0 && line.at(e - 1).unicode() < 32) --e;
  return line.left(e);
}

int rounded_to_int(double v) {
  // Halves go to the even neighbour, as Pascal's Round does.
  return truncate_to_int(std::nearbyint(v));
}

}  // namespace

// A start below 1 is taken as 1 and the first match wins. A line counts only when N is its first
// or second character, so "/N20" matches but "G1 N20" does not. The value is rounded, so "N10.5"
// matches 10. The M99/M30 stop is tested after the N test, so a block line that itself holds M99
// can still be found.
int find_block(const ProgramBuffer& buffer, bool use_subprograms, int num, int start_line) {
  const int count = buffer.editor_line_count();
  for (int i = std::max(1, start_line); i <= count; ++i) {
    const QString line = buffer.line(i);
    if (line.size() >= 2 && (line.at(0) == QLatin1Char('N') || line.at(1) == QLatin1Char('N'))) {
      if (rounded_to_int(address_value(QLatin1Char('N'), line)) == num) return i;
    }
    if (use_subprograms && (line.contains(QLatin1String("M99")) || line.contains(QLatin1String("M30")))) break;
  }
  return kBlockNotFound;
}

// For number 7, prefix "S", folder "/nc" and extension ".nc" this gives "/nc/S0007.nc"; 12345
// keeps all five digits.
QString subprogram_file_name(const MachineSettingsRecord& r, int number, const QString& fallback_folder) {
  const QString folder =
      folder_with_separator(r.DefaultReadDirectory.isEmpty() ? fallback_folder : r.DefaultReadDirectory);
  QString name = folder + r.sub_file_prefix + QString::asprintf("%.4d", number);
  if (r.DefaultExtension != QLatin1String(".*")) name += r.DefaultExtension;
  return name;
}

// Gives true once the file was read, even when `sender` stopped early; only a read failure gives
// false. Any line with "%" anywhere is skipped, but an "O" or ":" line only when it has no leading
// blank.
bool send_subprogram_file(const QString& path, const std::function<bool(const QString&)>& sender,
                          QString* error) {
  QByteArray bytes;
  if (!read_whole_file(path, &bytes, error)) return false;
  const QStringList lines = split_program_lines(bytes);
  for (const QString& line : lines) {
    if (line.contains(QLatin1String("M99"))) break;
    if (line.contains(QLatin1Char('%')) || line.startsWith(QLatin1Char('O')) || line.startsWith(QLatin1Char(':')))
      continue;
    if (!sender(line)) break;
  }
  return true;
}

QString subprogram_label(const MachineSettingsRecord& r) {
  return r.UseSubprograms ? lang(T_SUBPROGRAMS_ON) : QString();
}

// ---------------------------------------------------------------- SubprogramExpander

class SubprogramExpander::Filter final : public SendLineFilter {
 public:
  // Adapts one expander member to the SendLineFilter interface, so the same class serves both
  // stages.
  Filter(SubprogramExpander& x, bool (SubprogramExpander::*fn)(QString&)) : x_(x), fn_(fn) {}
  bool filter_line(QString& line) override { return (x_.*fn_)(line); }

 private:
  SubprogramExpander& x_;
  bool (SubprogramExpander::*fn_)(QString&);
};

SubprogramExpander::SubprogramExpander(ChannelEngine& engine, TimerService& timers)
    : engine_(engine),
      timers_(timers),
      loop_filter_(std::make_unique<Filter>(*this, &SubprogramExpander::loop_line)),
      subprogram_filter_(std::make_unique<Filter>(*this, &SubprogramExpander::subprogram_line)) {}

// Removes both filters from the engine before the Filter objects it was given are destroyed.
SubprogramExpander::~SubprogramExpander() { detach(); }

void SubprogramExpander::attach() {
  loop_attachment_ = engine_.attach_send_filter(SendLineStage::Loop, *loop_filter_);
  subprogram_attachment_ = engine_.attach_send_filter(SendLineStage::Subprogram, *subprogram_filter_);
}

void SubprogramExpander::detach() {
  loop_attachment_.reset();
  subprogram_attachment_.reset();
}

MachineSettingsRecord& SubprogramExpander::rec() { return engine_.context().rec(); }

QString SubprogramExpander::fallback_folder() const {
  return browser_folder_or(browser_folder_, engine_.program().data_folder);
}

void SubprogramExpander::stop_send(const QString& title, const QString& line) {
  const QString text = lang(T_IN) + QLatin1Char(' ') + shown_line(line);
  engine_.show_program_message(title, text, 0);
  // The engine ends the send as a cancel ends it once this hook returns false; the status
  // line keeps the reason.
  engine_.stop_send_with_message(title + QLatin1Char(' ') + text);
}

// Take the counters as a reset leaves them (count -1, loops 0). "(LOOP 10,3)" first stores 3 and
// jumps to N10. The second and third arrivals raise the count to 0 and then 1 and jump again. The
// fourth finds 1 >= 3 - 2, resets the counters and drops the line, so block 10 is sent once
// plainly and three more times.
bool SubprogramExpander::loop_line(QString& line) {
  MachineSettingsRecord& r = rec();
  if (!r.UseLOOP || !line.startsWith(QLatin1String("(LOOP "))) return true;
  const int h = r.global_number_of_loops;
  int c = r.global_loop_count;
  if (h != 0 && c >= h - 2) {
    r.global_loop_count = -1;
    r.global_number_of_loops = 0;
    return false;
  }
  if (h > 0) ++c;
  r.global_loop_count = c;

  // The first ")" is removed and "(LOOP " cut off, leaving e.g. "10,3" for items 1 and 2.
  QString args = line;
  const qsizetype close = args.indexOf(QLatin1Char(')'));
  if (close >= 0) args.remove(close, 1);
  args = args.mid(6);
  const int n = truncate_to_int(ChannelEngine::Item(1, args));
  const int m = truncate_to_int(ChannelEngine::Item(2, args));
  r.global_number_of_loops = m;
  const int target = find_block(engine_.buffer(), r.UseSubprograms, n, 1);
  if (target == kBlockNotFound) {
    stop_send(lang(T_BLOCK) + QLatin1Char(' ') + QString::number(n) + QLatin1Char(' ') + lang(T_NOT_FOUND), line);
    return false;
  }
  // The engine moves on by one line: the next line read is the block's.
  r.global_line_index = target - 1;
  return false;
}

// Levels run 1..kMaxSubprogramLevel, so the sixth nested call stops the send. The saved index is
// the call line's own, so the M99 return resumes on the line after the call.
bool SubprogramExpander::enter_level(const QString& line) {
  MachineSettingsRecord& r = rec();
  if (r.current_sub_level >= kMaxSubprogramLevel) {
    stop_send(lang(T_SUBPROGRAM) + QLatin1Char(' ') + QString::number(r.subprogram_number) +
                  QStringLiteral(": more than %1 nested subprogram calls").arg(kMaxSubprogramLevel),
              line);
    return false;
  }
  ++r.current_sub_level;
  r.save_return_line_index[static_cast<size_t>(r.current_sub_level)] = r.global_line_index;
  return true;
}

// The call line is copied first because `line` is overwritten with the joined text. The level is
// raised for the read and lowered right after it, whether or not the read succeeded.
bool SubprogramExpander::call_from_file(const QString& path, QString& line) {
  MachineSettingsRecord& r = rec();
  const QString call = line;
  if (!enter_level(call)) return false;
  // Each line is prepared as the line sender prepares it (send-line script, strip
  // characters, comments, end of block); the send task then transmits them in place of
  // the call under the same flow control and cancel as editor lines.
  QString text;
  const auto sender = [&](const QString& input) {
    if (r.abort2) return false;
    text += engine_.prepare_outside_line(input);
    return true;
  };
  QString error;
  const bool read = send_subprogram_file(path, sender, &error);
  --r.current_sub_level;
  if (!read) {
    stop_send(lang(T_SUBPROGRAM) + QLatin1Char(' ') + QString::number(r.subprogram_number) + QStringLiteral(": ") + error,
              call);
    return false;
  }
  // A cancel, or a file whose lines were all skipped, drops the call line and sends nothing in its
  // place.
  if (r.abort2 || text.isEmpty()) return false;
  line = text;
  return true;
}

// The tests run in this order: a line holding M30 is never treated as a call, and one holding M98
// is never treated as a return. M30 moves global_line_index past global_end_line, while the M30
// line itself is still sent.
bool SubprogramExpander::subprogram_line(QString& line) {
  MachineSettingsRecord& r = rec();
  if (!r.UseSubprograms) return true;
  if (line.contains(QLatin1String("M30"))) {
    r.global_line_index = r.global_end_line + 1;
    return true;
  }
  if (line.contains(QLatin1String("M98")) || line.contains(QLatin1String("M198"))) {
    // A missing P reads as 0 and is reported as not found. A file with that number wins over an O
    // block in the editor.
    r.subprogram_number = truncate_to_int(address_value(QLatin1Char('P'), line));
    const QString not_found = lang(T_SUBPROGRAM) + QLatin1Char(' ') + QString::number(r.subprogram_number) +
                              QLatin1Char(' ') + lang(T_NOT_FOUND);
    if (r.subprogram_number == 0) {
      stop_send(not_found, line);
      return false;
    }
    const QString file = subprogram_file_name(r, r.subprogram_number, fallback_folder());
    if (QFileInfo(file).isFile()) return call_from_file(file, line);
    const ProgramBuffer& buffer = engine_.buffer();
    const int count = buffer.editor_line_count();
    // A trimmed line matches when it starts with "O" or ":" and its number, read after that
    // character and truncated, equals P, so P12 matches "O0012" and ":12".
    for (int i = 1; i <= count; ++i) {
      const QString text = buffer.line(i).trimmed();
      if (!text.startsWith(QLatin1Char('O')) && !text.startsWith(QLatin1Char(':'))) continue;
      if (truncate_to_int(address_value(text.at(0), text)) != r.subprogram_number) continue;
      if (!enter_level(line)) return false;
      // The engine moves on by one line: the next line read follows the O line.
      r.global_line_index = i;
      return false;
    }
    stop_send(not_found, line);
    return false;
  }
  // A return outside levels 1..5, such as M99 reached in the main program, stops the send. M99
  // lines inside subprogram files never reach this point, because the file reader stops before
  // them.
  if (line.contains(QLatin1String("M99"))) {
    if (r.current_sub_level < 1 || r.current_sub_level > kMaxSubprogramLevel) {
      stop_send(lang(T_CANT_RETURN_FROM_SUBPROGRAM) + QLatin1Char(' ') + QString::number(r.subprogram_number), line);
      return false;
    }
    r.global_line_index = r.save_return_line_index[static_cast<size_t>(r.current_sub_level)];
    --r.current_sub_level;
    return false;
  }
  return true;
}

}  // namespace lathmere
