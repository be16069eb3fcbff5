/*
 * Binds the script functions to Lua and keeps the channel state they need. Each function finds its
 * ScriptChannel through the pointer that register_script_library stores in the state's extra
 * space, and from it the engine, the machine record, the program buffer and the shared
 * environment. Text crosses into Lua in three ways: program lines as Latin-1 bytes, words for
 * people as UTF-8, and file names in the system's encoding. A halt is a Lua error whose value is
 * the address of kHaltKey. Each loaded script gets its own environment table, whose metatable
 * routes Global1..Global9 and three folder settings to the registry and the record.
 */
#include "scripting/script_library.h"

#include "editor/file_list.h"
#include "editor/program_buffer.h"
#include "engine/channel_engine.h"
#include "ports/timer_service.h"
#include "scripting/script_environment.h"
#include "scripting/script_interrupt.h"
#include "settings/data_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QThread>
#include <algorithm>
#include <cstring>

#include <lauxlib.h>
#include <lua.h>

namespace lathmere {

namespace {

// Only the addresses of these two constants are used, as unique keys, so neither can collide with
// a string or number that a script uses.
const char kHaltKey = 0;        // the halt error (a light userdata of its address)
const char kPropertiesKey = 0;  // the registry's metatable of script environments

// ---------------------------------------------------------------- arguments and results

ScriptChannel& ch(lua_State* L) { return script_channel(L); }
ChannelEngine& engine(lua_State* L) { return ch(L).engine; }
MachineSettingsRecord& rec(lua_State* L) { return ch(L).engine.context().rec(); }
ProgramBuffer& buffer(lua_State* L) { return ch(L).engine.buffer(); }
FileList& files(lua_State* L) { return ch(L).env.file_list(); }

// A line or any text of the program: one character per byte.
QString line_arg(lua_State* L, int i) {
  size_t n = 0;
  const char* s = luaL_checklstring(L, i, &n);
  // fromLatin1 maps each byte to the code point of the same value, so push_line gives back the
  // exact bytes for any character below 256.
  return QString::fromLatin1(s, qsizetype(n));
}
// Words for people (notes, messages, cells): UTF-8, or bytes when it is not UTF-8.
QString text_arg(lua_State* L, int i) {
  size_t n = 0;
  const char* s = luaL_checklstring(L, i, &n);
  const QByteArray b(s, qsizetype(n));
  const QString t = QString::fromUtf8(b);
  // Bytes that are not valid UTF-8 decode with replacement characters, and then every byte is
  // taken as Latin-1 instead, so a lone byte such as 0xB0 stays a degree sign.
  return t.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(b) : t;
}
// A file name as the system spells it.
QString name_arg(lua_State* L, int i) {
  size_t n = 0;
  const char* s = luaL_checklstring(L, i, &n);
  return QFile::decodeName(QByteArray(s, qsizetype(n)));
}
double number_arg(lua_State* L, int i) { return luaL_checknumber(L, i); }
int int_arg(lua_State* L, int i) {
  const double v = luaL_checknumber(L, i);
  // Out-of-range values are pinned, not wrapped: 3e9 gives 2000000000, and -3e9 gives -2000000000.
  // NaN fails both comparisons and ends at -2000000000. Inside the range the cast truncates toward
  // zero, so 3.7 gives 3 and -3.7 gives -3.
  if (!(v > -2e9 && v < 2e9)) return v > 0 ? 2000000000 : -2000000000;
  return static_cast<int>(v);
}

void push_line(lua_State* L, const QString& s) {
  const QByteArray b = s.toLatin1();
  lua_pushlstring(L, b.constData(), size_t(b.size()));
}
void push_text(lua_State* L, const QString& s) {
  const QByteArray b = s.toUtf8();
  lua_pushlstring(L, b.constData(), size_t(b.size()));
}
void push_name(lua_State* L, const QString& s) {
  const QByteArray b = QFile::encodeName(s);
  lua_pushlstring(L, b.constData(), size_t(b.size()));
}

// The comment delimiters of the machine, as the line functions use them.
const CommentDelimiters& delimiters(lua_State* L) {
  ScriptChannel& c = ch(L);
  // The delimiters are read again from the record on every call, so a change to the comment
  // characters between calls is picked up.
  c.delimiters.update(rec(L).StartCommentChar, rec(L).EndCommentChar);
  return c.delimiters;
}

// A file name of a script's file: without a folder it is taken in the data folder.
QString data_path(lua_State* L, const QString& name) {
  return resolve_in_data_folder(name, ch(L).env.data_folder());
}

QString current_line(lua_State* L) {
  const ProgramBuffer& b = buffer(L);
  // An empty editor has no caret line, so an empty string is returned.
  if (b.editor_line_count() == 0) return {};
  return b.line(b.editor_cursor_line());
}

int select_start(const ProgramBuffer& b) {
  // 0 means nothing is selected, so both ends fall back to the caret line: with the caret on 5 and
  // no selection, the range is 5..5.
  return b.selection_start_line() > 0 ? b.selection_start_line() : b.editor_cursor_line();
}
int select_end(const ProgramBuffer& b) {
  return b.selection_end_line() > 0 ? b.selection_end_line() : b.editor_cursor_line();
}

// Replaces the buffer's lines keeping the caret and the selection.
void replace_lines(ProgramBuffer& b, const QStringList& lines) {
  const int caret = b.editor_cursor_line();
  const int first = b.selection_start_line();
  const int last = b.selection_end_line();
  b.set_lines(lines);
  b.set_cursor_line(std::min(caret, std::max(1, b.editor_line_count())));
  b.set_selection(first, last);
}

// A selection form: the operation on every selected line (the caret line when nothing
// is selected), the range selected again.
int selection(lua_State* L, param_rec op) {
  // The operation is parked in the channel only for this call and is set back to an empty
  // param_rec before returning.
  ScriptChannel& c = ch(L);
  c.operation = std::move(op);
  ProgramBuffer& b = buffer(L);
  const int first = select_start(b);
  const int last = select_end(b);
  QStringList lines = b.lines();
  const SelectionResult r = apply_selection_operation(lines, first, last, c.operation, delimiters(L));
  // The operation works on a copy of every line. Only lines inside first..last, clamped to 1..line
  // count, that actually differ are written back.
  if (r.changed > 0)
    for (int i = std::max(first, 1); i <= std::min(last, b.editor_line_count()); ++i)
      if (b.line(i) != lines[i - 1]) b.put_editor_line(i, lines[i - 1]);
  if (r.reselect) b.set_selection(first, last);
  c.operation = param_rec{};
  return 0;
}

param_rec operation(int code, const QString& address = {}, double v1 = 0, double v2 = 0, int format = 0) {
  param_rec op;
  op.operation = code;
  op.address = address;
  op.value1 = v1;
  op.value2 = v2;
  op.num_format = format;
  return op;
}

// On an unreadable file *ok is false and the list is empty; each caller decides whether that is an
// error.
QStringList read_lines(const QString& path, bool* ok) {
  QFile f(path);
  *ok = f.open(QIODevice::ReadOnly);
  if (!*ok) return {};
  return split_program_lines(f.readAll());
}

void workbook(lua_State* L, const std::function<void(Workbook&)>& fn) {
  QString note;
  // with_workbook may leave a note when it opens the workbook or fails to; that note goes to the
  // status line, and the lambda runs only when a workbook is open.
  ch(L).env.with_workbook(fn, &note);
  if (!note.isEmpty()) engine(L).note(note);
}

// ---------------------------------------------------------------- the line passing through

int l_GetIOLine(lua_State* L) {
  push_line(L, rec(L).global_basic_line);
  return 1;
}
int l_SetIOLine(lua_State* L) {
  rec(L).global_basic_line = line_arg(L, 1);
  return 0;
}
int l_IsFirstLine(lua_State* L) {
  lua_pushboolean(L, rec(L).is_first_line);
  return 1;
}
int l_IsLastLine(lua_State* L) {
  lua_pushboolean(L, rec(L).is_last_line);
  return 1;
}
int l_GetMachineName(lua_State* L) {
  push_text(L, rec(L).global_machinename);
  return 1;
}

// ---------------------------------------------------------------- NC words on one line

int l_GetValue_S(lua_State* L) {
  lua_pushnumber(L, GetValue_S(line_arg(L, 1), line_arg(L, 2), delimiters(L)));
  return 1;
}
int l_GetValue(lua_State* L) {
  lua_pushnumber(L, GetValue_S(line_arg(L, 1), current_line(L), delimiters(L)));
  return 1;
}
int l_FormatNumber(lua_State* L) {
  push_line(L, FormatNumber(number_arg(L, 1)));
  return 1;
}
int l_ReplaceValue_S(lua_State* L) {
  push_line(L, ReplaceValue_S(line_arg(L, 1), number_arg(L, 2), line_arg(L, 3)));
  return 1;
}
int l_Offset_S(lua_State* L) {
  push_line(L, Offset_S(line_arg(L, 1), number_arg(L, 2), line_arg(L, 3), delimiters(L)));
  return 1;
}
int l_Scale_S(lua_State* L) {
  push_line(L, Scale_S(line_arg(L, 1), number_arg(L, 2), line_arg(L, 3), delimiters(L)));
  return 1;
}
int l_ChangeV_S(lua_State* L) {
  push_line(L, ChangeV_S(line_arg(L, 1), number_arg(L, 2), number_arg(L, 3), int_arg(L, 4), line_arg(L, 5),
                         delimiters(L)));
  return 1;
}
int l_Remove_S(lua_State* L) {
  push_line(L, Remove_S(line_arg(L, 1), line_arg(L, 2), delimiters(L)));
  return 1;
}
int l_StripSpaces_S(lua_State* L) {
  push_line(L, StripSpaces_S(line_arg(L, 1), delimiters(L)));
  return 1;
}
int l_AddSpaces_S(lua_State* L) {
  push_line(L, AddSpaces_S(line_arg(L, 1), delimiters(L)));
  return 1;
}
int l_Rotate_S(lua_State* L) {
  push_line(L, Rotate_S(number_arg(L, 1), line_arg(L, 2), delimiters(L)));
  return 1;
}
int l_HasAddress_S(lua_State* L) {
  lua_pushboolean(L, HasAddress_S(line_arg(L, 1), line_arg(L, 2), delimiters(L)));
  return 1;
}
int l_HasAddress(lua_State* L) {
  lua_pushboolean(L, HasAddress_S(line_arg(L, 1), current_line(L), delimiters(L)));
  return 1;
}
int l_GetComment_S(lua_State* L) {
  push_line(L, GetComment_S(line_arg(L, 1), delimiters(L)));
  return 1;
}
int l_GetComment(lua_State* L) {
  push_line(L, GetComment_S(current_line(L), delimiters(L)));
  return 1;
}
int l_StripComment_S(lua_State* L) {
  push_line(L, StripComment_S(line_arg(L, 1), delimiters(L)));
  return 1;
}
int l_Front_S(lua_State* L) {
  push_line(L, Front_S(line_arg(L, 1), line_arg(L, 2)));
  return 1;
}
int l_Rear_S(lua_State* L) {
  push_line(L, Rear_S(line_arg(L, 1), line_arg(L, 2)));
  return 1;
}

// ---------------------------------------------------------------- selection forms

int l_Front(lua_State* L) { return selection(L, operation(kOpFront, line_arg(L, 1))); }
// Each selection form takes its _S counterpart's arguments minus the line, packs them into a
// param_rec and lets selection() apply it to the selected lines.
int l_Remove(lua_State* L) { return selection(L, operation(kOpRemove, line_arg(L, 1))); }
int l_Rear(lua_State* L) { return selection(L, operation(kOpRear, line_arg(L, 1))); }
int l_StripSpaces(lua_State* L) { return selection(L, operation(kOpStripSpaces)); }
int l_AddSpaces(lua_State* L) { return selection(L, operation(kOpAddSpaces)); }
int l_StripComment(lua_State* L) { return selection(L, operation(kOpStripComment)); }
int l_ChangeV(lua_State* L) {
  return selection(L, operation(kOpChangeV, line_arg(L, 1), number_arg(L, 2), number_arg(L, 3), int_arg(L, 4)));
}
int l_Offset(lua_State* L) { return selection(L, operation(kOpOffset, line_arg(L, 1), number_arg(L, 2))); }
int l_Scale(lua_State* L) { return selection(L, operation(kOpScale, line_arg(L, 1), number_arg(L, 2))); }
int l_ReplaceValue(lua_State* L) {
  selection(L, operation(kOpReplaceValue, line_arg(L, 1), number_arg(L, 2)));
  lua_pushnil(L);  // a value that holds nothing
  return 1;
}
int l_Rotate(lua_State* L) { return selection(L, operation(kOpRotate, QString(), number_arg(L, 1))); }

// ---------------------------------------------------------------- the editor

int l_GetLine(lua_State* L) {
  push_line(L, buffer(L).line(int_arg(L, 1)));
  return 1;
}
int l_SetLine(lua_State* L) {
  const int i = int_arg(L, 1);
  const QString s = line_arg(L, 2);
  if (i >= 1) buffer(L).put_editor_line(i, s);
  return 0;
}
int l_CurrentLine(lua_State* L) {
  push_line(L, current_line(L));
  return 1;
}
int l_SetCurrentLine(lua_State* L) {
  ProgramBuffer& b = buffer(L);
  b.put_editor_line(b.editor_cursor_line(), line_arg(L, 1));
  return 0;
}
int l_CurrentLineNum(lua_State* L) {
  lua_pushinteger(L, buffer(L).editor_cursor_line());
  return 1;
}
int l_GotoLine(lua_State* L) {
  const int index = int_arg(L, 1);
  ProgramBuffer& b = buffer(L);
  if (b.editor_line_count() == 0) return 0;
  b.set_cursor_line(std::clamp(index, 1, b.editor_line_count()));
  b.set_selection(0, 0);
  return 0;
}
int l_LineCount(lua_State* L) {
  lua_pushinteger(L, buffer(L).editor_line_count());
  return 1;
}
int l_SelectStart(lua_State* L) {
  lua_pushinteger(L, select_start(buffer(L)));
  return 1;
}
int l_SelectEnd(lua_State* L) {
  lua_pushinteger(L, select_end(buffer(L)));
  return 1;
}
int l_SelectLines(lua_State* L) {
  const int first = int_arg(L, 1);
  const int last = int_arg(L, 2);
  ProgramBuffer& b = buffer(L);
  const int count = b.editor_line_count();
  if (count == 0) return 0;
  // Both ends are clamped separately and the caret goes to the first: SelectLines(3, 100) on 40
  // lines selects 3..40 with the caret on 3.
  b.set_selection(std::clamp(first, 1, count), std::clamp(last, 1, count));
  b.set_cursor_line(std::clamp(first, 1, count));
  return 0;
}
int l_SelectAll(lua_State* L) {
  buffer(L).editor_select_all();
  return 0;
}
int l_InsertLine(lua_State* L) {
  const QString s = line_arg(L, 1);
  ProgramBuffer& b = buffer(L);
  const int caret = b.editor_cursor_line();
  QStringList lines = b.lines();
  lines.insert(std::clamp(caret - 1, 0, int(lines.size())), s);
  replace_lines(b, lines);
  b.set_cursor_line(std::min(caret + 1, b.editor_line_count()));
  return 0;
}
int l_DeleteLine(lua_State* L) {
  const int i = int_arg(L, 1);
  ProgramBuffer& b = buffer(L);
  if (i < 1 || i > b.editor_line_count()) return 0;
  QStringList lines = b.lines();
  lines.removeAt(i - 1);
  replace_lines(b, lines);
  return 0;
}
int l_AddLine(lua_State* L) {
  buffer(L).memo_add(line_arg(L, 1));
  return 0;
}
int l_AddFile(lua_State* L) {
  const QString path = name_arg(L, 1);
  bool ok = false;
  const QStringList lines = read_lines(path, &ok);
  // A failed read raises a Lua error, so the script stops here unless it called AddFile through
  // pcall.
  if (!ok) return luaL_error(L, "AddFile: cannot read %s", QFile::encodeName(path).constData());
  buffer(L).add_editor_lines(lines);
  return 0;
}
int l_ClearEditor(lua_State* L) {
  buffer(L).clear_editor();
  buffer(L).set_memo_modified(false);
  rec(L).memo_modified = false;
  return 0;
}
int l_LoadFile(lua_State* L) {
  QString path = name_arg(L, 1);
  // A bare name is taken in DefaultReadDirectory when one is set, and the record's file name
  // changes only when the load succeeded.
  if (!has_folder_part(path) && !rec(L).DefaultReadDirectory.isEmpty())
    path = with_slashes(rec(L).DefaultReadDirectory) + path;
  if (engine(L).load_file_into_editor(path)) rec(L).global_filename = path;
  return 0;
}
int l_MyLog(lua_State* L) {
  const QString s = line_arg(L, 1);
  QString out;
  for (QChar c : s)
    out += c.unicode() < 32 ? QStringLiteral("[#%1]").arg(c.unicode()) : QString(c);
  buffer(L).memo_add(out);
  return 0;
}

// ---------------------------------------------------------------- the script's file

int l_CreateFile(lua_State* L) {
  ScriptChannel& c = ch(L);
  const QString path = data_path(L, name_arg(L, 1));
  // The previous file is closed first, so a failed open leaves no file open and later writes fail.
  c.file.reset();
  auto f = std::make_unique<QFile>(path);
  if (!f->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    const QByteArray why = f->errorString().toUtf8();
    return luaL_error(L, "CreateFile: cannot create %s: %s", QFile::encodeName(path).constData(), why.constData());
  }
  c.file = std::move(f);
  return 0;
}
int l_OpenFile(lua_State* L) {
  ScriptChannel& c = ch(L);
  const QString path = data_path(L, name_arg(L, 1));
  c.file.reset();
  auto f = std::make_unique<QFile>(path);
  if (!f->open(QIODevice::ReadOnly)) {
    const QByteArray why = f->errorString().toUtf8();
    return luaL_error(L, "OpenFile: cannot open %s: %s", QFile::encodeName(path).constData(), why.constData());
  }
  c.file = std::move(f);
  return 0;
}
// Each write is flushed at once, and WritelnToFile adds CR LF. A file opened by OpenFile is
// read-only, so writing to it fails with the "no file is open for writing" error.
int write_file(lua_State* L, const char* what, bool line_end) {
  QByteArray bytes = line_arg(L, 1).toLatin1();
  if (line_end) bytes += "\r\n";
  ScriptChannel& c = ch(L);
  if (!c.file || !c.file->isWritable()) return luaL_error(L, "%s: no file is open for writing", what);
  if (c.file->write(bytes) != bytes.size() || !c.file->flush())
    return luaL_error(L, "%s: %s", what, c.file->errorString().toUtf8().constData());
  return 0;
}
int l_WriteToFile(lua_State* L) { return write_file(L, "WriteToFile", false); }
int l_WritelnToFile(lua_State* L) { return write_file(L, "WritelnToFile", true); }
int l_CloseFile(lua_State* L) {
  ch(L).file.reset();
  return 0;
}

// ---------------------------------------------------------------- the print buffer

int l_Print(lua_State* L) {
  ch(L).print << line_arg(L, 1);
  return 0;
}
int l_ClearPrint(lua_State* L) {
  ch(L).print.clear();
  return 0;
}
int l_SavePrint(lua_State* L) {
  const QString path = data_path(L, name_arg(L, 1));
  QByteArray bytes;
  // Every line, the last one included, ends with CR LF. QSaveFile replaces the target only on
  // commit, so a failed write leaves an existing file as it was.
  for (const QString& l : ch(L).print) bytes += l.toLatin1() + "\r\n";
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
    return luaL_error(L, "SavePrint: cannot write %s: %s", QFile::encodeName(path).constData(),
                      f.errorString().toUtf8().constData());
  return 0;
}

// ---------------------------------------------------------------- the port and transfers

int l_Output(lua_State* L) {
  engine(L).write_port_string(line_arg(L, 1));
  return 0;
}
int l_SendXon(lua_State* L) {
  // 17 and 19 are the ASCII XON (DC1) and XOFF (DC3) flow-control bytes, written straight to the
  // port.
  engine(L).write_port_byte(17);
  return 0;
}
int l_SendXoff(lua_State* L) {
  engine(L).write_port_byte(19);
  return 0;
}
int l_Cancel(lua_State* L) {
  engine(L).stop_button();
  return 0;
}
int l_Stop(lua_State* L) {
  const QString s = text_arg(L, 1);
  // OK stands for Abort (the script ends too), Cancel for Ignore; either ends the transfer.
  const int answer = engine(L).show_program_message(QStringLiteral("Stop"), s, 4);
  engine(L).stop_script_abort();
  // The halt error makes the host report "Script Halted"; any other answer lets the script go on.
  if (answer == 1) raise_halt(L);
  return 0;
}
int l_FinishedSending(lua_State* L) {
  engine(L).finished_sending();
  return 0;
}
int l_ResetButton(lua_State* L) {
  engine(L).reset_button_click();
  // Reset halts the channel's script: this one.
  check_script_halt(L);
  return 0;
}
// Closes the script's file and raises the halt error, so it never returns to the script.
int l_ScriptReset(lua_State* L) {
  ch(L).file.reset();
  raise_halt(L);
}

// Send pressed for a script: the transfer's events say a script started it. A Send that
// neither began nor waits for its port keeps no mark for the next one.
void send_for_script(ChannelEngine& e) {
  e.mark_next_transfer(kOriginScript);
  e.send_button();
  if (!e.rec().send_button_flag) e.mark_next_transfer(QString());
}

int l_Punch(lua_State* L) {
  ChannelEngine& e = engine(L);
  MachineSettingsRecord& r = rec(L);
  // The flags are set, the current punch ends and the channel is reset before the timed Send.
  // check_script_halt then ends this script at once if the reset asked for a halt.
  r.abort2 = true;
  r.RepeatSend = true;
  e.end_punch();
  e.finished_sending();
  e.reset_button_click();
  r.global_skip_script_load = true;
  // Send is pressed from the channel's loop, after this script has ended.
  e.context().timers().single_shot(500, [&e] { send_for_script(e); });
  check_script_halt(L);
  return 0;
}
int l_SendFile(lua_State* L) {
  QString name = name_arg(L, 1);
  ChannelEngine& e = engine(L);
  MachineSettingsRecord& r = rec(L);
  // The extension is added only when it is set, holds no wildcard and the name has no suffix: with
  // ".nc", "part1" becomes "part1.nc" while "part1.tap" stays. A name without a folder is then
  // taken in DefaultSaveDirectory.
  if (!r.DefaultExtension.isEmpty() && !r.DefaultExtension.contains(QLatin1Char('*')) &&
      QFileInfo(file_part(name)).suffix().isEmpty())
    name += r.DefaultExtension;
  if (!has_folder_part(name)) name = with_slashes(r.DefaultSaveDirectory) + name;
  bool ok = false;
  const QStringList lines = read_lines(name, &ok);
  if (!ok) {
    // Answer 2 also aborts the script's transfer; in both cases the script gets false.
    if (e.show_program_message(QStringLiteral("Cant Open file:"), name, 4) == 2) e.stop_script_abort();
    lua_pushboolean(L, false);
    return 1;
  }
  for (const QString& line : lines) {
    // The skip flag is raised around each line only, and a halt is checked between lines, so a
    // long file can be stopped part of the way through.
    r.global_skip_basic_flag = true;
    e.punch_line_main(line);
    r.global_skip_basic_flag = false;
    check_script_halt(L);
  }
  lua_pushboolean(L, true);
  return 1;
}
int l_TriggerAutoSave(lua_State* L) {
  const QString name = name_arg(L, 1);
  MachineSettingsRecord& r = rec(L);
  r.trigger_autosave_flag = true;
  r.global_filename = name;
  engine(L).set_and_display_filename(name);
  if (r.auto_dnc_flag) r.auto_receive_flag = true;
  return 0;
}
int l_DNCSetting(lua_State* L) {
  const int item = int_arg(L, 1);
  const int value = int_arg(L, 2);
  // Only 0 and 1 are taken, after int_arg's truncation, so 1.5 counts as 1 while 2 or -1 change
  // nothing. Items other than 1..3 are ignored.
  if (value != 0 && value != 1) return 0;
  MachineSettingsRecord& r = rec(L);
  switch (item) {
    case 1: r.StripBlankLines = value != 0; break;
    case 2: r.SelectStart = value != 0; break;
    case 3: r.RepeatSend = value != 0; break;
    default: break;
  }
  return 0;
}
int l_AddMultiFile(lua_State* L) {
  ScriptChannel& c = ch(L);
  // batch_made records that the script built a list, even an empty one, so PunchMulti does not
  // fall back to the file list's selection. Names are stored as given, without the data folder.
  c.batch << name_arg(L, 1);
  c.batch_made = true;
  return 0;
}
int l_AddBatchFile(lua_State* L) {
  ScriptChannel& c = ch(L);
  bool ok = false;
  const QStringList lines = read_lines(data_path(L, name_arg(L, 1)), &ok);
  if (!ok) return 0;
  c.batch_made = true;
  for (const QString& l : lines)
    if (!l.trimmed().isEmpty()) c.batch << l.trimmed();
  return 0;
}
int l_PunchMulti(lua_State* L) {
  ScriptChannel& c = ch(L);
  // A list that was built but is empty, for example from a batch file of blank lines, sends
  // nothing and clears the mark. Otherwise the built list, or without one the selected files,
  // becomes the series.
  if (c.batch_made && c.batch.isEmpty()) {
    c.batch_made = false;
    return 0;
  }
  const QStringList list = c.batch_made ? c.batch : files(L).selected_paths();
  c.batch.clear();
  c.batch_made = false;
  if (list.isEmpty()) return 0;
  ChannelEngine& e = engine(L);
  rec(L).WaitForSignalChecked = true;
  e.set_file_series(list);
  e.load_file_into_editor(list.last());
  // Send is pressed from the channel's loop, after this script has ended.
  e.context().timers().single_shot(0, [&e] { send_for_script(e); });
  return 0;
}
// Lets the channel's events run once; the line, and the first and last line flags, are
// the waiting script's again afterwards (a line handled meanwhile sets them too).
void pump_events(lua_State* L) {
  ScriptChannel& c = ch(L);
  MachineSettingsRecord& r = rec(L);
  const QString line = r.global_basic_line;
  const bool first = r.is_first_line;
  const bool last = r.is_last_line;
  c.pump();
  r.global_basic_line = line;
  r.is_first_line = first;
  r.is_last_line = last;
}

int l_Wait(lua_State* L) {
  // Negative times count as 0. Without a pump, or in a line script, the time passes in 10 ms
  // sleeps with a halt check before each: Wait(25) sleeps 10, 10 and 5 ms, and Wait(0) only checks
  // once.
  const int ms = std::max(0, int_arg(L, 1));
  ScriptChannel& c = ch(L);
  if (!c.pump || !c.events_while_waiting) {
    // A line script holds its line: the time passes without the channel's events, in
    // slices so that a halt is seen.
    for (int left = ms; left > 0; left -= 10) {
      check_script_halt(L);
      QThread::msleep(static_cast<unsigned long>(std::min(left, 10)));
    }
    check_script_halt(L);
    return 0;
  }
  // With a pump, the channel's clock decides the end, so tests that advance their clock finish the
  // wait. The pump runs again and again until the clock reaches now plus ms.
  Clock& clock = c.engine.context().clock();
  const std::int64_t until = clock.now_ms() + ms;
  while (clock.now_ms() < until) {
    check_script_halt(L);
    pump_events(L);
  }
  check_script_halt(L);
  return 0;
}
int l_ProcessMessages(lua_State* L) {
  // Pumps once, only where Wait would; a halt is checked either way, so a loop of ProcessMessages
  // calls can always be stopped.
  if (ch(L).pump && ch(L).events_while_waiting) pump_events(L);
  check_script_halt(L);
  return 0;
}
int l_Note(lua_State* L) {
  engine(L).note(text_arg(L, 1));
  return 0;
}
int l_ExecuteFile(lua_State* L) {
  const QString name = name_arg(L, 1);
  const QString param = name_arg(L, 2);
  const QFileInfo fi(name);
  bool started;
  // A runnable file is started detached, with the second argument as its one parameter (none when
  // it is empty). Anything else goes to xdg-open, and the parameter is dropped.
  if (fi.isFile() && fi.isExecutable())
    started = QProcess::startDetached(name, param.isEmpty() ? QStringList() : QStringList{param});
  else
    started = QProcess::startDetached(QStringLiteral("xdg-open"), {name});
  if (!started) engine(L).note(QStringLiteral("Cannot Start ") + name);
  return 0;
}
// PunchManRead and PunchLeader are registered to this function; it accepts any arguments and
// returns nothing.
int l_nothing(lua_State*) { return 0; }

// ---------------------------------------------------------------- the file list

int l_FirstListFile(lua_State* L) {
  files(L).refresh();
  files(L).focus_next_file(-1);
  return 0;
}
int l_NextListFile(lua_State* L) {
  files(L).focus_next_file(files(L).focused());
  return 0;
}
int l_ListFileCount(lua_State* L) {
  lua_pushinteger(L, files(L).count());
  return 1;
}
int l_SetListFolder(lua_State* L) {
  lua_pushboolean(L, files(L).set_folder(name_arg(L, 1)));
  return 1;
}
int l_FileNameFromList(lua_State* L) {
  push_name(L, files(L).path_of(files(L).focused()));
  return 1;
}
int l_IsLastListFile(lua_State* L) {
  const int n = files(L).count();
  // Indexes are 0-based, so with 4 files the focus on index 3 is the last. An empty list also
  // counts as at its end, so a loop on IsLastListFile terminates.
  lua_pushboolean(L, n == 0 || files(L).focused() == n - 1);
  return 1;
}
int l_ListFileFilter(lua_State* L) {
  files(L).set_filter(name_arg(L, 1));
  return 0;
}
int l_GetSelectedFileCount(lua_State* L) {
  lua_pushinteger(L, files(L).selected_paths().size());
  return 1;
}
int l_GetSelectedFilename(lua_State* L) {
  const int i = int_arg(L, 1);
  const QStringList sel = files(L).selected_paths();
  push_name(L, i >= 0 && i < sel.size() ? sel[i] : QString());
  return 1;
}

// ---------------------------------------------------------------- the workbook

int l_ExcelAdd(lua_State* L) {
  const int row = int_arg(L, 1), col = int_arg(L, 2);
  const QString s = text_arg(L, 3);
  // Rows and columns start at 1. Smaller ones write nothing, though the workbook is still opened
  // and its note shown.
  workbook(L, [&](Workbook& w) {
    if (row > 0 && col > 0) w.set_value(row, col, s);
  });
  return 0;
}
int l_ExcelGet(lua_State* L) {
  const int row = int_arg(L, 1), col = int_arg(L, 2);
  QString value;
  workbook(L, [&](Workbook& w) {
    if (row > 0 && col > 0) value = w.value(row, col);
  });
  push_text(L, value);
  return 1;
}
int l_ExcelColor(lua_State* L) {
  const int row = int_arg(L, 1), col = int_arg(L, 2), colour = int_arg(L, 3);
  workbook(L, [&](Workbook& w) {
    if (row > 0 && col > 0) w.set_colour(row, col, colour);
  });
  return 0;
}
int l_release_excel(lua_State* L) {
  QString error;
  // Writes changed cells now instead of at the run's end; a failure becomes a status-line note,
  // not a Lua error.
  if (!ch(L).env.flush(&error)) engine(L).note(QStringLiteral("Cannot Save Workbook: ") + error);
  return 0;
}

// In the order of the classic library's registration.
const luaL_Reg kLibrary[] = {
    {"release_excel", l_release_excel},
    {"GetValue", l_GetValue},
    {"GetValue_S", l_GetValue_S},
    {"GetMachineName", l_GetMachineName},
    {"Stop", l_Stop},
    {"ScriptReset", l_ScriptReset},
    {"GetLine", l_GetLine},
    {"StripComment", l_StripComment},
    {"StripComment_S", l_StripComment_S},
    {"StripSpaces", l_StripSpaces},
    {"StripSpaces_S", l_StripSpaces_S},
    {"CurrentLine", l_CurrentLine},
    {"SetCurrentLine", l_SetCurrentLine},
    {"Punch", l_Punch},
    {"ExecuteFile", l_ExecuteFile},
    {"CreateFile", l_CreateFile},
    {"OpenFile", l_OpenFile},
    {"WriteToFile", l_WriteToFile},
    {"WritelnToFile", l_WritelnToFile},
    {"CloseFile", l_CloseFile},
    {"PunchManRead", l_nothing},
    {"PunchLeader", l_nothing},
    {"Wait", l_Wait},
    {"Rotate_S", l_Rotate_S},
    {"Rotate", l_Rotate},
    {"GetComment_S", l_GetComment_S},
    {"GetComment", l_GetComment},
    {"FormatNumber", l_FormatNumber},
    {"ReplaceValue_S", l_ReplaceValue_S},
    {"ReplaceValue", l_ReplaceValue},
    {"SelectStart", l_SelectStart},
    {"SelectEnd", l_SelectEnd},
    {"SetLine", l_SetLine},
    {"Output", l_Output},
    {"Cancel", l_Cancel},
    {"CurrentLineNum", l_CurrentLineNum},
    {"GotoLine", l_GotoLine},
    {"LineCount", l_LineCount},
    {"SendXon", l_SendXon},
    {"SendXoff", l_SendXoff},
    {"Print", l_Print},
    {"SavePrint", l_SavePrint},
    {"ClearPrint", l_ClearPrint},
    {"IsFirstLine", l_IsFirstLine},
    {"IsLastLine", l_IsLastLine},
    {"Scale", l_Scale},
    {"Scale_S", l_Scale_S},
    {"Offset", l_Offset},
    {"Offset_S", l_Offset_S},
    {"HasAddress_S", l_HasAddress_S},
    {"HasAddress", l_HasAddress},
    {"ChangeV_S", l_ChangeV_S},
    {"ChangeV", l_ChangeV},
    {"InsertLine", l_InsertLine},
    {"AddSpaces_S", l_AddSpaces_S},
    {"AddSpaces", l_AddSpaces},
    {"Rear_S", l_Rear_S},
    {"Rear", l_Rear},
    {"Front_S", l_Front_S},
    {"Front", l_Front},
    {"Remove_S", l_Remove_S},
    {"Remove", l_Remove},
    {"ExcelAdd", l_ExcelAdd},
    {"ExcelGet", l_ExcelGet},
    {"ExcelColor", l_ExcelColor},
    {"SelectLines", l_SelectLines},
    {"FirstListFile", l_FirstListFile},
    {"NextListFile", l_NextListFile},
    {"ListFileCount", l_ListFileCount},
    {"SetListFolder", l_SetListFolder},
    {"FileNameFromList", l_FileNameFromList},
    {"IsLastListFile", l_IsLastListFile},
    {"ListFileFilter", l_ListFileFilter},
    {"LoadFile", l_LoadFile},
    {"GetIOLine", l_GetIOLine},
    {"SetIOLine", l_SetIOLine},
    {"TriggerAutoSave", l_TriggerAutoSave},
    {"Note", l_Note},
    {"AddLine", l_AddLine},
    {"SelectAll", l_SelectAll},
    {"SendFile", l_SendFile},
    {"DNCSetting", l_DNCSetting},
    {"GetSelectedFileCount", l_GetSelectedFileCount},
    {"GetSelectedFilename", l_GetSelectedFilename},
    {"AddFile", l_AddFile},
    {"ClearEditor", l_ClearEditor},
    {"PunchMulti", l_PunchMulti},
    {"AddMultiFile", l_AddMultiFile},
    {"AddBatchFile", l_AddBatchFile},
    {"FinishedSending", l_FinishedSending},
    {"DeleteLine", l_DeleteLine},
    {"ResetButton", l_ResetButton},
    {"ProcessMessages", l_ProcessMessages},
    {"MyLog", l_MyLog},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------- properties

// Global1..Global9 (1..9), DefaultSaveDir (10), DefaultReadDir (11), DefaultExt (12); 0: none.
int property_of(lua_State* L, int key) {
  // Only string keys are properties. "Global1".."Global9" give 1..9: the length check rejects
  // "Global10", and "Global0" falls outside '1'..'9'.
  if (lua_type(L, key) != LUA_TSTRING) return 0;
  size_t n = 0;
  const char* k = lua_tolstring(L, key, &n);
  if (n == 7 && std::memcmp(k, "Global", 6) == 0 && k[6] >= '1' && k[6] <= '9') return k[6] - '0';
  if (std::strcmp(k, "DefaultSaveDir") == 0) return 10;
  if (std::strcmp(k, "DefaultReadDir") == 0) return 11;
  if (std::strcmp(k, "DefaultExt") == 0) return 12;
  return 0;
}

QString* folder_field(lua_State* L, int property) {
  MachineSettingsRecord& r = rec(L);
  switch (property) {
    case 10: return &r.DefaultSaveDirectory;
    case 11: return &r.DefaultReadDirectory;
    case 12: return &r.DefaultExtension;
    default: return nullptr;
  }
}

// env[key] for a key the script's own table does not hold.
int properties_index(lua_State* L) {
  // Reached only for keys absent from the script's table. Global1..Global9 live in the channel's
  // registry table, so they keep their values from one run to the next until a load or reset sets
  // them back to 0. Unknown keys read nil.
  const int p = property_of(L, 2);
  if (p >= 1 && p <= 9) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ch(L).globals_ref);
    lua_rawgeti(L, -1, p);
    return 1;
  }
  if (QString* field = folder_field(L, p)) {
    push_name(L, *field);
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

// env[key] = value for a key the script's own table does not hold.
int properties_newindex(lua_State* L) {
  const int p = property_of(L, 2);
  // Global1..Global9 take any Lua value, strings included. The folder properties need a string or
  // a number and raise an error otherwise. Any other key is stored raw in the script's table, and
  // after that the metamethods no longer see it.
  if (p >= 1 && p <= 9) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ch(L).globals_ref);
    lua_pushvalue(L, 3);
    lua_rawseti(L, -2, p);
    return 0;
  }
  if (QString* field = folder_field(L, p)) {
    *field = name_arg(L, 3);
    return 0;
  }
  lua_settop(L, 3);
  lua_rawset(L, 1);
  return 0;
}

}  // namespace

