/*
 * Tests the syntax colouring of NC lines. It covers mapping colours to the eight indexes and back,
 * reading colour names and values from the settings text, and packing foreground, bold and
 * background into one code. It also covers building address and comment rules, and
 * build_highlight, which returns one code character for each character of a line.
 * display_highlight decides whether any colouring is returned at all.
 */
#include "editor/highlight.h"

#include <gtest/gtest.h>

#include "qt_gtest_printers.h"

namespace lathmere {
namespace {

// Colour indexes as the tests use them; index 0 is black and also takes any colour with no exact
// index.
constexpr int kRed = 1, kLime = 2, kBlue = 4, kWhite = 7;

// An X rule in red without bold or background, plus a bold blue-on-white comment rule, with
// parenthesis delimiters.
HighlightSettings settings_with_x_rule() {
  HighlightSettings s;
  s.address_rules[0] = make_address_rule(QStringLiteral("X"), kRed, false, 0);
  s.address_rules[kCommentRule] = make_comment_rule(kBlue, true, kWhite);
  s.StartCommentChar = QStringLiteral("(");
  s.EndCommentChar = QStringLiteral(")");
  return s;
}

// The codes of a highlight string as numbers.
std::vector<int> codes(const QString& h) {
  std::vector<int> out;
  for (QChar c : h) out.push_back(c.unicode());
  return out;
}

TEST(ColorIndex, ExactMatchesOnlyAndBack) {
  struct Case {
    RgbColor color;
    int index;
  } cases[] = {
      {rgb(255, 0, 0), 1},     {rgb(0, 255, 0), 2},   {rgb(255, 255, 0), 3},
      {rgb(0, 0, 255), 4},     {rgb(255, 0, 255), 5}, {rgb(0, 255, 255), 6},
      {rgb(255, 255, 255), 7}, {rgb(0, 0, 0), 0},     {rgb(0, 0, 128), 0},  // navy
      {rgb(128, 128, 128), 0}, {rgb(254, 0, 0), 0},
  };
  // Only exact matches count, so navy, grey and a red one step off all give 0.
  for (const Case& c : cases) EXPECT_EQ(color_to_index(c.color), c.index) << std::hex << c.color;
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(color_to_index(index_to_color(i)), i);
  EXPECT_EQ(index_to_color(0), rgb(0, 0, 0));
}

TEST(ColorIndex, SettingsColourTexts) {
  const char* names[] = {"clBlack", "clRed",     "clLime", "clYellow",
                         "clBlue",  "clFuchsia", "clAqua", "clWhite"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(color_to_index(color_from_text(QLatin1String(names[i]))), i) << names[i];
    EXPECT_EQ(color_index_name(i), QLatin1String(names[i]));
  }
  bool ok = false;
  // clNavy is a known name, so ok is true, even though its colour has no index.
  EXPECT_EQ(color_to_index(color_from_text(QStringLiteral("clNavy"), &ok)), 0);
  EXPECT_TRUE(ok);
  // The colour-value form is 0x00BBGGRR: $0000FF is red.
  EXPECT_EQ(color_to_index(color_from_text(QStringLiteral("$0000FF"))), kRed);
  // 65280 is 0x00FF00, the green byte in the 0x00BBGGRR form, so it maps to lime.
  EXPECT_EQ(color_to_index(color_from_text(QStringLiteral("65280"))), kLime);
  // Text that is neither a name nor a number sets ok to false.
  color_from_text(QStringLiteral("purpleish"), &ok);
  EXPECT_FALSE(ok);
}

TEST(HighlightCode, EncodeDecodeRoundTrip) {
  // Codes are fg × 100 + bold × 10 + bg, so (1, 0, 4) gives 104 and (7, 1, 7) gives 717; the loops
  // check that all 128 combinations decode back.
  EXPECT_EQ(encode_highlight(0, 0, 0), 0);
  EXPECT_EQ(encode_highlight(7, 1, 7), 717);
  EXPECT_EQ(encode_highlight(1, 0, 4), 104);
  EXPECT_EQ(encode_highlight(0, 1, 0), 10);
  for (int fg = 0; fg <= 7; ++fg)
    for (int style = 0; style <= 1; ++style)
      for (int bg = 0; bg <= 7; ++bg) {
        const DecodedHighlight d = decode_highlight(encode_highlight(fg, style, bg));
        EXPECT_EQ(d.fg, fg);
        EXPECT_EQ(d.bold, style == 1);
        EXPECT_EQ(d.bg, bg);
      }
}

TEST(AddressRule, TextTypes) {
  // A single letter is text type 0 with only the character set; a letter followed by a number is
  // type 3 with the number parsed, G1 giving 1.0; two letters give type 1; an empty address leaves
  // the character at 0; bold sets style 1.
  const syntax_record_type x = make_address_rule(QStringLiteral("X"), kRed, false, 0);
  EXPECT_EQ(x.text_type, 0);
  EXPECT_TRUE(x.address_string.isEmpty());
  EXPECT_EQ(x.address_character, QLatin1Char('X'));
  const syntax_record_type g1 = make_address_rule(QStringLiteral("G1"), kRed, true, 0);
  EXPECT_EQ(g1.text_type, 3);
  EXPECT_FLOAT_EQ(g1.address_number, 1.0f);
  EXPECT_EQ(g1.address_style, 1);
  EXPECT_EQ(make_address_rule(QStringLiteral("XY"), 0, false, 0).text_type, 1);
  EXPECT_EQ(make_address_rule(QString(), 0, false, 0).address_character, QChar(0));
  const syntax_record_type c = make_comment_rule(kBlue, false, 0);
  EXPECT_EQ(c.address_character, QLatin1Char('('));
}

TEST(BuildHighlight, RuleColoursTheWordUpToTheNextCapital) {
  HighlightSettings s = settings_with_x_rule();
  const int x = encode_highlight(kRed, 0, 0);
  //                               G  0  1  X  1  2  .  5  Y  -  3
  EXPECT_EQ(codes(build_highlight(s, QStringLiteral("G01X12.5Y-3"))),
            (std::vector<int>{0, 0, 0, x, x, x, x, x, 0, 0, 0}));
  // With EditorBold, every character outside a rule gets code 10, bold with default colours, while
  // the rule's own code keeps no bold.
  s.EditorBold = true;
  EXPECT_EQ(codes(build_highlight(s, QStringLiteral("G01X12.5Y-3"))),
            (std::vector<int>{10, 10, 10, x, x, x, x, x, 10, 10, 10}));
}

TEST(BuildHighlight, CommentTakesCommentColoursAndHidesAddresses) {
  const HighlightSettings s = settings_with_x_rule();
  const int x = encode_highlight(kRed, 0, 0);
  const int c = encode_highlight(kBlue, 1, kWhite);
  // N10G00 matches no rule and stays 0, and the X1 inside the comment takes the comment code, not
  // red.
  const QString line = QStringLiteral("N10G00(TOOL X1)X5.");
  std::vector<int> want(size_t(line.size()), 0);
  for (int i = 6; i <= 14; ++i) want[size_t(i)] = c;  // "(TOOL X1)" incl. both delimiters
  for (int i = 15; i <= 17; ++i) want[size_t(i)] = x;  // "X5."
  EXPECT_EQ(codes(build_highlight(s, line)), want);
}

TEST(BuildHighlight, EdgeCases) {
  const int x = encode_highlight(kRed, 0, 0);
  const int c = encode_highlight(kBlue, 1, kWhite);
  struct Case {
    const char* name;
    const char* start;
    const char* end;
    const char* line;
    std::vector<int> want;
  } cases[] = {
      // A two-character start delimiter never matches.
      {"two-char start", "((", ")", "(X1)", {0, x, x, x}},
      // Small letters neither start nor end a run.
      {"lower case", "(", ")", "x1X2y3", {0, 0, x, x, x, x}},
      // A capital inside the comment ends the address run.
      {"address into comment", "(", ")", "X1(A)2", {x, x, c, c, c, 0}},
      // An end delimiter with no current code yet writes nothing.
      {"stray end", "(", ")", "G1)X", {0, 0, 0, x}},
      // Comment to the end of the line without an end delimiter.
      {"open comment", "(", ")", "X1(AB", {x, x, c, c, c}},
      {"no comment char", "", "", "(X1)", {0, x, x, x}},
      {"empty line", "(", ")", "", {}},
  };
  for (const Case& k : cases) {
    // A fresh settings copy for each case, so one case's delimiters never carry into the next.
    HighlightSettings s = settings_with_x_rule();
    s.StartCommentChar = QLatin1String(k.start);
    s.EndCommentChar = QLatin1String(k.end);
    EXPECT_EQ(codes(build_highlight(s, QLatin1String(k.line))), k.want) << k.name;
  }
}

TEST(BuildHighlight, FirstMatchingRuleWinsAndOtherColoursDrawDefault) {
  HighlightSettings s = settings_with_x_rule();
  // The second X rule is never used because the first matches; the Y rule's navy has no index, so
  // Y draws bold with default colours, code 10.
  s.address_rules[1] = make_address_rule(QStringLiteral("X"), kLime, false, 0);  // shadowed
  s.address_rules[2] = make_address_rule(QStringLiteral("Y"),
                                 color_to_index(color_from_text(QStringLiteral("clNavy"))), true,
                                 0);
  const int x = encode_highlight(kRed, 0, 0);
  EXPECT_EQ(codes(build_highlight(s, QStringLiteral("X1Y2"))), (std::vector<int>{x, x, 10, 10}));
}

TEST(DisplayHighlight, PlainWhileOffSendingReadOnlyOrServing) {
  const HighlightSettings s = settings_with_x_rule();
  const QString line = QStringLiteral("X1");
  // Codes come back only with the first flag true and the other three false; any of off, sending,
  // read-only or serving gives an empty string.
  EXPECT_FALSE(display_highlight(s, line, true, false, false, false).isEmpty());
  EXPECT_TRUE(display_highlight(s, line, false, false, false, false).isEmpty());
  EXPECT_TRUE(display_highlight(s, line, true, true, false, false).isEmpty());
  EXPECT_TRUE(display_highlight(s, line, true, false, true, false).isEmpty());
  EXPECT_TRUE(display_highlight(s, line, true, false, false, true).isEmpty());
}

}  // namespace
}  // namespace lathmere
