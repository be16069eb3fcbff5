// Fuzz harness: Mazatrol files and the Mazatrol record protocol. The input's file is
// checked and listed and its blocks read in both layouts; then a Mazatrol channel on the
// virtual line and clock (the engine rig of the tests, with the link attached as the
// program attaches it) receives, or sends that file, while the control sends the line
// data.
//
// Input: a flags byte, the file, a line "---", then what happens on the line:
//
//   flags  bit 0: a Mazatrol T1 machine; bit 1: the CAMWARE layout (else Tarnwell);
//          bit 2: the operator presses Send first (else Receive)
//   file   the bytes of the file to send (also what is checked and listed)
//   line   the control's bytes; a byte 0xFF starts a step instead:
//            0xFF 0xFF     the byte 0xFF itself
//            0xFF '0'..'9' the clock moves 1, 5, 20, 100, 200, 500, 1100, 1300, 2000, 5000 ms
//            0xFF 'R'      Receive ('S' Send, 'X' Reset, 'C' Clear, 'T' Stop)
// An input without "---" is all file. At the end the clock runs on until nothing is due
// (at most 20 s), and the channel closes as the program does.
//
// Checks after every input: the blocks read from the file are whole (Tarnwell: up to an
// EOT; CAMWARE: framed with a right checksum); every transfer reported started is
// reported ended once; the file a reception writes to ("GOOD" before) is replaced only
// by a reception reported finished; no temporary file is left in the save folder once
// the channel has closed; nothing is written outside the sandbox. LATHMERE_FUZZ_VERBOSE set:
// the notes, transfers and what the control got are printed.
#include "engine/mazatrol_link.h"
#include "engine_rig.h"
#include "mazatrol/blocks.h"
#include "mazatrol/listing.h"
#include "support/fuzz_sandbox.h"