// The state's extra space holds a pointer to the channel; register_script_library must set it
// before any library function runs.
ScriptChannel& script_channel(lua_State* L) { return **static_cast<ScriptChannel**>(lua_getextraspace(L)); }

void register_script_library(lua_State* L, ScriptChannel& channel) {
  *static_cast<ScriptChannel**>(lua_getextraspace(L)) = &channel;
  lua_pushglobaltable(L);
  // The functions go into the global table, and push_script_environment copies them from there
  // into each script's environment.
  luaL_setfuncs(L, kLibrary, 0);
  lua_pop(L, 1);

  lua_createtable(L, 9, 0);
  channel.globals_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  reset_script_globals(L);

  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, properties_index);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, properties_newindex);
  lua_setfield(L, -2, "__newindex");
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kPropertiesKey);
}

void push_script_environment(lua_State* L) {
  // Each loaded script gets a fresh table. Every global-table entry is copied in by reference, so
  // library tables stay shared. _G points at the copy and the properties metatable is attached, so
  // a script's own globals land in its table and go with it at the next load.
  lua_newtable(L);
  const int env = lua_gettop(L);
  lua_pushglobaltable(L);
  lua_pushnil(L);
  while (lua_next(L, env + 1) != 0) {
    // The stack holds the table, the global table, the key and the value. The key is copied and
    // moved under the value, so rawset uses the copy and leaves the original key for lua_next.
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, env);
  }
  lua_pop(L, 1);
  lua_pushvalue(L, env);
  lua_setfield(L, env, "_G");
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kPropertiesKey);
  lua_setmetatable(L, env);
}

void reset_script_globals(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, script_channel(L).globals_ref);
  for (int i = 1; i <= 9; ++i) {
    lua_pushinteger(L, 0);
    lua_rawseti(L, -2, i);
  }
  lua_pop(L, 1);
}

void check_script_halt(lua_State* L) {
  // Called by the count hook and by every wait; a request made through ScriptInterrupt becomes the
  // halt error here.
  if (script_channel(L).interrupt.halt_requested()) raise_halt(L);
}

bool is_halt_error(lua_State* L, int index) {
  // Compares by identity, so no error message a script raises can pass for a halt.
  return lua_islightuserdata(L, index) && lua_touserdata(L, index) == &kHaltKey;
}

void raise_halt(lua_State* L) {
  // The error value is a light userdata, not a string. A script's own pcall can catch it, but when
  // the halt came from a request, halt_requested stays true until the run ends, so the next check
  // raises it again.
  lua_pushlightuserdata(L, const_cast<char*>(&kHaltKey));
  lua_error(L);
  std::abort();  // lua_error does not return
}

}  // namespace lathmere
