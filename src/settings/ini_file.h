// INI (profile) files: reading with the rules of the Windows profile functions, and
// writing that keeps every other line of the file (comments, order, unknown keys).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <type_traits>
#include <vector>

namespace lathmere {

// How the bytes of a text file were encoded; a rewrite keeps the same form.
enum class TextEncoding { Utf8, Utf8Bom, Utf16LeBom, Utf16BeBom, Latin1 };

// What to assume for a file without a byte-order mark.
enum class NoBomFallback {
  Utf8OrLatin1,  // valid UTF-8 is read as UTF-8, anything else as Latin-1
  Latin1,        // every byte is one character
};

struct DecodedText {
  QString text;
  TextEncoding encoding = TextEncoding::Utf8;
};

DecodedText decode_text(const QByteArray& bytes, NoBomFallback fallback = NoBomFallback::Utf8OrLatin1);
QByteArray encode_text(const QString& text, TextEncoding encoding);

// The parsed form of one INI file. Every line of the file is kept as written; reads
// follow the profile rules:
//  - section and key names are compared without regard to case;
//  - names and values are trimmed of blanks; a value enclosed in a matching pair of
//    quotes loses them; values are cut at 2047 characters;
//  - the first of duplicate keys wins, and duplicate sections read as one;
//  - lines starting with ";" and lines without "=" hold no key.
class IniDocument {
 public:
  static constexpr int kMaxValueLength = 2047;

  IniDocument() = default;
  static IniDocument parse(const QString& text);
  static IniDocument fromBytes(const QByteArray& bytes,
                               NoBomFallback fallback = NoBomFallback::Utf8OrLatin1);

  // The text of the whole file (line ends as the file had them).
  QString toText() const;
  QByteArray toBytes() const;
  TextEncoding encoding() const { return encoding_; }
  void setEncoding(TextEncoding e) { encoding_ = e; }

  // --- reading ---
  // Section names in file order, each once (the first spelling is kept).
  QStringList sectionNames() const;
  bool hasSection(const QString& section) const;
  // Keys of a section in file order, each once.
  QStringList keys(const QString& section) const;
  bool hasKey(const QString& section, const QString& key) const;
  // The raw value of a key, or a null QString when the key is absent.
  QString value(const QString& section, const QString& key) const;

  QString readString(const QString& section, const QString& key, const QString& def) const;
  // Decimal, "0x" or "$" hexadecimal; anything that is not a number reads as def.
  int readInt(const QString& section, const QString& key, int def) const;
  // Through the integer rule: any non-zero number is true.
  bool readBool(const QString& section, const QString& key, bool def) const;

  // --- changing (the caller saves the document) ---
  void writeString(const QString& section, const QString& key, const QString& value);
  void writeInt(const QString& section, const QString& key, int value);
  void writeBool(const QString& section, const QString& key, bool value);
  void removeKey(const QString& section, const QString& key);
  // Removes every section of that name with all its lines.
  void removeSection(const QString& section);
  // Renames every section of that name in place (duplicates read as one section, so
  // they are renamed together); false when there is none.
  bool renameSection(const QString& from, const QString& to);
  // Appends a new section at the end of the file holding the given key lines.
  void appendSection(const QString& name, const std::vector<std::pair<QString, QString>>& entries);
  // All key/value pairs of a section, in file order (first of duplicates wins).
  std::vector<std::pair<QString, QString>> entries(const QString& section) const;
  // Puts the sections in this order: the named ones first in the order given, every
  // other section after them in its present order. Lines before the first section
  // stay at the top; comment and blank lines directly above a section header move
  // with that section.
  void reorderSections(const QStringList& order);

 private:
  struct Entry {
    QString key;    // as written, trimmed
    QString value;  // as read (trimmed, quotes removed, cut)
    int line = 0;   // index in Block::lines
  };
  struct Block {
    QString name;          // empty for the lines before the first header
    bool hasHeader = false;
    QStringList lines;     // raw lines; lines[0] is the header when hasHeader
    std::vector<Entry> entries;
    void reparse();
  };

  const Entry* findEntry(const QString& section, const QString& key) const;
  Block* findBlock(const QString& section);
  // Indices of the blocks of a section (by lower-case name), built on first use.
  const std::vector<int>* blocksOf(const QString& section) const;
  void invalidateIndex() { indexValid_ = false; }
  QString newline() const { return crlf_ ? QStringLiteral("\r\n") : QStringLiteral("\n"); }

  std::vector<Block> blocks_;
  mutable QHash<QString, std::vector<int>> index_;
  mutable bool indexValid_ = false;
  bool crlf_ = false;
  bool finalNewline_ = true;
  TextEncoding encoding_ = TextEncoding::Utf8;
};

// Integer rule of the profile reader applied to a text; def when it is not a number.
int parse_profile_int(const QString& text, int def);

// A file read fresh for every call (no cache), written atomically at every change.
// Concurrent writers within this process are serialized.
class IniFile {
 public:
  explicit IniFile(QString path) : path_(std::move(path)) {}
  const QString& path() const { return path_; }

  bool exists() const;
  // The file as it is now; an absent or unreadable file reads as empty.
  IniDocument read() const;

  QString readString(const QString& section, const QString& key, const QString& def) const;
  int readInt(const QString& section, const QString& key, int def) const;
  bool readBool(const QString& section, const QString& key, bool def) const;

  // Each write reads the file, changes it and replaces it atomically. On failure the
  // file is left as it was, false is returned and *error holds the system's text.
  bool writeString(const QString& section, const QString& key, const QString& value,
                   QString* error = nullptr);
  bool writeInt(const QString& section, const QString& key, int value, QString* error = nullptr);
  bool writeBool(const QString& section, const QString& key, bool value, QString* error = nullptr);

  // Applies a change to the document as it is on disk now and saves it (one atomic
  // replace). A change that returns false leaves the file alone (and modify returns true).
  // A file that exists but cannot be read is left alone: false and *error.
  template <typename F>
  bool modify(F&& change, QString* error = nullptr) {
    Lock lock;
    IniDocument doc;
    if (!readForChange(&doc, error)) return false;
    if constexpr (std::is_same_v<std::invoke_result_t<F, IniDocument&>, bool>) {
      if (!change(doc)) return true;
    } else {
      change(doc);
    }
    return save(doc, error);
  }
  // Replaces the file with the document.
  bool save(const IniDocument& doc, QString* error = nullptr) const;

 private:
  struct Lock {
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
  };
  // The file as it is now for a change; an absent file is an empty document. False when
  // the file exists but cannot be read (writing then would lose its contents).
  bool readForChange(IniDocument* doc, QString* error) const;
  QString path_;
};

}  // namespace lathmere
