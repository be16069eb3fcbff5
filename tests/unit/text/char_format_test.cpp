/*
 * Tests the character translation functions. ISO output sets bit 7 on the seven-bit codes with an
 * odd number of one bits, so every character leaves with even parity. Translation files fill
 * forward and reverse tables for the Other format, and eob_text gives the line end for each type
 * and format. Control strings expand <n> into character n, and strip characters are removed from
 * text. Helpers turn bytes and strings into int lists so that failures print numbers.
 */
#include "text/char_format.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace lathmere {
namespace {

std::vector<int> bytes_of(const QByteArray& b) {
  std::vector<int> v;
  for (char c : b) v.push_back(static_cast<unsigned char>(c));
  return v;
}

std::vector<int> codes_of(const QString& s) {
  std::vector<int> v;
  for (QChar c : s) v.push_back(c.unicode());
  return v;
}

// An all-zero table, passed to formats that ignore it and used as the starting state before
// loading.
TransArray zero_table() {
  TransArray t{};
  return t;
}

// --- the odd-parity set and ISO ---------------------------------------------------

TEST(OddParitySet, HoldsTheSevenBitCodesWithAnOddNumberOfOnes) {
  // 7 is 111 in binary, three ones, so it is in the set; 3 is 11, two ones, so it is not.
  for (int code : {1, 2, 4, 7, 8, 13, 32, 35, 37, 49, 124, 127}) {
    EXPECT_TRUE(in_odd_parity_set(code)) << code;
  }
  for (int code : {0, 3, 10, 48, 65, 71, 126, 128, 131, 200, 255, -1, 256}) {
    EXPECT_FALSE(in_odd_parity_set(code)) << code;
  }
  // Exactly half of the 128 seven-bit codes have an odd count of ones, and no code of 128 or more
  // is in the set, hence 64.
  int members = 0;
  for (int code = 0; code < 256; ++code) members += in_odd_parity_set(code) ? 1 : 0;
  EXPECT_EQ(members, 64);
}

struct WireCase {
  const char* text;
  std::vector<int> wire;
};

class IsoWire : public ::testing::TestWithParam<WireCase> {};

// translate_to_wire, translate_text and translate_out_char must agree on every case.
TEST_P(IsoWire, SetsBitSevenOnOddParityCodes) {
  const WireCase& c = GetParam();
  const TransArray unused = zero_table();
  const QString text = QString::fromLatin1(c.text);
  EXPECT_EQ(bytes_of(translate_to_wire(text, kFormatIso, unused)), c.wire);
  EXPECT_EQ(codes_of(translate_text(text, kFormatIso, unused)), c.wire);
  std::vector<int> one_by_one;
  for (QChar ch : text) one_by_one.push_back(translate_out_char(kFormatIso, unused, ch.unicode()));
  EXPECT_EQ(one_by_one, c.wire);
}

// "1" is 49 = 0110001, three ones, so it goes out as 49 + 128 = 177. "G" is 71 = 1000111, four
// ones, so it stays 71. "\n" is 10 = 1010, two ones, so it is unchanged.
INSTANTIATE_TEST_SUITE_P(Table, IsoWire,
                         ::testing::Values(WireCase{"G1", {71, 177}}, WireCase{"X0", {216, 48}},
                                           WireCase{"%", {165}}, WireCase{"\r", {141}},
                                           WireCase{"\n", {10}},
                                           WireCase{"N10G01X-5.", {78, 177, 48, 71, 48, 177, 216, 45, 53, 46}}));

// 0x88 is 136; characters of 136 and above pass through ISO unchanged.
TEST(IsoText, LeavesCharactersAbove135Alone) {
  const TransArray unused = zero_table();
  const QString text = QStringLiteral(u"\u0088\u00e9\u0141");
  EXPECT_EQ(translate_text(text, kFormatIso, unused), text);
}

// Only the low 8 bits of the code count: 0x141 gives 0x41, and 0x100 + 37 gives 37, which ISO then
// sends as 165.
TEST(TranslateOutChar, TakesTheLowEightBitsOfTheCode) {
  const TransArray unused = zero_table();
  EXPECT_EQ(translate_out_char(kFormatAscii, unused, 0x141), 0x41);
  EXPECT_EQ(translate_out_char(kFormatIso, unused, 0x100 + 37), 165);
  EXPECT_EQ(translate_out_char(kFormatAscii, unused, 200), 200);
  EXPECT_EQ(translate_out_char(7, unused, 37), 37);  // unknown formats send the code itself
}

// Even with an entry set for 65, ASCII and the formats 0 and 5 return the text unchanged.
TEST(TranslateText, AsciiAndUnknownFormatsLeaveTheTextAlone) {
  TransArray out = zero_table();
  out[65] = 1;
  const QString text = QStringLiteral(u"A\r\n\u00e9\u0141");
  EXPECT_EQ(translate_text(text, kFormatAscii, out), text);
  EXPECT_EQ(translate_text(text, 0, out), text);
  EXPECT_EQ(translate_text(text, 5, out), text);
}

// --- translation files ------------------------------------------------------------

class TranslationFile : public ::testing::Test {
 protected:
  QString write(const QByteArray& content, const QString& name = QStringLiteral("table.txt")) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    return path;
  }
  QTemporaryDir dir_;
  TransArray out_ = zero_table();
  TransArray in_ = zero_table();
};

