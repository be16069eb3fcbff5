// Fuzz harness: the receive path. A machine punches bytes into a channel on the virtual
// line and the virtual clock (the engine rig of the tests), with auto serve and the
// subprogram expander attached as the program attaches them.
//
// Input: the machine's settings as a DNC.ini text, a line "---", then what happens on the
// line:
//
//   [Lathe]
//   PunchType=1
//   AutoServe=1
//   EndSecondPercent=1
//   CommBaudRate=115200
//   ---
//   %\n(S* PART1)\n%\n...
//
// The first machine section is the channel's machine, read with every load rule; a
// section [Fuzz] sets the program-wide switches (RemoteApp=1 with a pending remote
// request, EditorReadOnly=1, MultiMachine=1). An input without "---" is all line data for
// a machine with auto serve on. Folder settings never leave the sandbox: an empty value
// stays empty (the data folder stands in, as the file browser's folder does), any other
// names one of its folders by its first letter (r read, s save, b backup, d data; other
// letters the key's own folder); CharTransFile names a table in the data folder, and an
// AutoSavePrefix that names a folder is dropped.
//
// The line data is sent by the machine as it comes; a byte 0xFF starts a step instead:
//   0xFF 0xFF     the byte 0xFF itself
//   0xFF '0'..'9' the clock moves 1, 5, 20, 100, 500, 1000, 2100, 5000, 10000, 31000 ms
//   0xFF 'R'      the operator presses Receive ('C' Clear, 'X' Reset, 'S' Send,
//                 'T' Stop, 'V' Save, 'A' turns auto serve's wait on again)
// At the end the clock runs on until the line is quiet (at most 40 s). The two sides may
// exchange 10000 characters, and sends read 5000 lines, per input: the rest of an input
// that spends them is skipped, so an endless send costs no more than a long one.
//
// After every input the harness checks that nothing was written outside the sandbox and
// that every transfer the channel reported as started was reported ended once.
// Every input starts from the same files: the read folder holds PART1.NC and the
// subprograms 0001.NC (plain) and 0002.NC (calls 0001).
#include "engine_rig.h"
#include "serving/auto_serve.h"
#include "serving/subprograms.h"
#include "settings/data_folder.h"
#include "settings/ini_file.h"
#include "settings/machine_settings.h"
#include "support/fuzz_sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QTextStream>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lathmere::fuzz {
namespace {

constexpr char kHarness[] = "receive_fuzz";
// The most virtual time the clock runs on after the input, and the most characters the
// two sides may exchange in all (an endless send costs no more than a long one; the rest
// of an input that spends it is skipped).
constexpr std::int64_t kSettleMs = 40000;
constexpr std::int64_t kCharBudget = 10000;
// The most lines sends may read per input (a loop over lines that all drop reads lines
// without putting characters on the line).
constexpr std::int64_t kLineBudget = 5000;
constexpr std::int64_t kSteps[10] = {1, 5, 20, 100, 500, 1000, 2100, 5000, 10000, 31000};

const char kDefaultSettings[] =
    "[Fuzz]\n"
    "[Mill]\n"
    "AutoServe=1\nEndSecondPercent=1\nCommBaudRate=115200\nCommDataBits=8\nCommParity=N\n"
    "CommStopBits=1\nDefaultExt=.NC\nDefaultDir=read\nDefaultSaveDir=save\nSendChar20=0\n";

const Sandbox& sandbox() {
  static const Sandbox box({QStringLiteral("data"), QStringLiteral("read"), QStringLiteral("save"),
                            QStringLiteral("backup")});
  return box;
}

void seed_files(const Sandbox& box) {
  write_or_die(box.path(QStringLiteral("read"), QStringLiteral("PART1.NC")),
               "%\r\nO1000\r\nN10 G00 X0 Y0\r\nN20 M98 P1\r\nN30 M30\r\n%\r\n");
  write_or_die(box.path(QStringLiteral("read"), QStringLiteral("0001.NC")), "O0001\r\nG01 X1.\r\nM99\r\n");
  write_or_die(box.path(QStringLiteral("read"), QStringLiteral("0002.NC")), "O0002\r\nM98 P1\r\nG01 Y2.\r\nM99\r\n");
  // The Other format's table: every code to itself, except "A" and "a", "%" and "&"
  // swapped (a code the file does not name would read as 0).
  static const QByteArray table = [] {
    QByteArray t;
    for (int code = 0; code < 256; ++code) {
      const int to = code == 'A' ? 'a' : code == 'a' ? 'A' : code == '%' ? '&' : code == '&' ? '%' : code;
      t += QByteArray::number(code) + ',' + QByteArray::number(to) + "\r\n";
    }
    return t;
  }();
  write_or_die(box.path(QStringLiteral("data"), QStringLiteral("trans.txt")), table);
}

// A folder setting inside the sandbox: empty stays empty, else the folder its first letter
// names.
QString folder_setting(const QString& value, const QString& own) {
  if (value.isEmpty()) return value;
  static const char* const kNames[] = {"read", "save", "backup", "data"};
  const QChar first = value.at(0).toLower();
  for (const char* n : kNames)
    if (first == QLatin1Char(n[0])) return sandbox().folder(QLatin1String(n));
  return sandbox().folder(own);
}

struct Settings {
  MachineSettingsRecord record;
  bool remote_app = false;
  bool editor_read_only = false;
  bool multi_machine = false;
};

// The machine: the first section other than [Fuzz] ("Default" when there is none).
QString machine_name(const IniDocument& ini) {
  for (const QString& n : read_machine_names(ini))
    if (n.compare(QLatin1String("Fuzz"), Qt::CaseInsensitive) != 0) return n;
  return QLatin1String(kDefaultMachineName);
}

Settings read_settings(const QByteArray& text) {
  IniDocument ini = IniDocument::fromBytes(text);
  const QString name = machine_name(ini);
  // The settings that name files and folders point into the sandbox before loading, so
  // the load rules see them as they see any folder.
  auto redirect = [&](const char* key, const QString& to) {
    const QString k = QLatin1String(key);
    if (!ini.value(name, k).isEmpty()) ini.writeString(name, k, to);
  };
  redirect("DefaultDir", folder_setting(ini.value(name, QStringLiteral("DefaultDir")), QStringLiteral("read")));
  redirect("DefaultSaveDir", folder_setting(ini.value(name, QStringLiteral("DefaultSaveDir")), QStringLiteral("save")));
  redirect("BackupDirectory", folder_setting(ini.value(name, QStringLiteral("BackupDirectory")), QStringLiteral("backup")));
  redirect("CharTransFile", QStringLiteral("trans.txt"));
  // Scripts have no host here; their names only matter to one.
  redirect("SendEvent", QString());
  redirect("ReceiveEvent", QString());

  Settings s;
  MachineSettingsRecord& r = s.record;
  load_machine_settings(r, ini, name, sandbox().folder(QStringLiteral("data")));
  r.global_machinename = name;
  if (has_folder_part(r.AutoSavePrefix) || r.AutoSavePrefix.contains(QLatin1String(".."))) r.AutoSavePrefix.clear();
  s.remote_app = ini.readBool(QStringLiteral("Fuzz"), QStringLiteral("RemoteApp"), false);
  s.editor_read_only = ini.readBool(QStringLiteral("Fuzz"), QStringLiteral("EditorReadOnly"), false);
  s.multi_machine = ini.readBool(QStringLiteral("Fuzz"), QStringLiteral("MultiMachine"), false);
  return s;
}

// One channel as the program builds it: engine, auto serve and subprograms.
struct Channel {
  test::Rig rig;
  AutoServe serve;
  SubprogramExpander subs;
  test::FilterStub line_counter;  // counts the lines sends read
  Attachment line_counting;        // detached before the counter goes
  std::int64_t lines_read = 0;

