/*
 * Builds an EditorLook from the application section of the settings. It makes one read per key and
 * returns early when UseColorHighlight is off, so the address and comment rules then keep their
 * default values.
 */
#include "editor/editor_look.h"

#include "settings/ini_file.h"
#include "settings/machine_settings.h"

namespace lathmere {

namespace {

// A missing key reads as clBlack and so gives index 0. A named colour outside the eight indexed
// ones also gives 0, e.g. clNavy is rgb(0, 0, 128), which color_to_index does not match.
int colour_index(const IniDocument& ini, const QString& section, const QString& key) {
  return color_to_index(color_from_text(ini.readString(section, key, QStringLiteral("clBlack"))));
}

}  // namespace

EditorLook read_editor_look(const IniDocument& ini) {
  const QString s = QString::fromLatin1(kAppSection);
  EditorLook look;
  look.UseColorHighlight = ini.readBool(s, QStringLiteral("UseColorHighlight"), false);
  look.EditorBold = ini.readBool(s, QStringLiteral("EditorBold"), false);
  // Only exactly 12 selects the large font; 10 or 14 both give the 9-point font.
  look.large_font = ini.readInt(s, QStringLiteral("EditFontSize"), 9) == 12;
  // Copied into the colour settings so build_highlight gives every uncoloured character the bold
  // code 10.
  look.colours.EditorBold = look.EditorBold;
  if (!look.UseColorHighlight) return look;
  // Rule i comes from Address i, Color i, Bold i and BackColor i into entry i - 1. The text is
  // trimmed and upper-cased, so "g1" becomes "G1" and can match the capital letters
  // build_highlight looks for.
  for (int i = 1; i <= 5; ++i) {
    const QString n = QString::number(i);
    look.colours.address_rules[static_cast<size_t>(i - 1)] = make_address_rule(
        ini.readString(s, QStringLiteral("Address") + n, QString()).trimmed().toUpper(),
        colour_index(ini, s, QStringLiteral("Color") + n), ini.readBool(s, QStringLiteral("Bold") + n, false),
        colour_index(ini, s, QStringLiteral("BackColor") + n));
  }
  look.colours.address_rules[kCommentRule] =
      make_comment_rule(colour_index(ini, s, QStringLiteral("CommentColor")),
                        ini.readBool(s, QStringLiteral("CommentBold"), false),
                        colour_index(ini, s, QStringLiteral("CommentBackColor")));
  return look;
}

}  // namespace lathmere