// Each file line "a,b" sets out[a] = b and in[b] = a. With only 37 mapped, every other character
// goes out as 0 from the zero table, and the reverse table gives 0 for unmapped bytes.
TEST_F(TranslationFile, OtherFormatWithOnlyPercentMapped) {
  const TranslationLoadResult r = load_translation_file(write("37,11\n"), out_, in_);
  EXPECT_TRUE(r.found);
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.messages.isEmpty());

  EXPECT_EQ(bytes_of(translate_to_wire(QStringLiteral("%G1\r\n"), kFormatOther, out_)),
            (std::vector<int>{11, 0, 0, 0, 0}));
  EXPECT_EQ(codes_of(translate_text(QStringLiteral("%A"), kFormatOther, out_)),
            (std::vector<int>{11, 0}));
  // Other looks characters up by their low 8 bits.
  EXPECT_EQ(codes_of(translate_text(QStringLiteral(u"\u0125"), kFormatOther, out_)),
            (std::vector<int>{11}));
  EXPECT_EQ(translate_in_char(in_, 11), 37);
  for (int b : {0, 10, 13, 37, 255}) EXPECT_EQ(translate_in_char(in_, b), 0) << b;
  // The reverse lookup also uses the low 8 bits, so 256 + 11 reads in[11].
  EXPECT_EQ(translate_in_char(in_, 256 + 11), 37);
}

// Semicolons start comments, blank and whitespace-only lines are skipped, spaces around the
// numbers are allowed, and the last line may lack a line end.
TEST_F(TranslationFile, CommentsBlanksAndLaterLinesWinning) {
  const TranslationLoadResult r = load_translation_file(write("; a table for the old control\r\n"
                                                              "37,11 ; percent\r\n"
                                                              "\r\n"
                                                              "   \t\r\n"
                                                              ";38,12\r\n"
                                                              "  65 , 66  \r\n"
                                                              "65,67\r\n"
                                                              "68,67"),  // no final line end
                                                        out_, in_);
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.messages.isEmpty()) << r.messages.join(u'\n').toStdString();
  EXPECT_EQ(out_[37], 11);
  EXPECT_EQ(in_[11], 37);
  EXPECT_EQ(out_[38], 0);   // the commented-out line
  EXPECT_EQ(out_[65], 67);  // the second line for 65 replaces the first
  EXPECT_EQ(in_[66], 65);   // ... but the reverse entry of the first stays
  EXPECT_EQ(in_[67], 68);   // the last line for 67 wins the reverse table
  EXPECT_EQ(out_[68], 67);
}

// A lone CR ends a line just as LF does; the empty line between two CRs is skipped.
TEST_F(TranslationFile, LoneCarriageReturnsEndLines) {
  const TranslationLoadResult r = load_translation_file(write("37,11\r38,12\r\r; note\r39,13\r"), out_, in_);
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.messages.isEmpty()) << r.messages.join(u'\n').toStdString();
  EXPECT_EQ(out_[37], 11);
  EXPECT_EQ(out_[38], 12);
  EXPECT_EQ(out_[39], 13);
}

