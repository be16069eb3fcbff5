/*
 * Reads and writes a one-sheet spreadsheet workbook kept as a zip of SpreadsheetML parts, holding
 * in memory each cell's text, a number flag and a fill colour index. open finds the first sheet in
 * workbook.xml, follows its relationship to the sheet part, and loads shared strings and styles
 * first, so that each cell's string index and style index can be turned into text and a palette
 * colour. set_value and set_colour edit the cell map and mark it changed. save rebuilds every part
 * from the map, with one solid fill and one cell style per distinct colour, into a temporary file
 * that is then renamed over the target. rgb_of_index and index_of_rgb convert between the 56-entry
 * palette and RGB hex; index_of_rgb picks the nearest entry.
 */
#include "scripting/workbook.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cstdio>
#include <vector>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

namespace lathmere {

namespace {

// The classic 56-colour palette of the colour index (index 1 first).
const char* const kPalette[56] = {
    "000000", "FFFFFF", "FF0000", "00FF00", "0000FF", "FFFF00", "FF00FF", "00FFFF", "800000", "008000",
    "000080", "808000", "800080", "008080", "C0C0C0", "808080", "9999FF", "993366", "FFFFCC", "CCFFFF",
    "660066", "FF8080", "0066CC", "CCCCFF", "000080", "FF00FF", "FFFF00", "00FFFF", "800080", "800000",
    "008080", "0000FF", "00CCFF", "CCFFFF", "CCFFCC", "FFFF99", "99CCFF", "FF99CC", "CC99FF", "FFCC99",
    "3366FF", "33CCCC", "99CC00", "FFCC00", "FF9900", "FF6600", "666699", "969696", "003366", "339966",
    "003300", "333300", "993300", "993366", "333399", "333333"};

// Default namespace of the styles, sheet and workbook parts that save writes.
const QString kMain = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
// Namespace of the r:id attribute, which links a <sheet> to its part through the workbook's
// relationships.
const QString kRelNs = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// Needs an archive opened for reading. On false (entry absent or unopenable), out is left as it
// was, so callers can treat a missing optional part as empty.
bool read_entry(QuaZip& zip, const QString& name, QByteArray* out) {
  if (!zip.setCurrentFile(name)) return false;
  QuaZipFile f(&zip);
  if (!f.open(QIODevice::ReadOnly)) return false;
  *out = f.readAll();
  f.close();
  return true;
}

// Adds one new entry to an archive opened for creation. Succeeds only when every byte was written
// and the archive reports no error once the entry is closed.
bool write_entry(QuaZip& zip, const QString& name, const QByteArray& data) {
  QuaZipFile f(&zip);
  if (!f.open(QIODevice::WriteOnly, QuaZipNewInfo(name))) return false;
  const bool ok = f.write(data) == data.size();
  f.close();
  return ok && f.getZipError() == 0;
}

// "BC12" -> row 12, column 55.
bool parse_ref(const QString& ref, int* row, int* col) {
  // Letters accumulate in base 26 with A = 1: "BC" gives 2 * 26 + 3 = 55. Lower-case letters count
  // the same after toUpper.
  int c = 0, i = 0;
  while (i < ref.size() && ref[i].isLetter()) c = c * 26 + (ref[i++].toUpper().unicode() - 'A' + 1);
  // The rest must be a positive integer. "A0", "B" (no digits) and "12" (no letters, so c stays 0)
  // are all rejected, and the outputs are left untouched.
  bool ok = false;
  const int r = ref.mid(i).toInt(&ok);
  if (!ok || c < 1 || r < 1) return false;
  *row = r;
  *col = c;
  return true;
}

// Inverse of parse_ref's letters, in base 26 with no zero digit. 55 gives rem 2 ('C'), then col 2
// gives rem 1 ('B'), so "BC". 26 gives "Z", because (26 - 1) % 26 = 25. A column of 0 or less
// gives an empty string.
QString column_name(int col) {
  QString s;
  while (col > 0) {
    const int rem = (col - 1) % 26;
    s.prepend(QChar('A' + rem));
    col = (col - 1) / 26;
  }
  return s;
}

// The text of an <si> or <is> element: every <t> inside it (rich text runs joined).
QString element_text(QXmlStreamReader& x) {
  // Must be called with the reader on the <si> or <is> start tag. It returns on the first end tag
  // with that name, leaving the reader on it, and the caller's scan goes on from there.
  const QString end = x.name().toString();
  QString text;
  while (!x.atEnd()) {
    x.readNext();
    // readElementText consumes through </t>, so the text of each run is appended once.
    if (x.isStartElement() && x.name() == QLatin1String("t")) text += x.readElementText();
    if (x.isEndElement() && x.name() == end) break;
  }
  return text;
}

// Called with the reader just after a <fill> start tag and returns at its end tag. The result
// stays 0 when there is no solid pattern or no recognised colour.
int colour_of_fill_element(QXmlStreamReader& x) {
  // Inside <fill>: the pattern's foreground colour.
  int colour = 0;
  bool solid = false;
  while (!x.atEnd()) {
    x.readNext();
    if (x.isStartElement() && x.name() == QLatin1String("patternFill"))
      solid = x.attributes().value(QLatin1String("patternType")) == QLatin1String("solid");
    if (x.isStartElement() && x.name() == QLatin1String("fgColor") && solid) {
      const auto a = x.attributes();
      if (a.hasAttribute(QLatin1String("rgb"))) {
        const QString argb = a.value(QLatin1String("rgb")).toString();
        // The rgb attribute is ARGB; only its last six hex digits go to the nearest-palette
        // search.
        colour = Workbook::index_of_rgb(argb.right(6));
      } else if (a.hasAttribute(QLatin1String("indexed"))) {
        const int indexed = a.value(QLatin1String("indexed")).toInt();
        // Indexed colours map onto the 1-based palette: indexed 10 gives colour 3, and indexed 63
        // gives 56. Indexed 0..7 shift by one (indexed 3 gives 4). Anything above 63 stays 0.
        if (indexed >= 8 && indexed <= 63) colour = indexed - 7;
        else if (indexed >= 0 && indexed < 8) colour = indexed + 1;
      }
    }
    if (x.isEndElement() && x.name() == QLatin1String("fill")) break;
  }
  return colour;
}

}  // namespace

// Colour indexes are 1-based, so index 1 reads kPalette[0]. Outside 1..56 the result is an empty
// string.
QString Workbook::rgb_of_index(int colour_index) {
  if (colour_index < 1 || colour_index > 56) return {};
  return QString::fromLatin1(kPalette[colour_index - 1]);
}

// Nearest palette entry by squared distance over the red, green and blue bytes. Text that is not
// hex gives 0 (no colour). Because only a strictly smaller distance replaces the best, ties and
// repeated palette entries resolve to the lower index.
int Workbook::index_of_rgb(const QString& rgb) {
  bool ok = false;
  const uint v = rgb.toUInt(&ok, 16);
  if (!ok) return 0;
  int best = 0;
  long best_d = -1;
  for (int i = 0; i < 56; ++i) {
    const uint p = QString::fromLatin1(kPalette[i]).toUInt(nullptr, 16);
    // The 0xFF masks drop any byte above the low 24 bits, so an eight-digit ARGB value would
    // compare on its RGB part alone.
    const long dr = long((v >> 16) & 0xFF) - long((p >> 16) & 0xFF);
    const long dg = long((v >> 8) & 0xFF) - long((p >> 8) & 0xFF);
    const long db = long(v & 0xFF) - long(p & 0xFF);
    const long d = dr * dr + dg * dg + db * db;
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = i + 1;
    }
  }
  return best;
}

