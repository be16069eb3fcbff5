// Putting the language table's texts on the windows. A widget, action or menu that shows
// a text of the table is tagged with its entry once (tag); apply_language then gives every
// tagged object of every window the entry's current text, so a language switch reaches
// the main window, every machine's frame and every dialog at once, built or not yet shown.
//
// Threading: GUI thread only.
#pragma once

#include "settings/language.h"

#include <QString>
#include <Qt>

class QObject;
class QWidget;

namespace lathmere::gui {

// Shows lang(key) on `object` (a QAction, QMenu, QAbstractButton, QLabel, QGroupBox, or a
// top-level widget's title) between `prefix` and `suffix` ("&" before a menu's title,
// "..." or ":" after), and remembers the entry for apply_language. Returns `object`.
template <typename T>
T* tag(T* object, LangKey key, const QString& suffix = {}, const QString& prefix = {});
void tag_object(QObject* object, LangKey key, const QString& suffix = {}, const QString& prefix = {});
// Two entries joined by `between` ("Send" " " "Char #20"), each in the current language.
void tag_pair(QObject* object, LangKey first, const QString& between, LangKey second);
// A tree item whose data under this role is a LangKey shows that entry's text in column 0
// (the Configuration dialog's page tree).
inline constexpr int kLangKeyRole = Qt::UserRole + 0x4c61;

// Shows the tagged entry's current text on one object (and nothing on an untagged one).
void retag(QObject* object);

// Every tagged object below `root`, and `root`, takes its entry's current text.
void apply_language_to(QObject* root);
// apply_language_to every top-level window of the program.
void apply_language();

// The LanguageFile setting put into effect: load_language(name, previous); on
// ResetToEnglish the whole table goes back to English; on Apply or ResetToEnglish every
// window takes the texts (apply_language). Returns why a file could not be read ("" when
// it could, or nothing was to do).
QString load_and_apply_language(const QString& name, const QString& previous, const QString& data_folder);

template <typename T>
T* tag(T* object, LangKey key, const QString& suffix, const QString& prefix) {
  tag_object(object, key, suffix, prefix);
  return object;
}

}  // namespace lathmere::gui
