#include "gui/language_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>

namespace lathmere::gui {

namespace {

constexpr const char* kKey = "lathmere_lang_key";
constexpr const char* kPrefix = "lathmere_lang_prefix";
constexpr const char* kSuffix = "lathmere_lang_suffix";

void set_text(QObject* o, const QString& text) {
  if (auto* a = qobject_cast<QAction*>(o)) {
    a->setText(text);
  } else if (auto* m = qobject_cast<QMenu*>(o)) {
    m->setTitle(text);
  } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
    b->setText(text);
  } else if (auto* l = qobject_cast<QLabel*>(o)) {
    l->setText(text);
  } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
    g->setTitle(text);
  } else if (auto* w = qobject_cast<QWidget*>(o)) {
    // A page of a tab widget shows its text on the tab; any other widget as its title.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
      if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
        const int i = tabs->indexOf(w);
        if (i >= 0) {
          tabs->setTabText(i, text);
          return;
        }
        break;
      }
    }
    w->setWindowTitle(text);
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

void retag(QObject* object) {
  const QVariant key = object->property(kKey);
  if (!key.isValid()) return;
  set_text(object, object->property(kPrefix).toString() + lang(static_cast<LangKey>(key.toInt())) +
                       object->property(kSuffix).toString());
}

void apply_language_to(QObject* root) {
  if (!root) return;
  retag(root);
  // Menus' actions are children of the menus and windows; findChildren reaches them.
  for (QObject* o : root->findChildren<QObject*>()) retag(o);
}

void apply_language() {
  for (QWidget* w : QApplication::topLevelWidgets()) apply_language_to(w);
}

QString load_and_apply_language(const QString& name, const QString& previous, const QString& data_folder) {
  QString message;
  switch (load_language(name, previous, data_folder, &message)) {
    case LanguageLoadResult::NothingToDo: return {};
    case LanguageLoadResult::ResetToEnglish: set_all_defaults(); break;
    case LanguageLoadResult::Apply: break;
  }
  apply_language();
  return message;
}

}  // namespace lathmere::gui