  explicit Channel(const Settings& s)
      : rig(s.record), serve(*rig.engine, rig.clock), subs(*rig.engine, rig.clock) {
    const QString data = sandbox().folder(QStringLiteral("data"));
    {
      std::lock_guard<std::mutex> lock(rig.program.mutex);
      rig.program.data_folder = data;
      rig.program.remote_app = s.remote_app;
      rig.program.editor_read_only = s.editor_read_only;
      rig.program.multi_machine = s.multi_machine;
    }
    if (s.remote_app) rig.program.set_remote_request(true);
    serve.set_browser_folder([data] { return data; });
    subs.set_browser_folder([data] { return data; });
    serve.attach();
    subs.attach();
    line_counter.fn = [this](QString&) {
      ++lines_read;
      return true;
    };
    line_counting = rig.engine->attach_send_filter(SendLineStage::Script, line_counter);
  }

  // What opening the port does: with auto serve the channel waits for a command, else
  // the operator has pressed Receive.
  void start() {
    if (rig.rec().auto_dnc_flag) {
      rig.rec().receive_or_send = kServeReset;
      serve.set_receive_or_send();
    } else {
      rig.engine->receive_button();
    }
  }

  // Moves the clock on in steps of at most 100 ms; false once the character budget is spent.
  bool advance(std::int64_t ms) {
    while (ms > 0 && within_budget()) {
      const std::int64_t slice = std::min<std::int64_t>(ms, 100);
      rig.run(slice);
      ms -= slice;
    }
    return within_budget();
  }

