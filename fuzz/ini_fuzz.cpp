// Fuzz harness: a DNC.ini as the program finds it in its data folder.
//
// The input is the whole file. It is read as the program reads it (encoding, profile
// rules), its machines are loaded with every load rule in multi- and single-machine mode,
// the application section and the directory shortcuts are read, and then the file is
// changed as the machine list of the settings window changes it (a copy, a rename, a new
// order, a delete) and as closing the program does. After each step the harness checks
// what the reader promises: a rewritten file reads the same, a change touches nothing it
// was not asked to, the load rules keep every field in its range.
#include "editor/check_file.h"
#include "editor/shortcuts.h"
#include "settings/app_settings.h"
#include "settings/ini_file.h"
#include "settings/machine_sections.h"
#include "settings/machine_settings.h"
#include "support/fuzz_sandbox.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace lathmere::fuzz {
namespace {

constexpr char kHarness[] = "ini_fuzz";

using Entries = std::vector<std::pair<QString, QString>>;
struct Section {
  QString name;
  Entries entries;
  bool operator==(const Section&) const = default;
};
using Sections = std::vector<Section>;

// Every section (each once, in file order) with its key/value pairs as read.
Sections read_all(const IniDocument& doc) {
  Sections out;
  for (const QString& name : doc.sectionNames()) out.push_back({name, doc.entries(name)});
  return out;
}

QString describe(const Sections& s) {
  QString out;
  for (const Section& sec : s) {
    out += QLatin1Char('[') + sec.name + QStringLiteral("]\n");
    for (const auto& [k, v] : sec.entries) out += k + QLatin1Char('=') + v + QLatin1Char('\n');
  }
  return out;
}

void expect_same(const Sections& want, const Sections& got, const QString& step) {
  if (want == got) return;
  fail(kHarness, step + QStringLiteral(": the sections read differ.\nexpected:\n") + describe(want) +
                     QStringLiteral("got:\n") + describe(got));
}

// A value that reads back as it is written: the reader trims blanks, removes a matching
// pair of enclosing quotes and cuts long values, so only other values can be compared.
bool reads_back(const QString& v) {
  if (v.size() > IniDocument::kMaxValueLength) return false;
  if (v.contains(QLatin1Char('\r')) || v.contains(QLatin1Char('\n'))) return false;
  if (!v.isEmpty()) {
    const QChar first = v.front();
    const QChar last = v.back();
    if (first == u' ' || first == u'\t' || last == u' ' || last == u'\t') return false;
    if (v.size() >= 2 && (first == u'"' || first == u'\'') && last == first) return false;
  }
  return true;
}

bool all_read_back(const Entries& entries) {
  for (const auto& e : entries)
    if (!reads_back(e.second)) return false;
  return true;
}

const Section* find(const Sections& s, const QString& name) {
  for (const Section& sec : s)
    if (sec.name.compare(name, Qt::CaseInsensitive) == 0) return &sec;
  return nullptr;
}

// The sections other than `name`.
Sections without(Sections s, const QString& name) {
  std::erase_if(s, [&](const Section& sec) { return sec.name.compare(name, Qt::CaseInsensitive) == 0; });
  return s;
}

void check_load_rules(const MachineSettingsRecord& r, const QString& name) {
  const auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  const struct {
    const char* field;
    bool ok;
  } rules[] = {
      {"comm_handshake", in(r.comm_handshake, 0, 4)},
      {"comm_data_bits", r.comm_data_bits == 7 || r.comm_data_bits == 8},
      {"comm_stop_bits", r.comm_stop_bits == 1 || r.comm_stop_bits == 2},
      {"EOB_type", in(r.EOB_type, 0, 2)},
      {"in_buffer", in(r.in_buffer, 1024, 125000)},
      {"out_buffer", in(r.out_buffer, 1024, 125000)},
      {"send_queue_ms", in(r.send_queue_ms, 1, 1000)},
      {"AutoReceiveSeconds", in(r.AutoReceiveSeconds, 0, 30)},
      {"RenumberStart", in(r.RenumberStart, 1, 100)},
      {"RenumberIncrement", in(r.RenumberIncrement, 0, 100)},
      {"DefaultExtension", r.DefaultExtension.startsWith(QLatin1Char('.'))},
      {"auto_dnc_flag", !r.auto_dnc_flag || (r.file_type == kFileNormal && r.WaitForSignalChecked)},
  };
  for (const auto& rule : rules)
    if (!rule.ok) fail(kHarness, QStringLiteral("machine \"%1\": the load rules left %2 out of its range").arg(name, QLatin1String(rule.field)));
}

void check_loading(const IniDocument& doc, const QString& data_folder) {
  const AppSettings app = read_app_settings(doc);
  const QStringList names = read_machine_names(doc);
  if (names.isEmpty()) fail(kHarness, QStringLiteral("no machine name"));

  std::vector<SettingsLoadReport> reports;
  const std::vector<MachineSettingsRecord> all = load_all_machine_settings(doc, true, QString(), data_folder, &reports);
  if (all.size() != static_cast<std::size_t>(names.size()) || reports.size() != all.size())
    fail(kHarness, QStringLiteral("multi-machine loading gave %1 machines for %2 names").arg(all.size()).arg(names.size()));
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].global_machinename != names[static_cast<qsizetype>(i)])
      fail(kHarness, QStringLiteral("machine %1 loaded as \"%2\"").arg(i).arg(all[i].global_machinename));
    check_load_rules(all[i], names[static_cast<qsizetype>(i)]);
  }

  // Single-machine mode: the last machine when it is known, else the first.
  const std::vector<MachineSettingsRecord> one = load_all_machine_settings(doc, false, app.LastMachine, data_folder);
  if (one.size() != 1) fail(kHarness, QStringLiteral("single-machine loading gave %1 machines").arg(one.size()));
  const QString& picked = one.front().global_machinename;
  bool known = false;
  for (const QString& n : names) known = known || n.compare(app.LastMachine, Qt::CaseInsensitive) == 0;
  if (known ? picked.compare(app.LastMachine, Qt::CaseInsensitive) != 0 : picked != names.front())
    fail(kHarness, QStringLiteral("single-machine loading picked \"%1\" for LastMachine \"%2\"").arg(picked, app.LastMachine));

  // Shortcuts written back read the same.
  const ShortcutList shortcuts = read_shortcuts(doc);
  bool plain = true;
  for (const DirShortcut& s : shortcuts.shortcuts)
    plain = plain && reads_back(s.description + QLatin1Char(',') + s.path);
  if (plain) {
    IniDocument copy = doc;
    write_shortcuts(copy, shortcuts.shortcuts);
    const ShortcutList again = read_shortcuts(copy);
    bool same = again.shortcuts.size() == shortcuts.shortcuts.size();
    for (std::size_t i = 0; same && i < again.shortcuts.size(); ++i)
      same = again.shortcuts[i].description == shortcuts.shortcuts[i].description &&
             again.shortcuts[i].path == shortcuts.shortcuts[i].path;
    if (!same) fail(kHarness, QStringLiteral("shortcuts written back read differently"));
    expect_same(without(read_all(doc), QLatin1String(kDirsSection)), without(read_all(copy), QLatin1String(kDirsSection)),
                QStringLiteral("writing the shortcuts"));
  }
  (void)find_product_folder(doc, QStringLiteral("Brindle"), data_folder);
  for (const DirShortcut& s : shortcuts.shortcuts) (void)match_shortcut(shortcuts.shortcuts, s.path);
}