// State is reset before anything is read. After a failed open the map is empty and open_ is false,
// but path_ keeps the new path.
bool Workbook::open(const QString& path, QString* error) {
  cells_.clear();
  path_ = path;
  sheet_ = QStringLiteral("Sheet1");
  changed_ = false;
  open_ = false;
  // A path that does not exist opens as a new, empty workbook. It is first written by a save after
  // some edit.
  if (!QFileInfo::exists(path)) {
    open_ = true;
    return true;
  }
  QuaZip zip(path);
  if (!zip.open(QuaZip::mdUnzip)) {
    if (error) *error = QStringLiteral("not a workbook (no zip archive)");
    return false;
  }
  QByteArray workbook, rels, sheet, shared, styles;
  if (!read_entry(zip, QStringLiteral("xl/workbook.xml"), &workbook)) {
    if (error) *error = QStringLiteral("not a workbook (no xl/workbook.xml)");
    return false;
  }
  // The first sheet and the part that holds it.
  QString rid;
  {
    // Only the first <sheet> counts. Its name is kept for save, and its r:id selects the
    // relationship that names its part.
    QXmlStreamReader x(workbook);
    while (!x.atEnd()) {
      x.readNext();
      if (x.isStartElement() && x.name() == QLatin1String("sheet")) {
        sheet_ = x.attributes().value(QLatin1String("name")).toString();
        rid = x.attributes().value(kRelNs, QLatin1String("id")).toString();
        break;
      }
    }
  }
  if (rid.isEmpty()) {
    if (error) *error = QStringLiteral("the workbook has no sheet");
    return false;
  }
  // Used when the relationships part is missing or has no entry with that Id.
  QString target = QStringLiteral("worksheets/sheet1.xml");
  if (read_entry(zip, QStringLiteral("xl/_rels/workbook.xml.rels"), &rels)) {
    QXmlStreamReader x(rels);
    while (!x.atEnd()) {
      x.readNext();
      if (x.isStartElement() && x.name() == QLatin1String("Relationship") &&
          x.attributes().value(QLatin1String("Id")) == rid)
        target = x.attributes().value(QLatin1String("Target")).toString();
    }
  }
  // Relationship targets are relative to xl/ unless they start at the package root:
  // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", and "/xl/ws/a.xml" becomes
  // "xl/ws/a.xml".
  const QString sheet_part = target.startsWith(QLatin1Char('/')) ? target.mid(1) : QStringLiteral("xl/") + target;
  if (!read_entry(zip, sheet_part, &sheet)) {
    if (error) *error = QStringLiteral("the workbook's first sheet is missing");
    return false;
  }
  QStringList strings;
  // Optional part. Its <si> order is the index that cells with t="s" refer to; an index outside
  // the list gives empty text.
  if (read_entry(zip, QStringLiteral("xl/sharedStrings.xml"), &shared)) {
    QXmlStreamReader x(shared);
    while (!x.atEnd()) {
      x.readNext();
      if (x.isStartElement() && x.name() == QLatin1String("si")) strings << element_text(x);
    }
  }
  // Style index -> colour index of its fill.
  std::vector<int> fill_colours, style_colours;
  // Fills must come before cellXfs in the file for fillId lookups to resolve. A fillId beyond the
  // fills already read gives colour 0. The in_xfs flag keeps the <xf> entries of cellStyleXfs out
  // of the style list.
  if (read_entry(zip, QStringLiteral("xl/styles.xml"), &styles)) {
    QXmlStreamReader x(styles);
    bool in_fills = false, in_xfs = false;
    while (!x.atEnd()) {
      x.readNext();
      if (x.isStartElement()) {
        if (x.name() == QLatin1String("fills")) in_fills = true;
        else if (x.name() == QLatin1String("cellXfs")) in_xfs = true;
        else if (in_fills && x.name() == QLatin1String("fill")) fill_colours.push_back(colour_of_fill_element(x));
        else if (in_xfs && x.name() == QLatin1String("xf")) {
          // A missing fillId reads as 0.
          const int fill = x.attributes().value(QLatin1String("fillId")).toInt();
          style_colours.push_back(fill >= 0 && fill < int(fill_colours.size()) ? fill_colours[fill] : 0);
        }
      } else if (x.isEndElement()) {
        if (x.name() == QLatin1String("fills")) in_fills = false;
        if (x.name() == QLatin1String("cellXfs")) in_xfs = false;
      }
    }
  }
  QXmlStreamReader x(sheet);
  while (!x.atEnd()) {
    x.readNext();
    if (!x.isStartElement() || x.name() != QLatin1String("c")) continue;
    const auto a = x.attributes();
    int row = 0, col = 0;
    // Cells whose reference cannot be parsed are skipped.
    if (!parse_ref(a.value(QLatin1String("r")).toString(), &row, &col)) continue;
    const QString type = a.value(QLatin1String("t")).toString();
    // A missing s attribute reads as 0, which is style 0's colour.
    const int style = a.value(QLatin1String("s")).toInt();
    Cell cell;
    cell.colour = style >= 0 && style < int(style_colours.size()) ? style_colours[style] : 0;
    while (!x.atEnd()) {
      x.readNext();
      if (x.isStartElement() && x.name() == QLatin1String("v")) {
        const QString v = x.readElementText();
        // Shared-string index; the text is looked up in the list loaded above.
        if (type == QLatin1String("s")) {
          const int i = v.toInt();
          cell.value = i >= 0 && i < strings.size() ? strings[i] : QString();
        } else if (type == QLatin1String("str") || type == QLatin1String("e")) {
          cell.value = v;
        } else if (type == QLatin1String("b")) {
          cell.value = v == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        } else {
          cell.value = v;
          cell.number = true;
        }
      } else if (x.isStartElement() && x.name() == QLatin1String("is")) {
        cell.value = element_text(x);
      } else if (x.isEndElement() && x.name() == QLatin1String("c")) {
        break;
      }
    }
    // Cells with no text and no fill are not stored. A reference that repeats replaces the earlier
    // cell.
    if (!cell.value.isEmpty() || cell.colour != 0) cells_[{row, col}] = cell;
  }
  open_ = true;
  return true;
}