  // One step of the input; false once the character budget is spent.
  bool step(char c) {
    ChannelEngine& e = *rig.engine;
    if (c >= '0' && c <= '9') return advance(kSteps[c - '0']);
    switch (c) {
      case 'R': e.receive_button(); break;
      case 'C': e.clear_button_click(); break;
      case 'X': e.reset_button_click(); break;
      case 'S': e.send_button(); break;
      case 'T': e.stop_button(); break;
      case 'V': (void)e.save_button_click(); break;
      case 'A': e.enter_serve_wait(); break;
      default: return advance(1);
    }
    return within_budget();
  }

  std::int64_t exchanged() { return rig.line.a().bytes_sent() + rig.line.b().bytes_sent(); }
  bool within_budget() { return exchanged() <= kCharBudget && lines_read <= kLineBudget; }

  // Runs the clock on until nothing is left on the line and no timer is due, within the
  // time and character budgets. A send that has put nothing on the line for 2 s (a loop
  // over lines that all drop) is stopped, as an operator would.
  void settle() {
    std::int64_t last_chars = exchanged();
    std::int64_t quiet_ms = 0;
    for (std::int64_t t = 0; t < kSettleMs; t += 100) {
      if (rig.clock.pending() == 0 || !within_budget()) return;
      quiet_ms = exchanged() == last_chars ? quiet_ms + 100 : 0;
      last_chars = exchanged();
      if (quiet_ms >= 2000 && rig.engine->send_task_running()) {
        rig.engine->stop_button();
        quiet_ms = 0;
      }
      rig.run(100);
    }
  }
};

// Every transfer_started is followed by its transfer_ended before the next start of the
// same kind (an end may also come alone, for a transfer that could not start).
void check_transfer_events(const test::TransferLog& log) {
  bool open[2] = {false, false};
  for (const auto& e : log.events) {
    bool& o = open[e.kind == TransferKind::Send ? 0 : 1];
    if (e.started && o)
      fail(kHarness, QStringLiteral("a %1 started while the last one had not ended")
                         .arg(e.kind == TransferKind::Send ? QStringLiteral("send") : QStringLiteral("receive")));
    o = e.started;
  }
}

// What an input did, for a developer looking at one (LATHMERE_FUZZ_VERBOSE set).
void show(Channel& channel) {
  QTextStream out(stderr);
  out << "machine " << channel.rig.rec().global_machinename << " at " << channel.rig.clock.now_ms() << " ms\n";
  for (const QString& n : channel.rig.obs.notes) out << "  note: " << n << "\n";
  for (const auto& e : channel.rig.obs.transfers.events)
    out << "  " << (e.started ? "start " : "end ") << (e.kind == TransferKind::Send ? "send " : "receive ")
        << static_cast<int>(e.outcome) << " " << e.file_name << " " << e.detail << "\n";
  out << "  the machine got: " << QString::fromLatin1(channel.rig.machine->got).toHtmlEscaped() << "\n";
  for (const char* f : {"data", "read", "save", "backup"}) {
    QDirIterator it(sandbox().folder(QLatin1String(f)), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << "  file: " << it.next() << "\n";
  }
}

void run(const QByteArray& settings, const QByteArray& line) {
  Channel channel(read_settings(settings));
  channel.start();
  QByteArray chunk;
  auto flush = [&] {
    if (chunk.isEmpty()) return;
    channel.rig.machine->send(chunk);
    chunk.clear();
  };
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (static_cast<unsigned char>(c) != 0xFF) {
      chunk += c;
      continue;
    }
    if (i + 1 >= line.size()) break;
    const char next = line[++i];
    if (static_cast<unsigned char>(next) == 0xFF) {
      chunk += next;
      continue;
    }
    flush();
    if (!channel.step(next)) break;
  }
  flush();
  channel.settle();
  check_transfer_events(channel.rig.obs.transfers);
  if (qEnvironmentVariableIsSet("LATHMERE_FUZZ_VERBOSE")) show(channel);
}

}  // namespace
}  // namespace lathmere::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lathmere::fuzz;
  const Sandbox& box = sandbox();
  box.clear();
  seed_files(box);
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const qsizetype split = bytes.indexOf("\n---\n");
  if (split < 0)
    run(QByteArray(kDefaultSettings), bytes);
  else
    run(bytes.left(split + 1), bytes.mid(split + 5));
  box.check_nothing_escaped();
  return 0;
}