// Loading writes only the entries the file names; all others keep their values.
TEST_F(TranslationFile, KeepsEntriesItDoesNotName) {
  out_[50] = 99;
  in_[99] = 50;
  load_translation_file(write("37,11\n"), out_, in_);
  EXPECT_EQ(out_[50], 99);
  EXPECT_EQ(in_[99], 50);
}

// A missing file gives found false and leaves both tables untouched.
TEST_F(TranslationFile, MissingFileChangesNothing) {
  out_[37] = 5;
  const TranslationLoadResult r =
      load_translation_file(dir_.filePath(QStringLiteral("absent.txt")), out_, in_);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(out_[37], 5);
  EXPECT_EQ(in_, zero_table());
}

// Each number outside 0..255 gives one message naming the path and line number; that line is
// skipped and the load goes on.
TEST_F(TranslationFile, OutOfRangeLinesAreReportedAndSkipped) {
  const QString path = write("37,11\n300,12\n38,-1\n-2,5\n39,13\n");
  const TranslationLoadResult r = load_translation_file(path, out_, in_);
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(r.messages.size(), 3);
  const int lines[] = {2, 3, 4};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(r.messages[i].contains(path)) << r.messages[i].toStdString();
    EXPECT_TRUE(r.messages[i].contains(QStringLiteral("line %1").arg(lines[i])))
        << r.messages[i].toStdString();
  }
  EXPECT_EQ(out_[37], 11);
  EXPECT_EQ(out_[39], 13);  // loading went on after the skipped lines
  EXPECT_EQ(out_[38], 0);
  EXPECT_EQ(out_[44], 0);  // 300 taken modulo 256 would have hit entry 44
  EXPECT_EQ(in_[12], 0);
  EXPECT_EQ(in_[255], 0);
}

struct MalformedCase {
  const char* line;
};

class MalformedTranslationLine : public TranslationFile,
                                 public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTranslationLine, StopsLoadingAndKeepsWhatWasRead) {
  const QByteArray content = QByteArray("37,11\n") + GetParam().line + "\n39,13\n";
  const QString path = write(content);
  const TranslationLoadResult r = load_translation_file(path, out_, in_);
  EXPECT_TRUE(r.found);
  EXPECT_FALSE(r.complete);
  ASSERT_EQ(r.messages.size(), 1);
  EXPECT_TRUE(r.messages[0].contains(path));
  EXPECT_TRUE(r.messages[0].contains(QStringLiteral("line 2"))) << r.messages[0].toStdString();
  EXPECT_EQ(out_[37], 11);  // read before the bad line
  EXPECT_EQ(out_[39], 0);   // not read after it
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedTranslationLine,
                         ::testing::Values(MalformedCase{"38"}, MalformedCase{"38,"},
                                           MalformedCase{",12"}, MalformedCase{"abc,12"},
                                           MalformedCase{"38,1x"}, MalformedCase{"38,12,5"},
                                           MalformedCase{"38 12"}, MalformedCase{"3 8,12"},
                                           MalformedCase{"38.5,12"}, MalformedCase{"0x26,12"}));

TEST_F(TranslationFile, ReadsTheFileByteForByte) {
  // A byte that is not valid UTF-8 inside a comment must not disturb the lines.
  const TranslationLoadResult r =
      load_translation_file(write("37,11 ; \xE9\xFF\n38,12\n"), out_, in_);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(out_[38], 12);
}

// --- end of block -----------------------------------------------------------------

struct EobCase {
  int eob_type;
  int format;
  std::vector<int> text;
};

class EobText : public ::testing::TestWithParam<EobCase> {};