// Creates the cell when absent and keeps its colour. The value always becomes text, so it is saved
// as an inline string even when it looks numeric.
void Workbook::set_value(int row, int col, const QString& value) {
  Cell& c = cells_[{row, col}];
  c.value = value;
  c.number = false;
  changed_ = true;
}

// Uses find, so reading an absent cell adds no entry and gives an empty string.
QString Workbook::value(int row, int col) const {
  const auto it = cells_.find({row, col});
  return it == cells_.end() ? QString() : it->second.value;
}

void Workbook::set_colour(int row, int col, int colour_index) {
  // A colour outside 1..56 clears the fill instead of being stored.
  cells_[{row, col}].colour = colour_index >= 1 && colour_index <= 56 ? colour_index : 0;
  changed_ = true;
}

int Workbook::colour(int row, int col) const {
  const auto it = cells_.find({row, col});
  return it == cells_.end() ? 0 : it->second.colour;
}

bool Workbook::save(QString* error) {
  // Nothing is written while the map is unchanged, so a path that did not exist stays absent until
  // something is set.
  if (!changed_) return true;
  // One solid fill and one cell style per colour used.
  std::vector<int> colours;
  QHash<int, int> style_of;  // colour index -> cell style
  for (const auto& [at, cell] : cells_)
    if (cell.colour != 0 && !style_of.contains(cell.colour)) {
      colours.push_back(cell.colour);
      // Cell styles are numbered from 1 in order of first use; style 0 is the plain default. If
      // colours 5 and then 3 are met first, style_of becomes {5:1, 3:2}.
      style_of.insert(cell.colour, int(colours.size()));
    }

  QByteArray styles;
  {
    QXmlStreamWriter w(&styles);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeStartElement(QStringLiteral("styleSheet"));
    w.writeDefaultNamespace(kMain);
    w.writeStartElement(QStringLiteral("fonts"));
    w.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
    w.writeStartElement(QStringLiteral("font"));
    w.writeEmptyElement(QStringLiteral("sz"));
    w.writeAttribute(QStringLiteral("val"), QStringLiteral("11"));
    w.writeEmptyElement(QStringLiteral("name"));
    w.writeAttribute(QStringLiteral("val"), QStringLiteral("Calibri"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("fills"));
    // Two fixed fills come first (none and gray125), so the k-th used colour has fill id k + 1.
    w.writeAttribute(QStringLiteral("count"), QString::number(2 + colours.size()));
    for (const char* pattern : {"none", "gray125"}) {
      w.writeStartElement(QStringLiteral("fill"));
      w.writeEmptyElement(QStringLiteral("patternFill"));
      w.writeAttribute(QStringLiteral("patternType"), QLatin1String(pattern));
      w.writeEndElement();
    }
    for (int c : colours) {
      w.writeStartElement(QStringLiteral("fill"));
      w.writeStartElement(QStringLiteral("patternFill"));
      w.writeAttribute(QStringLiteral("patternType"), QStringLiteral("solid"));
      w.writeEmptyElement(QStringLiteral("fgColor"));
      // The FF prefix supplies the alpha byte that ARGB needs.
      w.writeAttribute(QStringLiteral("rgb"), QStringLiteral("FF") + rgb_of_index(c));
      w.writeEmptyElement(QStringLiteral("bgColor"));
      w.writeAttribute(QStringLiteral("indexed"), QStringLiteral("64"));
      w.writeEndElement();
      w.writeEndElement();
    }
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("borders"));
    w.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
    w.writeStartElement(QStringLiteral("border"));
    for (const char* side : {"left", "right", "top", "bottom", "diagonal"}) w.writeEmptyElement(QLatin1String(side));
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("cellStyleXfs"));
    w.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
    w.writeEmptyElement(QStringLiteral("xf"));
    for (const char* a : {"numFmtId", "fontId", "fillId", "borderId"}) w.writeAttribute(QLatin1String(a), QStringLiteral("0"));
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("cellXfs"));
    w.writeAttribute(QStringLiteral("count"), QString::number(1 + colours.size()));
    // xf 0 is the default with fill 0. xf i (i >= 1) points to fill i + 1, which matches style_of:
    // style 1 uses fill 2, the first solid fill.
    for (int i = 0; i <= int(colours.size()); ++i) {
      w.writeEmptyElement(QStringLiteral("xf"));
      w.writeAttribute(QStringLiteral("numFmtId"), QStringLiteral("0"));
      w.writeAttribute(QStringLiteral("fontId"), QStringLiteral("0"));
      w.writeAttribute(QStringLiteral("fillId"), QString::number(i == 0 ? 0 : i + 1));
      w.writeAttribute(QStringLiteral("borderId"), QStringLiteral("0"));
      w.writeAttribute(QStringLiteral("xfId"), QStringLiteral("0"));
      if (i > 0) w.writeAttribute(QStringLiteral("applyFill"), QStringLiteral("1"));
    }
    w.writeEndElement();
    w.writeStartElement(QStringLiteral("cellStyles"));
    w.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
    w.writeEmptyElement(QStringLiteral("cellStyle"));
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("Normal"));
    w.writeAttribute(QStringLiteral("xfId"), QStringLiteral("0"));
    w.writeAttribute(QStringLiteral("builtinId"), QStringLiteral("0"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
  }

  QByteArray sheet;
  {
    QXmlStreamWriter w(&sheet);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeStartElement(QStringLiteral("worksheet"));
    w.writeDefaultNamespace(kMain);
    w.writeStartElement(QStringLiteral("sheetData"));
    // 0 means no <row> element is open; real rows start at 1.
    int open_row = 0;
    // A new <row> opens whenever the row changes, so rows come out whole only when cells_ iterates
    // cell positions in row order.
    for (const auto& [at, cell] : cells_) {
      // Entries emptied by set_value with "" or by clearing a colour are left out of the file.
      if (cell.value.isEmpty() && cell.colour == 0) continue;
      if (at.first != open_row) {
        if (open_row) w.writeEndElement();
        w.writeStartElement(QStringLiteral("row"));
        w.writeAttribute(QStringLiteral("r"), QString::number(at.first));
        open_row = at.first;
      }
      w.writeStartElement(QStringLiteral("c"));
      w.writeAttribute(QStringLiteral("r"), column_name(at.second) + QString::number(at.first));
      if (cell.colour) w.writeAttribute(QStringLiteral("s"), QString::number(style_of.value(cell.colour)));
      // Numbers read from the file go out bare in <v>. Other text becomes an inline string. A
      // coloured cell with no text gets only its s attribute.
      if (cell.number) {
        w.writeTextElement(QStringLiteral("v"), cell.value);
      } else if (!cell.value.isEmpty()) {
        w.writeAttribute(QStringLiteral("t"), QStringLiteral("inlineStr"));
        w.writeStartElement(QStringLiteral("is"));
        w.writeStartElement(QStringLiteral("t"));
        // Without xml:space="preserve", readers may trim leading or trailing blanks. front() and
        // back() are reached only for non-empty text.
        if (cell.value.front().isSpace() || cell.value.back().isSpace())
          w.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
        w.writeCharacters(cell.value);
        w.writeEndElement();
        w.writeEndElement();
      }
      w.writeEndElement();
    }
    if (open_row) w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
  }

  QByteArray book;
  {
    QXmlStreamWriter w(&book);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeStartElement(QStringLiteral("workbook"));
    w.writeDefaultNamespace(kMain);
    w.writeNamespace(kRelNs, QStringLiteral("r"));
    w.writeStartElement(QStringLiteral("sheets"));
    w.writeEmptyElement(QStringLiteral("sheet"));
    // Keeps the sheet name read by open; a new workbook is named Sheet1.
    w.writeAttribute(QStringLiteral("name"), sheet_.isEmpty() ? QStringLiteral("Sheet1") : sheet_);
    w.writeAttribute(QStringLiteral("sheetId"), QStringLiteral("1"));
    w.writeAttribute(kRelNs, QStringLiteral("id"), QStringLiteral("rId1"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
  }

  // The content types and relationships are fixed because every save writes the same five named
  // parts. The new archive holds only these, so parts of the opened file such as shared strings
  // are not carried over.
  const QByteArray types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "</Types>";
  const QByteArray root_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>";
  const QByteArray book_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
      "Target=\"styles.xml\"/></Relationships>";

  // The workbook is written to a sibling file and renamed over path_ only after a complete write,
  // so a failed save leaves the existing file untouched. Any leftover from an earlier failed save
  // is deleted first.
  const QString temp = path_ + QStringLiteral(".writing");
  QFile::remove(temp);
  bool ok;
  {
    QuaZip zip(temp);
    ok = zip.open(QuaZip::mdCreate);
    ok = ok && write_entry(zip, QStringLiteral("[Content_Types].xml"), types);
    ok = ok && write_entry(zip, QStringLiteral("_rels/.rels"), root_rels);
    ok = ok && write_entry(zip, QStringLiteral("xl/workbook.xml"), book);
    ok = ok && write_entry(zip, QStringLiteral("xl/_rels/workbook.xml.rels"), book_rels);
    ok = ok && write_entry(zip, QStringLiteral("xl/styles.xml"), styles);
    ok = ok && write_entry(zip, QStringLiteral("xl/worksheets/sheet1.xml"), sheet);
    // The archive is closed even after a failed entry, so the file is released before it is
    // removed. Closing can also report an error, which is checked here.
    if (zip.isOpen()) {
      zip.close();
      ok = ok && zip.getZipError() == 0;
    }
  }
  // On any failure the temporary file is removed and changed_ stays true, so a later save writes
  // everything again.
  if (!ok || std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path_).constData()) != 0) {
    QFile::remove(temp);
    if (error) *error = QStringLiteral("cannot write ") + path_;
    return false;
  }
  // Cleared only after the rename succeeds, so the next save without edits returns at once.
  changed_ = false;
  return true;
}

}  // namespace lathmere
