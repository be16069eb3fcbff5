/*
 * Stores each translatable object's language entry in dynamic properties on the object itself
 * (entry, prefix, suffix, optional second entry), so no registry is kept. retag rebuilds one
 * object's text from those properties, set_text decides where on the object the text goes, and
 * apply_language_to walks a window's whole object tree. tag_object stores and shows at once;
 * load_and_apply_language ties loading a file to relabelling every window.
 */
#include "gui/language_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>

namespace lathmere::gui {

namespace {

constexpr const char* kKey = "lathmere_lang_key";
constexpr const char* kPrefix = "lathmere_lang_prefix";
constexpr const char* kSuffix = "lathmere_lang_suffix";
constexpr const char* kSecond = "lathmere_lang_second";  // a second entry after the suffix

// The tab widget that shows `w` as one of its pages, or null.
QTabWidget* tab_of(QWidget* w) {
  // The walk stops at the first tab widget above `w`, which counts only if `w` is one of its
  // pages.
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (auto* tabs = qobject_cast<QTabWidget*>(p)) return tabs->indexOf(w) >= 0 ? tabs : nullptr;
  return nullptr;
}

void set_text(QObject* o, const QString& text) {
  auto* w = qobject_cast<QWidget*>(o);
  // A page of a tab widget shows its text on its tab, whatever kind of widget it is.
  if (QTabWidget* tabs = w ? tab_of(w) : nullptr) {
    tabs->setTabText(tabs->indexOf(w), text);
  } else if (auto* a = qobject_cast<QAction*>(o)) {
    a->setText(text);
  } else if (auto* m = qobject_cast<QMenu*>(o)) {
    m->setTitle(text);
  } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
    b->setText(text);
  } else if (auto* l = qobject_cast<QLabel*>(o)) {
    l->setText(text);
  } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
    g->setTitle(text);
  } else if (w) {
    w->setWindowTitle(text);
  }
}

// The items of a tree that carry an entry under kLangKeyRole.
void retag_items(QTreeWidget* tree) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    const QVariant key = item->data(0, kLangKeyRole);
    // Only top-level items are relabelled; child items keep their text.
    if (key.isValid()) item->setText(0, lang(static_cast<LangKey>(key.toInt())));
  }
}

}  // namespace

void tag_object(QObject* object, LangKey key, const QString& suffix, const QString& prefix) {
  if (!object) return;
  object->setProperty(kKey, static_cast<int>(key));
  object->setProperty(kPrefix, prefix);
  object->setProperty(kSuffix, suffix);
  retag(object);
}

void tag_pair(QObject* object, LangKey first, const QString& between, LangKey second) {
  if (!object) return;
  // The second entry is stored before tag_object, whose retag must already see it; `between`
  // becomes the suffix, so "Send", " ", "Char #20" joins as first, suffix, second.
  object->setProperty(kSecond, static_cast<int>(second));
  tag_object(object, first, between);
}

void retag(QObject* object) {
  const QVariant key = object->property(kKey);
  // An object never tagged has no entry property and is left as it is.
  if (!key.isValid()) return;
  QString text = object->property(kPrefix).toString() + lang(static_cast<LangKey>(key.toInt())) +
                 object->property(kSuffix).toString();
  const QVariant second = object->property(kSecond);
  if (second.isValid()) text += lang(static_cast<LangKey>(second.toInt()));
  set_text(object, text);
}

void apply_language_to(QObject* root) {
  if (!root) return;
  retag(root);
  // Menus' actions are children of the menus and windows; findChildren reaches them.
  for (QObject* o : root->findChildren<QObject*>()) {
    retag(o);
    if (auto* tree = qobject_cast<QTreeWidget*>(o)) retag_items(tree);
  }
}

void apply_language() {
  for (QWidget* w : QApplication::topLevelWidgets()) apply_language_to(w);
}

QString load_and_apply_language(const QString& name, const QString& previous, const QString& data_folder) {
  QString message;
  switch (load_language(name, previous, data_folder, &message)) {
    case LanguageLoadResult::NothingToDo: return {};
    // NothingToDo returns before any window is touched; ResetToEnglish refills the table first so
    // the windows get English.
    case LanguageLoadResult::ResetToEnglish: set_all_defaults(); break;
    case LanguageLoadResult::Apply: break;
  }
  apply_language();
  return message;
}

}  // namespace lathmere::gui
