/*
 * Reads INI files and rewrites them so that every line other than the changed ones stays as
 * written. decode_text picks the encoding from a byte-order mark or the fallback, and
 * IniDocument::parse splits the text into blocks: one for the lines before the first header and
 * one per header line. Block::reparse derives each block's key entries, with line indices, from
 * its raw lines. Reads find blocks through a lowercase index built on demand, while changes edit
 * raw lines and then reparse the affected block. IniFile parses its path afresh on each read, and
 * modify runs read, change and atomic save under one process-wide mutex.
 */
#include "settings/ini_file.h"

#include "settings/atomic_file.h"

#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>
#include <QStringEncoder>

namespace lathmere {

namespace {

// Only space and tab are blanks, so other characters such as a stray CR stay part of names and
// values.
bool is_blank(QChar c) { return c == u' ' || c == u'\t'; }

QString trim_blanks(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.mid(b, e - b);
}

// "[name]" -> name; anything else -> null.
QString header_name(const QString& line) {
  QString t = trim_blanks(line);
  if (!t.startsWith(u'[')) return {};
  qsizetype close = t.indexOf(u']');
  // Text after "]" is ignored, and a missing "]" takes the rest: "  [Main] ; x" gives "Main",
  // "[Main" gives "Main".
  QString name = close < 0 ? t.mid(1) : t.mid(1, close - 1);
  // "[]" yields an empty but non-null name, so parse still treats the line as a header.
  return trim_blanks(name).isNull() ? QString(u""_qs) : trim_blanks(name);
}

bool names_equal(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Quotes go only when the first and last characters are the same quote: "'abc'" gives abc, while
// "\"abc'" stays unchanged; the cut to kMaxValueLength comes after unquoting.
QString unquote_and_cut(QString v) {
  if (v.size() >= 2) {
    QChar q = v.front();
    if ((q == u'"' || q == u'\'') && v.back() == q) v = v.mid(1, v.size() - 2);
  }
  if (v.size() > IniDocument::kMaxValueLength) v.truncate(IniDocument::kMaxValueLength);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text encodings

DecodedText decode_text(const QByteArray& bytes, NoBomFallback fallback) {
  DecodedText out;
  auto starts = [&](std::initializer_list<unsigned char> bom) {
    if (bytes.size() < qsizetype(bom.size())) return false;
    qsizetype i = 0;
    for (unsigned char b : bom)
      if (static_cast<unsigned char>(bytes[i++]) != b) return false;
    return true;
  };
  // Each recognized mark is stripped from the text and recorded, so encode_text can write the same
  // mark back.
  if (starts({0xEF, 0xBB, 0xBF})) {
    out.encoding = TextEncoding::Utf8Bom;
    out.text = QString::fromUtf8(bytes.mid(3));
  } else if (starts({0xFF, 0xFE})) {
    out.encoding = TextEncoding::Utf16LeBom;
    QStringDecoder dec(QStringDecoder::Utf16LE);
    out.text = dec(bytes.mid(2));
  } else if (starts({0xFE, 0xFF})) {
    out.encoding = TextEncoding::Utf16BeBom;
    QStringDecoder dec(QStringDecoder::Utf16BE);
    out.text = dec(bytes.mid(2));
  } else if (fallback == NoBomFallback::Utf8OrLatin1) {
    QStringDecoder dec(QStringDecoder::Utf8);
    QString t = dec(bytes);
    // One invalid sequence anywhere switches the whole file to Latin-1, where every byte becomes
    // one character and nothing is lost.
    if (dec.hasError()) {
      out.encoding = TextEncoding::Latin1;
      out.text = QString::fromLatin1(bytes);
    } else {
      out.encoding = TextEncoding::Utf8;
      out.text = t;
    }
  } else {
    out.encoding = TextEncoding::Latin1;
    out.text = QString::fromLatin1(bytes);
  }
  return out;
}

QByteArray encode_text(const QString& text, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return text.toUtf8();
    case TextEncoding::Utf8Bom:
      return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TextEncoding::Utf16LeBom: {
      QStringEncoder enc(QStringEncoder::Utf16LE);
      return QByteArray("\xFF\xFE") + QByteArray(enc(text));
    }
    case TextEncoding::Utf16BeBom: {
      QStringEncoder enc(QStringEncoder::Utf16BE);
      return QByteArray("\xFE\xFF") + QByteArray(enc(text));
    }
    case TextEncoding::Latin1: {
      // A character outside Latin-1 cannot be kept in a Latin-1 file: write UTF-8 then.
      for (QChar c : text)
        if (c.unicode() > 0xFF) return text.toUtf8();
      return text.toLatin1();
    }
  }
  // Reached only for a value outside the listed enumerators.
  return text.toUtf8();
}

// ---------------------------------------------------------------------------------------
// Number rule

int parse_profile_int(const QString& text, int def) {
  // Blanks are trimmed and then one matching pair of quotes is stripped, so "\" 12 \"" fails
  // because blanks remain inside the quotes.
  QString t = trim_blanks(text);
  if (t.size() > 1 && (t.front() == u'"' || t.front() == u'\'') && t.back() == t.front())
    t = t.mid(1, t.size() - 2);
  if (t.isEmpty()) return def;
  bool neg = false;
  qsizetype i = 0;
  if (t[0] == u'-' || t[0] == u'+') {
    neg = t[0] == u'-';
    i = 1;
  }
  int base = 10;
  // The prefix is checked after the sign, so "-0x10" reads as -16 and "$ff" as 255.
  if (t.mid(i, 2).compare(u"0x"_qs, Qt::CaseInsensitive) == 0) {
    base = 16;
    i += 2;
  } else if (i < t.size() && t[i] == u'$') {
    base = 16;
    i += 1;
  }
  // A sign or prefix with no digits after it, such as "-" or "0x", gives def.
  if (i >= t.size()) return def;
  // The whole text must be a number (trailing blanks were trimmed above).
  qint64 v = 0;
  for (; i < t.size(); ++i) {
    int d = -1;
    char16_t c = t[i].unicode();
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    if (d < 0) return def;
    v = v * base + d;
    // The check after each digit keeps v within qint64 and rejects anything above 32 bits, such as
    // "0x100000000".
    if (v > 0xFFFFFFFFLL) return def;  // does not fit 32 bits
  }
  // Decimal text must fit int: "2147483648" gives def, while "-2147483648" is accepted.
  if (base == 10 && !neg && v > 0x7FFFFFFFLL) return def;
  if (base == 10 && neg && v > 0x80000000LL) return def;
  // Hexadecimal values up to FFFFFFFF wrap to the 32-bit signed range.
  qint64 r = neg ? -v : v;
  // The low 32 bits are reinterpreted as signed: "0xFFFFFFFF" gives -1, and "-0x1" gives r=-1,
  // whose low bits also give -1.
  return static_cast<int>(static_cast<qint32>(static_cast<quint32>(r & 0xFFFFFFFFLL)));
}

// ---------------------------------------------------------------------------------------
// IniDocument

void IniDocument::Block::reparse() {
  // Every key line is recorded, duplicates included; readers take the first. Each entry's line
  // index lets writes and removals edit that exact raw line.
  entries.clear();
  for (int i = hasHeader ? 1 : 0; i < lines.size(); ++i) {
    const QString& l = lines[i];
    QString t = trim_blanks(l);
    if (t.isEmpty() || t.startsWith(u';')) continue;
    qsizetype eq = t.indexOf(u'=');
    if (eq < 0) continue;
    QString key = trim_blanks(t.left(eq));
    if (key.isEmpty()) continue;
    entries.push_back(Entry{key, unquote_and_cut(trim_blanks(t.mid(eq + 1))), i});
  }
}

IniDocument IniDocument::parse(const QString& textIn) {
  IniDocument doc;
  QString text = textIn;
  // A BOM character left at the start of already-decoded text is dropped so it cannot end up in
  // the first line.
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  // One CR LF anywhere makes toText join every line with CR LF.
  doc.crlf_ = text.contains(u"\r\n"_qs);
  doc.finalNewline_ = text.isEmpty() || text.endsWith(u'\n') || text.endsWith(u'\r');
  // Split on CR LF, LF or a lone CR.
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n' || text[i] == u'\r') {
      lines.push_back(text.mid(start, i - start));
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  // A final piece without a line end becomes a line; "a\nb\n" gives ["a","b"] with finalNewline_
  // set, so no empty last line appears.
  if (start < text.size()) lines.push_back(text.mid(start));

  // Block 0 always holds the lines before the first header; it stays empty when the file starts
  // with a header.
  doc.blocks_.push_back(Block{});
  for (const QString& l : lines) {
    QString name = header_name(l);
    if (!name.isNull()) {
      Block b;
      b.name = name;
      b.hasHeader = true;
      b.lines.push_back(l);
      doc.blocks_.push_back(std::move(b));
    } else {
      doc.blocks_.back().lines.push_back(l);
    }
  }
  for (Block& b : doc.blocks_) b.reparse();
  return doc;
}

IniDocument IniDocument::fromBytes(const QByteArray& bytes, NoBomFallback fallback) {
  DecodedText d = decode_text(bytes, fallback);
  IniDocument doc = parse(d.text);
  // The decoded encoding is kept so toBytes writes the same form back.
  doc.encoding_ = d.encoding;
  return doc;
}

QString IniDocument::toText() const {
  QStringList all;
  for (const Block& b : blocks_) all += b.lines;
  QString nl = newline();
  QString out = all.join(nl);
  // A document with no lines gives empty text, whatever finalNewline_ says.
  if (!all.isEmpty() && finalNewline_) out += nl;
  return out;
}

QByteArray IniDocument::toBytes() const { return encode_text(toText(), encoding_); }

// Duplicate sections are folded without regard to case, keeping the first spelling.
QStringList IniDocument::sectionNames() const {
  QStringList names;
  for (const Block& b : blocks_) {
    if (!b.hasHeader) continue;
    bool seen = false;
    for (const QString& n : names)
      if (names_equal(n, b.name)) seen = true;
    if (!seen) names.push_back(b.name);
  }
  return names;
}

bool IniDocument::hasSection(const QString& section) const {
  for (const Block& b : blocks_)
    if (b.hasHeader && names_equal(b.name, section)) return true;
  return false;
}

QStringList IniDocument::keys(const QString& section) const {
  QStringList out;
  for (const auto& [k, v] : entries(section)) out.push_back(k);
  return out;
}

// The blocks of duplicate sections are merged in file order, and a key seen in an earlier block
// hides later ones.
std::vector<std::pair<QString, QString>> IniDocument::entries(const QString& section) const {
  std::vector<std::pair<QString, QString>> out;
  for (const Block& b : blocks_) {
    if (!b.hasHeader || !names_equal(b.name, section)) continue;
    for (const Entry& e : b.entries) {
      bool seen = false;
      for (const auto& p : out)
        if (names_equal(p.first, e.key)) seen = true;
      if (!seen) out.emplace_back(e.key, e.value);
    }
  }
  return out;
}

// Maps each lowercase section name to its block indices in file order. The map is mutable so const
// reads can fill it, and methods that change blocks or names call invalidateIndex first.
const std::vector<int>* IniDocument::blocksOf(const QString& section) const {
  if (!indexValid_) {
    index_.clear();
    for (int i = 0; i < int(blocks_.size()); ++i)
      if (blocks_[i].hasHeader) index_[blocks_[i].name.toLower()].push_back(i);
    indexValid_ = true;
  }
  auto it = index_.constFind(section.toLower());
  return it == index_.constEnd() ? nullptr : &it.value();
}

const IniDocument::Entry* IniDocument::findEntry(const QString& section, const QString& key) const {
  const std::vector<int>* bs = blocksOf(section);
  if (!bs) return nullptr;
  for (int i : *bs)
    for (const Entry& e : blocks_[i].entries)
      if (names_equal(e.key, key)) return &e;
  return nullptr;
}

bool IniDocument::hasKey(const QString& section, const QString& key) const {
  return findEntry(section, key) != nullptr;
}

QString IniDocument::value(const QString& section, const QString& key) const {
  const Entry* e = findEntry(section, key);
  if (!e) return {};
  // Null only for an absent key; a present empty value comes back as a non-null empty string so
  // callers can tell the two apart.
  return e->value.isNull() ? QString(u""_qs) : e->value;
}

QString IniDocument::readString(const QString& section, const QString& key, const QString& def) const {
  const Entry* e = findEntry(section, key);
  // The default is cut to the same limit as stored values.
  if (!e) return def.left(kMaxValueLength);
  return e->value.isNull() ? QString(u""_qs) : e->value;
}

int IniDocument::readInt(const QString& section, const QString& key, int def) const {
  const Entry* e = findEntry(section, key);
  return e ? parse_profile_int(e->value, def) : def;
}

bool IniDocument::readBool(const QString& section, const QString& key, bool def) const {
  // "yes" gives def, "0x0" false and "-2" true.
  return readInt(section, key, def ? 1 : 0) != 0;
}

IniDocument::Block* IniDocument::findBlock(const QString& section) {
  for (Block& b : blocks_)
    if (b.hasHeader && names_equal(b.name, section)) return &b;
  return nullptr;
}

void IniDocument::writeString(const QString& section, const QString& key, const QString& value) {
  invalidateIndex();
  // Values are single lines in an INI file.
  QString v = value;
  // Line breaks become spaces: "a\r\nb" is stored as "a b".
  v.replace(u"\r\n"_qs, u" "_qs).replace(u'\r', u' ').replace(u'\n', u' ');
  for (Block& b : blocks_) {
    if (!b.hasHeader || !names_equal(b.name, section)) continue;
    // Only the first matching key in the first block of that name is rewritten; later duplicates
    // keep their text.
    for (const Entry& e : b.entries) {
      if (!names_equal(e.key, key)) continue;
      QString& line = b.lines[e.line];
      qsizetype eq = line.indexOf(u'=');
      // Everything after the first "=" is replaced, which keeps the key's spelling and spacing but
      // drops old quotes and anything that followed the value.
      line = line.left(eq + 1) + v;
      b.reparse();
      return;
    }
  }
  Block* b = findBlock(section);
  if (!b) {
    // A new section goes at the end, after a blank line when the file has text.
    if (!blocks_.empty() && !blocks_.back().lines.isEmpty() &&
        !trim_blanks(blocks_.back().lines.back()).isEmpty())
      blocks_.back().lines.push_back(QString());
    Block nb;
    nb.name = section;
    nb.hasHeader = true;
    nb.lines.push_back(u"["_qs + section + u"]"_qs);
    blocks_.push_back(std::move(nb));
    b = &blocks_.back();
  }
  // After the section's last key (or its header), ahead of trailing blank lines.
  int at = b->entries.empty() ? 1 : b->entries.back().line + 1;
  b->lines.insert(at, key + u"="_qs + v);
  b->reparse();
  finalNewline_ = true;
}

void IniDocument::writeInt(const QString& section, const QString& key, int value) {
  writeString(section, key, QString::number(value));
}

void IniDocument::writeBool(const QString& section, const QString& key, bool value) {
  writeString(section, key, value ? u"1"_qs : u"0"_qs);
}

void IniDocument::removeKey(const QString& section, const QString& key) {
  for (Block& b : blocks_) {
    if (!b.hasHeader || !names_equal(b.name, section)) continue;
    // Going backwards keeps the line indices of entries not yet removed valid.
    for (int i = int(b.entries.size()) - 1; i >= 0; --i)
      if (names_equal(b.entries[i].key, key)) b.lines.removeAt(b.entries[i].line);
    b.reparse();
  }
}

void IniDocument::removeSection(const QString& section) {
  invalidateIndex();
  auto is_trivia = [](const QString& l) {
    QString t = trim_blanks(l);
    return t.isEmpty() || t.startsWith(u';');
  };
  for (size_t i = 0; i < blocks_.size();) {
    Block& b = blocks_[i];
    if (!b.hasHeader || !names_equal(b.name, section)) {
      ++i;
      continue;
    }
    // Block 0 can carry a header when the blocks were built by appendSection on an empty document,
    // so there may be no earlier block.
    if (i > 0) {
      // Comments directly above the header go with the section; the comment and blank
      // lines at its end belong to what follows and stay.
      QStringList& prev = blocks_[i - 1].lines;
      // The previous block's header and its last key line are never removed.
      int minKeep = blocks_[i - 1].hasHeader ? 1 : 0;
      if (!blocks_[i - 1].entries.empty()) minKeep = blocks_[i - 1].entries.back().line + 1;
      while (prev.size() > minKeep && trim_blanks(prev.back()).startsWith(u';')) prev.removeLast();
      int keep = b.lines.size();
      while (keep > 1 && is_trivia(b.lines[keep - 1])) --keep;
      // The removed section's trailing blank and comment lines move to the block before it: from
      // "[X]", "a=1", "", ";next", the lines "" and ";next" are kept.
      prev += b.lines.mid(keep);
      blocks_[i - 1].reparse();
    }
    // i is not advanced, so the block that moves into slot i is checked next.
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool IniDocument::renameSection(const QString& from, const QString& to) {
  invalidateIndex();
  bool found = false;
  for (Block& b : blocks_) {
    if (!b.hasHeader || !names_equal(b.name, from)) continue;
    // Only the bracketed part changes; text before "[" and after "]" stays, so "  [Old] ; c"
    // becomes "  [New] ; c".
    QString& header = b.lines[0];
    qsizetype open = header.indexOf(u'[');
    qsizetype close = header.indexOf(u']', open + 1);
    QString tail = close < 0 ? QString() : header.mid(close + 1);
    header = header.left(open) + u"["_qs + to + u"]"_qs + tail;
    b.name = to;
    found = true;
  }
  return found;
}

void IniDocument::appendSection(const QString& name, const std::vector<std::pair<QString, QString>>& entries) {
  invalidateIndex();
  // A blank separator is added only when the file's last line holds text.
  if (!blocks_.empty() && !blocks_.back().lines.isEmpty() &&
      !trim_blanks(blocks_.back().lines.back()).isEmpty())
    blocks_.back().lines.push_back(QString());
  Block nb;
  nb.name = name;
  nb.hasHeader = true;
  nb.lines.push_back(u"["_qs + name + u"]"_qs);
  for (const auto& [k, v] : entries) nb.lines.push_back(k + u"="_qs + v);
  nb.reparse();
  blocks_.push_back(std::move(nb));
  finalNewline_ = true;
}

void IniDocument::reorderSections(const QStringList& order) {
  invalidateIndex();
  if (blocks_.empty()) return;
  auto is_trivia = [](const QString& l) {
    QString t = trim_blanks(l);
    return t.isEmpty() || t.startsWith(u';');
  };
  // Cut the file into a top part and one unit per section: the comment and blank lines
  // directly above a header, the header and the section's own lines.
  struct Unit {
    QString name;
    QStringList lead;
    QStringList body;  // header first
  };
  // Top lines exist only when block 0 is headerless; otherwise units start at block 0.
  QStringList top = blocks_[0].hasHeader ? QStringList() : blocks_[0].lines;
  std::vector<Unit> units;
  for (size_t i = blocks_[0].hasHeader ? 0 : 1; i < blocks_.size(); ++i)
    units.push_back(Unit{blocks_[i].name, {}, blocks_[i].lines});
  // Each unit's trailing blank and comment lines become the lead of the next unit, so they travel
  // with the header below them. The last unit keeps its trailing lines, and keep stops at 1 so a
  // header is never moved.
  for (size_t i = 0; i + 1 < units.size(); ++i) {
    QStringList& body = units[i].body;
    int keep = body.size();
    while (keep > 1 && is_trivia(body[keep - 1])) --keep;
    units[i + 1].lead = body.mid(keep);
    body = body.mid(0, keep);
  }

  std::vector<Unit> ordered;
  std::vector<bool> taken(units.size(), false);
  // Every unit matching a name is taken at that point, so duplicate sections stay together. Names
  // with no section are ignored.
  for (const QString& name : order) {
    for (size_t i = 0; i < units.size(); ++i) {
      if (!taken[i] && names_equal(units[i].name, name)) {
        ordered.push_back(std::move(units[i]));
        taken[i] = true;
      }
    }
  }
  for (size_t i = 0; i < units.size(); ++i)
    if (!taken[i]) ordered.push_back(std::move(units[i]));

  blocks_.clear();
  Block head;
  head.lines = top;
  blocks_.push_back(std::move(head));
  for (Unit& u : ordered) {
    QStringList& before = blocks_.back().lines;
    // Lead lines are added to the preceding block, which puts them directly above the header as
    // parse would. A blank line is added when there is no lead and the previous line has text.
    if (u.lead.isEmpty() && !before.isEmpty() && !is_trivia(before.back())) before.push_back(QString());
    before += u.lead;
    Block b;
    b.name = u.name;
    b.hasHeader = true;
    b.lines = u.body;
    blocks_.push_back(std::move(b));
  }
  // All blocks are rebuilt, so every entry's line index matches the new lines.
  for (Block& b : blocks_) b.reparse();
  finalNewline_ = true;
}

// ---------------------------------------------------------------------------------------
// IniFile

namespace {
// A function-local static: one mutex shared by every IniFile in the process, serializing threads
// here but not other processes.
QMutex& write_mutex() {
  static QMutex m;
  return m;
}
}  // namespace

IniFile::Lock::Lock() { write_mutex().lock(); }
IniFile::Lock::~Lock() { write_mutex().unlock(); }

bool IniFile::exists() const { return QFileInfo(path_).isFile(); }

// An absent file gives an empty document and true, so the first write creates the file.
bool IniFile::readForChange(IniDocument* doc, QString* error) const {
  if (!QFileInfo::exists(path_)) {
    *doc = IniDocument{};
    return true;
  }
  QByteArray bytes;
  if (!read_whole_file(path_, &bytes, error)) return false;
  *doc = IniDocument::fromBytes(bytes);
  return true;
}

IniDocument IniFile::read() const {
  QByteArray bytes;
  // Any read failure yields an empty document, so typed reads return their defaults.
  if (!read_whole_file(path_, &bytes)) return IniDocument{};
  return IniDocument::fromBytes(bytes);
}

// Each call reads and parses the whole file; for many keys, call read() once and query the
// document.
QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
  return read().readString(section, key, def);
}

int IniFile::readInt(const QString& section, const QString& key, int def) const {
  return read().readInt(section, key, def);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
  return read().readBool(section, key, def);
}

// Going through modify makes the read, change and atomic save happen under the write lock.
bool IniFile::writeString(const QString& section, const QString& key, const QString& value, QString* error) {
  return modify([&](IniDocument& d) { d.writeString(section, key, value); }, error);
}

bool IniFile::writeInt(const QString& section, const QString& key, int value, QString* error) {
  return modify([&](IniDocument& d) { d.writeInt(section, key, value); }, error);
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value, QString* error) {
  return modify([&](IniDocument& d) { d.writeBool(section, key, value); }, error);
}

// save takes no lock itself; modify calls it while holding one.
bool IniFile::save(const IniDocument& doc, QString* error) const {
  return write_file_atomically(path_, doc.toBytes(), error);
}

}  // namespace lathmere