#include <QBuffer>
#include <QDir>
#include <QTextStream>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lathmere::fuzz {
namespace {

namespace mz = lathmere::mazatrol;

constexpr char kHarness[] = "mazatrol_fuzz";
constexpr std::int64_t kSettleMs = 20000;
constexpr std::int64_t kSteps[10] = {1, 5, 20, 100, 200, 500, 1100, 1300, 2000, 5000};

const Sandbox& sandbox() {
  static const Sandbox box({QStringLiteral("read"), QStringLiteral("save"), QStringLiteral("backup")});
  return box;
}

// The save dialog answers with the file a reception replaces.
struct SavePrompter : Prompter {
  int show_program_message(const QString&, const QString&, int) override { return 1; }
  int ask_save_text() override { return 7; }
  QString ask_save_file_name(const QString&, const QString&, const QString&) override {
    return sandbox().path(QStringLiteral("save"), QStringLiteral("prog.maz"));
  }
};

void check_blocks(const QByteArray& file) {
  for (const mz::Layout layout : {mz::Layout::Tarnwell, mz::Layout::Camware}) {
    QByteArray bytes = file;
    QBuffer dev(&bytes);
    dev.open(QIODevice::ReadOnly);
    if (layout == mz::Layout::Camware) dev.seek(std::min<qint64>(mz::kCamwareHeaderSize, bytes.size()));
    QByteArray block;
    while (mz::read_next_block(dev, layout, &block)) {
      if (!block.endsWith(mz::kEot)) fail(kHarness, QStringLiteral("a block read without its EOT"));
      if (layout == mz::Layout::Camware &&
          (block.front() != mz::kStx || block != mz::frame_block(block.mid(1, block.size() - 5))))
        fail(kHarness, QStringLiteral("a CAMWARE record framed wrongly"));
    }
  }
}

void check_transfer_events(const test::TransferLog& log, bool* receive_finished) {
  bool open[2] = {false, false};
  for (const auto& e : log.events) {
    bool& o = open[e.kind == TransferKind::Send ? 0 : 1];
    if (e.started && o) fail(kHarness, QStringLiteral("a transfer started while the last one had not ended"));
    if (!e.started && e.kind == TransferKind::Receive && e.outcome == TransferOutcome::Finished)
      *receive_finished = true;
    o = e.started;
  }
}

void run(std::uint8_t flags, const QByteArray& file, const QByteArray& line) {
  const QString send_path = sandbox().path(QStringLiteral("read"), QStringLiteral("prog.maz"));
  const QString good = sandbox().path(QStringLiteral("save"), QStringLiteral("prog.maz"));
  write_or_die(send_path, file);
  write_or_die(good, "GOOD");
  for (const bool t1 : {false, true})
    (void)mz::check_mazatrol_file(send_path, flags & 2 ? mz::Layout::Camware : mz::Layout::Tarnwell, t1);
  check_blocks(file);

  MachineSettingsRecord r = test::default_record();
  r.file_type = flags & 1 ? kFileMazatrolT1 : kFileMazatrol;
  r.comm_baud_rate = 115200;
  r.WaitForSignalChecked = false;
  r.EndChar20 = true;
  r.DefaultExtension = QStringLiteral(".maz");
  r.DefaultSaveDirectory = sandbox().folder(QStringLiteral("save"));
  r.backup_directory = sandbox().folder(QStringLiteral("backup"));
  auto rig = std::make_unique<test::Rig>(r);
  rig->program.data_folder = sandbox().folder(QStringLiteral("save"));
  rig->program.mazatrol_camware = (flags & 2) != 0;
  SavePrompter prompter;
  rig->engine->set_prompter(&prompter);
  auto link = std::make_unique<MazatrolLink>(*rig->engine);
  link->attach();
  link->select_file(send_path);
  ChannelEngine& e = *rig->engine;
  if (flags & 4)
    e.send_button();
  else
    e.receive_button();

  QByteArray chunk;
  auto flush = [&] {
    if (!chunk.isEmpty()) rig->machine->send(chunk);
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
    if (next >= '0' && next <= '9') {
      rig->run(kSteps[next - '0']);
      continue;
    }
    switch (next) {
      case 'R': e.receive_button(); break;
      case 'S': e.send_button(); break;
      case 'X': e.reset_button_click(); break;
      case 'C': e.clear_button_click(); break;
      case 'T': e.stop_button(); break;
      default: rig->run(1); break;
    }
  }
  flush();
  for (std::int64_t t = 0; t < kSettleMs && rig->clock.pending() > 0; t += 100) rig->run(100);
  e.close_for_exit();

  bool receive_finished = false;
  check_transfer_events(rig->obs.transfers, &receive_finished);
  if (qEnvironmentVariableIsSet("LATHMERE_FUZZ_VERBOSE")) {
    QTextStream out(stderr);
    for (const QString& n : rig->obs.notes) out << "  note: " << n << "\n";
    for (const auto& t : rig->obs.transfers.events)
      out << "  " << (t.started ? "start " : "end ") << (t.kind == TransferKind::Send ? "send " : "receive ")
          << static_cast<int>(t.outcome) << " " << t.file_name << "\n";
    out << "  the control got: " << QString::fromLatin1(rig->machine->got.toHex(' ')) << "\n";
  }
  link.reset();
  rig.reset();
  QFile kept(good);
  if (!kept.open(QIODevice::ReadOnly)) fail(kHarness, QStringLiteral("the file a reception replaces is gone"));
  if (!receive_finished && kept.readAll() != "GOOD")
    fail(kHarness, QStringLiteral("an unfinished reception replaced the file"));
  const QStringList left = QDir(sandbox().folder(QStringLiteral("save"))).entryList(QDir::Files | QDir::Hidden);
  if (left != QStringList{QStringLiteral("prog.maz")})
    fail(kHarness, QStringLiteral("files left in the save folder: ") + left.join(QLatin1Char(' ')));
}

}  // namespace
}  // namespace lathmere::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lathmere::fuzz;
  if (size == 0) return 0;
  const Sandbox& box = sandbox();
  box.clear();
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size) - 1);
  const qsizetype split = bytes.indexOf("\n---\n");
  if (split < 0)
    run(data[0], bytes, QByteArray());
  else
    run(data[0], bytes.left(split), bytes.mid(split + 5));
  box.check_nothing_escaped();
  return 0;
}
