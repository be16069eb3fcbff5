/*
 * Checks that a file matches the chosen layout and builds its header listing. check_mazatrol_file
 * peeks at the head to test the layout and names the control from the first block. It then walks
 * the remaining blocks through next_listed_block, adding an entry for each program-start block.
 * entry formats one program using the field readers from control_types.
 */
#include "mazatrol/listing.h"

#include "mazatrol/control_types.h"

#include <QFile>

namespace lathmere::mazatrol {

namespace {

const char* const kRule = "---------------";

// The next block of a file being listed: CAMWARE records framed (those that frame to
// nothing skipped), Tarnwell 133 bytes at a time. Empty at the end of the file.
QByteArray next_listed_block(QFile& f, Layout layout) {
  // Tarnwell blocks are taken here as fixed 133-byte slices, not split at EOT as
  // read_tarnwell_block splits them.
  if (layout == Layout::Tarnwell) return f.read(kFramedBlockSize);
  QByteArray block;
  return read_camware_block(f, &block) ? block : QByteArray();
}

QString entry(const QByteArray& block, int row, const QString& mark, bool with_description) {
  QString e = QLatin1Char('\n') + QLatin1String(kRule) + QStringLiteral("\nWork No: ") + work_number(block, row);
  if (!mark.isEmpty()) e += QLatin1Char(' ') + mark;
  e += QStringLiteral("\nBlocks: ") + block_count(block, row);
  e += QStringLiteral("\nDescription: ") + (with_description ? program_description(block, row) : QString());
  return e;
}

}  // namespace

MazatrolCheck check_mazatrol_file(const QString& path, Layout layout, bool t1_machine) {
  MazatrolCheck c;
  const QString not_layout =
      layout == Layout::Camware ? QStringLiteral("Not a Camware file") : QStringLiteral("Not a Tarnwell file");
  if (path.isEmpty()) {
    c.message = QStringLiteral("No File Selected");
    return c;
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    c.message = QStringLiteral("Cannot open %1: %2").arg(path, f.errorString());
    return c;
  }
  // peek leaves the position at 0, so a Tarnwell file is then read from its first byte; the
  // CAMWARE branch seeks past the header itself.
  const QByteArray head = f.peek(kCamwareHeaderSize);
  if (head.isEmpty()) {
    c.message = not_layout;
    return c;
  }
  if (layout == Layout::Camware) {
    if (!head.contains(tape_mark())) {
      c.message = not_layout;
      return c;
    }
    c.status = QStringLiteral("Camware File");
    f.seek(kCamwareHeaderSize);
  } else {
    const bool framed = head.at(0) == kStx;
    // T1 files begin "p08" followed by STX, so the STX sits at index 3.
    const bool t1 = head.at(0) == 'p' && head.size() >= 4 && head.at(3) == kStx;
    if (!framed && !t1) {
      c.message = not_layout;
      return c;
    }
    c.status = QStringLiteral("Tarnwell file");
  }
  c.ok = true;
  c.listing = c.status + QLatin1Char('\n');

  const QByteArray first = next_listed_block(f, layout);
  c.listing += QLatin1String(kRule) + QStringLiteral("\nControl: ") + control_type_name(first, t1_machine);
  // Row -1 (no code matched) ends the listing after the Control line. M2 files list one entry from
  // their first block, with no description and no further scan.
  c.control_row = control_type_row(first);
  if (c.control_row == kRowM2) {
    c.listing += entry(first, c.control_row, QString(), false);
    return c;
  }
  if (c.control_row < 0) return c;

  const CONTROL_record& row = control_table()[static_cast<std::size_t>(c.control_row)];
  QString last_mark = QStringLiteral("(M)");
  bool second = true;
  for (QByteArray b = next_listed_block(f, layout); !b.isEmpty(); b = next_listed_block(f, layout)) {
    const QByteArray code = b.mid(1, 4);
    // Only the block right after the first is tested. A parameter code there marks the whole file
    // as parameters and ends the listing.
    if (second && !row.param_code.isEmpty() && code == row.param_code) {
      c.listing += QStringLiteral("\nParameters");
      return c;
    }
    second = false;
    if (code == "1100") {
      // Characters at indexes 5..6 equal to "02" give (E); anything else gives (M). The mark is
      // kept so that later MRO "1120" blocks reuse the last one.
      last_mark = b.mid(5, 2) == "02" ? QStringLiteral("(E)") : QStringLiteral("(M)");
      c.listing += entry(b, c.control_row, last_mark, true);
    } else if (c.control_row == kRowMro && code == "1120") {
      c.listing += entry(b, c.control_row, last_mark, true);
    }
  }
  return c;
}

}  // namespace lathmere::mazatrol