// The file as it is now: its sections and machine names, read once.
struct FileState {
  IniDocument doc;
  Sections sections;
  QStringList machines;
  explicit FileState(const IniFile& file)
      : doc(file.read()), sections(read_all(doc)), machines(read_machine_names(doc)) {}
};

// A file without a byte-order mark reads as UTF-8 when its bytes are valid UTF-8, else
// as Latin-1. A change that removes the only bytes that were not UTF-8 leaves Latin-1
// text that now reads as UTF-8 (a known limit of that rule): then the texts before and
// after cannot be compared.
bool read_alike(const FileState& before, const FileState& after) {
  return before.doc.encoding() == after.doc.encoding();
}

void expect_written(const SectionResult& r, const char* step) {
  if (r.status == SectionStatus::WriteFailed) fail(kHarness, QLatin1String(step) + QStringLiteral(": ") + r.error);
}

// The machine list operations of the settings window, each checked against the file
// before it.
void check_section_changes(IniFile& file, const QString& data_folder) {
  const QString copy = QStringLiteral("Fuzz Copy");
  const QString renamed = QStringLiteral("Fuzz Renamed");
  FileState before(file);

  // A copy of the first machine is appended with its keys; an empty name asks for a new
  // machine instead (a section "[]" cannot be copied).
  const QString source = before.machines.front();
  const SectionResult added = add_machine_section(file, copy, source, data_folder);
  expect_written(added, "copy");
  if (added.ok()) {
    const Section* from = find(before.sections, source);
    if (!from && !source.isEmpty()) fail(kHarness, QStringLiteral("copy of \"%1\", which is no section").arg(source));
    const Entries copied = source.isEmpty() ? Entries{{QStringLiteral("DefaultDir"), data_folder}} : from->entries;
    Sections want = before.sections;
    want.push_back({copy, copied});
    const FileState now(file);
    Sections got = now.sections;
    // A value the reader changes (quotes, blanks) is copied as read and reads changed
    // again: only copies of plain values are compared in full.
    if (!all_read_back(copied)) {
      want.pop_back();
      got = without(got, copy);
    }
    if (read_alike(before, now)) expect_same(want, got, QStringLiteral("copying machine \"%1\"").arg(source));
    before = now;
  }

  // Renamed in place; the new name was checked to be free, so every block of the old name
  // takes it.
  if (find(before.sections, copy)) {
    const SectionResult r = rename_machine_section(file, copy, renamed);
    expect_written(r, "rename");
    if (r.ok()) {
      Sections want = before.sections;
      for (Section& s : want)
        if (s.name.compare(copy, Qt::CaseInsensitive) == 0) s.name = renamed;
      const FileState now(file);
      if (read_alike(before, now)) expect_same(want, now.sections, QStringLiteral("renaming \"%1\"").arg(copy));
      before = now;
    }
  }

  // Machines in the opposite order: the application section, Dirs, then the machines as
  // given; what each section holds does not change.
  QStringList reversed = before.machines;
  std::reverse(reversed.begin(), reversed.end());
  const SectionResult ordered = reorder_machine_sections(file, reversed);
  if (!ordered.ok()) fail(kHarness, QStringLiteral("reorder: ") + ordered.error);
  {
    const FileState now(file);
    if (before.doc.hasSection(reversed.front()) && now.machines != reversed)
      fail(kHarness, QStringLiteral("reorder: the machines are not in the order given"));
    if (now.sections.size() != before.sections.size())
      fail(kHarness, QStringLiteral("reorder changed the number of sections"));
    for (const Section& s : before.sections) {
      const Section* after = find(now.sections, s.name);
      if (!after || after->entries != s.entries) fail(kHarness, QStringLiteral("reorder changed section \"%1\"").arg(s.name));
    }
    before = now;
  }

  // Deleting a machine leaves every other section as it was.
  const QString victim = before.machines.back();
  const SectionResult deleted = delete_machine_section(file, victim);
  expect_written(deleted, "delete");
  if (deleted.ok()) {
    const FileState now(file);
    if (read_alike(before, now))
      expect_same(without(before.sections, victim), now.sections, QStringLiteral("deleting \"%1\"").arg(victim));
    before = now;
  }

  // Closing the program writes its state into the application section only.
  CloseState st;
  st.LastMachine = before.machines.front();
  st.PrintColumns = 3;
  st.writeSplitter = true;
  st.SplitterPercent = 40;
  st.MachineFileTab = 1;
  st.ColumnSizes = QStringLiteral("100,50,4,150,");
  QString error;
  if (!write_close_state(file, st, &error)) fail(kHarness, QStringLiteral("close state: ") + error);
  const FileState closed(file);
  if (read_alike(before, closed))
    expect_same(without(before.sections, QLatin1String(kAppSection)), without(closed.sections, QLatin1String(kAppSection)),
                QStringLiteral("writing the close state"));
  const AppSettings app = read_app_settings(closed.doc);
  if (app.PrintColumns != 3 || app.SplitterPercent != 40 || app.MachineFileTab != 1 || app.ColumnSizes != st.ColumnSizes ||
      (reads_back(st.LastMachine) && app.LastMachine != st.LastMachine))
    fail(kHarness, QStringLiteral("the close state reads back differently"));
}

}  // namespace
}  // namespace lathmere::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lathmere;
  using namespace lathmere::fuzz;
  static const Sandbox box({QStringLiteral("data")});
  box.clear();
  const QString data_folder = box.folder(QStringLiteral("data"));
  // A translation table that CharTransFile=trans.txt finds.
  write_or_die(data_folder + QStringLiteral("trans.txt"), "; swap A and B\r\n65,66\r\n66,65\r\n");
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  write_or_die(data_folder + QStringLiteral("DNC.ini"), bytes);

  IniFile file(data_folder + QStringLiteral("DNC.ini"));
  const IniDocument doc = file.read();
  const Sections sections = read_all(doc);
  expect_same(sections, read_all(IniDocument::parse(doc.toText())), QStringLiteral("the text written back"));
  expect_same(sections, read_all(IniDocument::fromBytes(doc.toBytes())), QStringLiteral("the bytes written back"));

  check_loading(doc, data_folder);
  check_section_changes(file, data_folder);

  box.check_nothing_escaped();
  return 0;
}