// Types 0, 1 and 2 give CR LF, LF CR CR and LF for ASCII and ISO. Other always gives LF, and
// unknown formats give an empty string.
TEST_P(EobText, ByTypeAndFormat) {
  const EobCase& c = GetParam();
  EXPECT_EQ(codes_of(eob_text(c.eob_type, c.format)), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EobText,
    ::testing::Values(EobCase{0, kFormatAscii, {13, 10}}, EobCase{1, kFormatAscii, {10, 13, 13}},
                      EobCase{2, kFormatAscii, {10}}, EobCase{0, kFormatIso, {13, 10}},
                      EobCase{1, kFormatIso, {10, 13, 13}}, EobCase{2, kFormatIso, {10}},
                      EobCase{0, kFormatOther, {10}}, EobCase{1, kFormatOther, {10}},
                      EobCase{2, kFormatOther, {10}}, EobCase{0, 0, {}}, EobCase{1, 4, {}}));

// Under ISO the line end 10, 13, 13 goes out as 10, 141, 141, because 13 (1101) has three ones and
// gets bit 7, while 10 does not.
TEST(EobText, IsoLineEndLeavesThePortWithParity) {
  const TransArray unused = zero_table();
  EXPECT_EQ(bytes_of(translate_to_wire(eob_text(1, kFormatIso), kFormatIso, unused)),
            (std::vector<int>{10, 141, 141}));
}

// --- control strings and strip characters -----------------------------------------

struct ControlCase {
  const char16_t* input;
  std::vector<int> expansion;
};

class ControlString : public ::testing::TestWithParam<ControlCase> {};

// Each input must expand the same with and without skip_format, and success clears the error text
// and sets ok.
TEST_P(ControlString, Expands) {
  const ControlCase& c = GetParam();
  const QString input = QString::fromUtf16(c.input);
  for (bool skip_format : {false, true}) {
    QString error = QStringLiteral("stale");
    bool ok = false;
    const QString out = translate_control_string(input, skip_format, &error, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(codes_of(out), c.expansion);
  }
}

// <n> is a decimal code, spaces inside the brackets are allowed, and a ">" without "<" is literal.
// <65601> gives 65, that is 65601 − 65536.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlString,
    ::testing::Values(ControlCase{u"<65>BC", {65, 66, 67}}, ControlCase{u"<13><10>", {13, 10}},
                      ControlCase{u"%<13>", {37, 13}}, ControlCase{u"<0>", {0}},
                      ControlCase{u"<32>", {32}}, ControlCase{u"< 20 >", {20}},
                      ControlCase{u"<321>", {321}}, ControlCase{u"<65601>", {65}},
                      ControlCase{u"A>B", {65, 62, 66}}, ControlCase{u"", {}},
                      ControlCase{u"G04 P1", {71, 48, 52, 32, 80, 49}}));

class BadControlString : public ::testing::TestWithParam<const char*> {};

// A failure returns an empty string, sets ok false and quotes the whole input in the error. The
// inputs holding %1 and %2 check that the input appears as written.
TEST_P(BadControlString, IsReportedNotExpanded) {
  const QString input = QString::fromLatin1(GetParam());
  QString error;
  bool ok = true;
  const QString out = translate_control_string(input, false, &error, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(out.isEmpty());
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(error.contains(input)) << error.toStdString();
  // Callers that only pass an error text still see the failure.
  QString only_error;
  translate_control_string(input, true, &only_error);
  EXPECT_FALSE(only_error.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, BadControlString,
                         ::testing::Values("<", "<65", "%<13", "<>", "<A>", "<6 5>", "<-1>",
                                           "<65>BC<", "<13x>", "<99999999999>", "%1<", "<A>%2"));

// Every occurrence of each character in the set is removed, matching is case-sensitive, and an
// empty set leaves the text unchanged; the blank set is built from the control string <32>.
TEST(RemoveStripChars, RemovesEveryCharacterOfTheSet) {
  QString error;
  const QString blank = translate_control_string(QStringLiteral("<32>"), true, &error);
  EXPECT_EQ(remove_strip_chars(QStringLiteral("N10 G01 X1.5 "), blank), QStringLiteral("N10G01X1.5"));
  EXPECT_EQ(remove_strip_chars(QStringLiteral("N10 G01 N20"), QStringLiteral("N")),
            QStringLiteral("10 G01 20"));
  EXPECT_EQ(remove_strip_chars(QStringLiteral("N10 G01\t%"), QStringLiteral("% \t")),
            QStringLiteral("N10G01"));
  EXPECT_EQ(remove_strip_chars(QStringLiteral("N10 G01"), QString()), QStringLiteral("N10 G01"));
  EXPECT_EQ(remove_strip_chars(QStringLiteral("n10"), QStringLiteral("N")), QStringLiteral("n10"));
}

}  // namespace
}  // namespace lathmere
