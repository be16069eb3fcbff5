// Fuzz harness: character formats, translation tables, control strings with <n> codes,
// and language files.
//
// The input is used three ways, as each is a text from outside the program:
//  1. as a translation file (the CharTransFile of the Other format), loaded over the
//     identity table; then the input's bytes are translated with the tables in every
//     format, and what the send writes (translate_to_wire) is checked against the text
//     the editor shows (translate_text);
//  2. as a control string (a BeforeString, AfterString or StripChars value): its
//     expansion either fails with a message and an empty result or succeeds, and the
//     result written back as <n> codes expands to itself; the strip set built from it
//     removes what it names;
//  3. as a language file: loading it replaces only the texts it may replace, and the
//     English table comes back whole.
#include "settings/language.h"
#include "text/char_format.h"
#include "support/fuzz_sandbox.h"

#include <QStringDecoder>
#include <cstddef>
#include <cstdint>

namespace lathmere::fuzz {
namespace {

constexpr char kHarness[] = "translation_fuzz";

TransArray identity() {
  TransArray t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  return t;
}

void check_translation_file(const Sandbox& box, const QByteArray& bytes) {
  const QString path = box.path(QStringLiteral("data"), QStringLiteral("trans.txt"));
  write_or_die(path, bytes);
  TransArray out = identity();
  TransArray in = identity();
  const TranslationLoadResult r = load_translation_file(path, out, in);
  if (!r.found) fail(kHarness, QStringLiteral("an existing translation file was not found"));
  if (!r.complete && r.messages.isEmpty()) fail(kHarness, QStringLiteral("loading stopped without a message"));

  // What the editor shows and what goes on the wire agree (ISO keeps characters above 135
  // in the text, so only the others are compared there).
  const QString text = QString::fromLatin1(bytes);
  for (const int format : {int(kFormatAscii), int(kFormatOther), int(kFormatIso), 0, 7}) {
    const QString shown = translate_text(text, format, out);
    const QByteArray wire = translate_to_wire(text, format, out);
    const TransArray table = wire_table(format, out);
    if (shown.size() != text.size() || wire.size() != text.size())
      fail(kHarness, QStringLiteral("format %1 changed the length of the text").arg(format));
    for (qsizetype i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<std::uint8_t>(wire[i]);
      if (table[static_cast<std::size_t>(text[i].unicode() & 0xFF)] != byte)
        fail(kHarness, QStringLiteral("format %1: the byte table and the wire differ at %2").arg(format).arg(i));
      if ((format != kFormatIso || text[i].unicode() <= 135) && shown[i].unicode() != byte)
        fail(kHarness, QStringLiteral("format %1: the text and the wire differ at %2").arg(format).arg(i));
    }
    (void)eob_text(static_cast<int>(bytes.size() % 4), format);
  }
  for (int b = 0; b < 256; ++b) (void)translate_in_char(in, b);
}

void check_control_string(const QString& s) {
  QString error;
  bool ok = false;
  const QString expanded = translate_control_string(s, false, &error, &ok);
  QString error2;
  bool ok2 = false;
  if (translate_control_string(s, true, &error2, &ok2) != expanded || ok2 != ok || error2 != error)
    fail(kHarness, QStringLiteral("a character set and a sent string expand differently: \"%1\"").arg(s));
  if (!ok) {
    if (!expanded.isEmpty() || error.isEmpty())
      fail(kHarness, QStringLiteral("a failed expansion with a result or without a message: \"%1\"").arg(s));
    return;
  }
  if (!error.isEmpty()) fail(kHarness, QStringLiteral("a message for a good control string: \"%1\"").arg(s));
  if (!s.contains(QLatin1Char('<')) && expanded != s)
    fail(kHarness, QStringLiteral("a string without codes changed: \"%1\"").arg(s));

  // Every character written as its code expands to the same text.
  QString codes;
  for (const QChar c : expanded) codes += QLatin1Char('<') + QString::number(c.unicode()) + QLatin1Char('>');
  if (translate_control_string(codes, false, &error, &ok) != expanded || !ok)
    fail(kHarness, QStringLiteral("\"%1\" written as codes expands differently").arg(s));

  // The strip set made from it leaves none of its characters in a line.
  const QString stripped = remove_strip_chars(s, expanded);
  for (const QChar c : stripped)
    if (expanded.contains(c)) fail(kHarness, QStringLiteral("a strip character stayed in \"%1\"").arg(s));
}

void check_language_file(const Sandbox& box, const QByteArray& bytes) {
  const QString data = box.folder(QStringLiteral("data"));
  write_or_die(data + QStringLiteral("fuzz.lang"), bytes);
  QString message;
  if (load_language(QStringLiteral("fuzz.lang"), QString(), data, &message) != LanguageLoadResult::Apply)
    fail(kHarness, QStringLiteral("a language file was not applied"));
  if (!message.isEmpty()) fail(kHarness, QStringLiteral("a readable language file gave: ") + message);
  for (int k = 0; k < kLangEntryCount; ++k) {
    const auto key = static_cast<LangKey>(k);
    const QString text = lang(key);
    // The fixed texts stay English in every language.
    if (lang_key_name(key).isEmpty() && text != lang_default(key))
      fail(kHarness, QStringLiteral("fixed text %1 changed to \"%2\"").arg(k).arg(text));
  }
  if (!language_files(data).contains(QStringLiteral("fuzz.lang"))) fail(kHarness, QStringLiteral("fuzz.lang not listed"));
  if (load_language(QLatin1String(kDefaultEnglish), QStringLiteral("fuzz.lang"), data) != LanguageLoadResult::ResetToEnglish)
    fail(kHarness, QStringLiteral("English after a language file is no reset"));
  set_all_defaults();
  for (int k = 0; k < kLangEntryCount; ++k) {
    const auto key = static_cast<LangKey>(k);
    if (lang(key) != lang_default(key)) fail(kHarness, QStringLiteral("text %1 not English again").arg(k));
  }
}

}  // namespace
}  // namespace lathmere::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lathmere::fuzz;
  static const Sandbox box({QStringLiteral("data")});
  box.clear();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  check_translation_file(box, bytes);
  // A control string comes from DNC.ini: UTF-8 when it is, else one character a byte.
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  if (utf8.hasError()) text = QString::fromLatin1(bytes);
  check_control_string(text);
  check_language_file(box, bytes);

  box.check_nothing_escaped();
  return 0;
}
