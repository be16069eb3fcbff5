// The editors' look read from [Lathmere]: no colouring unless UseColorHighlight, the
// address rules and the comment rule with their colours and bold flags, the font.
#include "editor/editor_look.h"
#include "settings/ini_file.h"

#include <gtest/gtest.h>

namespace lathmere {
namespace {

// Parses an INI text given as Latin-1 and reads the look from it, so each test states its settings
// inline.
EditorLook look_of(const char* app) { return read_editor_look(IniDocument::parse(QString::fromLatin1(app))); }

TEST(EditorLook, NothingSetIsPlainNinePoint) {
  // Address and colour keys are present but UseColorHighlight is missing, so the look stays plain.
  const EditorLook l = look_of("[Lathmere]\nAddress1=X\nColor1=clRed\n");
  EXPECT_FALSE(l.UseColorHighlight);
  EXPECT_FALSE(l.EditorBold);
  EXPECT_FALSE(l.large_font);
  EXPECT_TRUE(l.colours.address_rules[0].address_character.isNull()) << "rules are not built without colouring";
}

TEST(EditorLook, RulesAndCommentRuleFromTheKeys) {
  // Address1 is written in lower case to show it is stored as a capital; Address2 carries a
  // number, so it becomes a text type 3 rule.
  const EditorLook l = look_of(
      "[Lathmere]\nUseColorHighlight=1\nEditorBold=1\nEditFontSize=12\n"
      "Address1=x\nColor1=clRed\nBackColor1=clYellow\nBold1=1\n"
      "Address2=G1\nColor2=clNavy\n"
      "CommentColor=clBlue\nCommentBold=1\n");
  EXPECT_TRUE(l.UseColorHighlight && l.EditorBold && l.large_font);
  EXPECT_TRUE(l.colours.EditorBold);
  const syntax_record_type& x = l.colours.address_rules[0];
  EXPECT_EQ(x.address_character, QLatin1Char('X')) << "typed in capitals";
  // Colour names map to indexes: red 1, yellow 3, blue 4, while navy has no index and falls to 0.
  EXPECT_EQ(x.address_color, 1);
  EXPECT_EQ(x.address_back_color, 3);
  EXPECT_EQ(x.address_style, 1);
  const syntax_record_type& g = l.colours.address_rules[1];
  EXPECT_EQ(g.text_type, 3);
  EXPECT_EQ(g.address_color, 0) << "navy is not one of the rule colours";
  // The comment rule sits at kCommentRule and takes '(' as its character, though no comment
  // character is set here.
  const syntax_record_type& c = l.colours.address_rules[kCommentRule];
  EXPECT_EQ(c.address_character, QLatin1Char('('));
  EXPECT_EQ(c.address_color, 4);
  EXPECT_EQ(c.address_style, 1);
  // The rule colours G01X12.5Y-3 as the editor paints it.
  const QString codes = build_highlight(l.colours, QStringLiteral("G01X12.5Y-3"));
  // Indexes 3 and 7 lie in X12.5 and get red, bold, yellow; index 8 is Y, which no rule matches,
  // so only the bold from EditorBold remains.
  EXPECT_EQ(codes.at(3).unicode(), encode_highlight(1, 1, 3));
  EXPECT_EQ(codes.at(7).unicode(), encode_highlight(1, 1, 3));
  EXPECT_EQ(codes.at(8).unicode(), encode_highlight(0, 1, 0)) << "Y has no rule: bold, default colours";
}

}  // namespace
}  // namespace lathmere
