/*
 * Tests the translation table. load_language compares the chosen language with the previous one:
 * it either applies a ".lang" file's [Language] section, asks for a reset to English, or does
 * nothing. lang(key) reads the shared table, and set_all_defaults and set_message_defaults restore
 * English. The fixture gives each test a temporary data folder and resets the table before and
 * after, so one test's language does not reach the next. The tests cover encodings, missing keys
 * and files, a shared fallback key, fixed texts, file listing and reading from other threads.
 */
#include "settings/language.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace lathmere {
namespace {

// The name load_language treats as English, used for both the new and the previous choice.
const QString kEnglish = QString::fromLatin1(kDefaultEnglish);

class LanguageFile : public ::testing::Test {
 protected:
  // The table is shared by the whole process, so it is reset both here and in TearDown.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    data_folder_ = dir_.path() + u'/';
    set_all_defaults();
  }
  void TearDown() override { set_all_defaults(); }

  void write(const QString& name, const QByteArray& bytes) {
    QFile f(data_folder_ + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  // Every entry but the named ones shows its English default.
  void expect_english_except(std::initializer_list<LangKey> changed) {
    for (int i = 0; i < kLangEntryCount; ++i) {
      const auto key = static_cast<LangKey>(i);
      if (std::find(changed.begin(), changed.end(), key) != changed.end()) continue;
      EXPECT_EQ(lang(key), lang_default(key)) << lang_key_name(key).toStdString() << " (" << i << ")";
    }
  }

  QTemporaryDir dir_;
  QString data_folder_;
};

// An empty previous choice means nothing was chosen before. A successful load leaves the message
// empty.
TEST_F(LanguageFile, OnlyReadyChangesReadyAlone) {
  write(QStringLiteral("Deutsch.lang"), "[Language]\r\nT_READY=Bereit\r\n");
  QString message;
  EXPECT_EQ(load_language(QStringLiteral("Deutsch.lang"), QString(), data_folder_, &message),
            LanguageLoadResult::Apply);
  EXPECT_TRUE(message.isEmpty());
  EXPECT_EQ(lang(T_READY), QStringLiteral("Bereit"));
  expect_english_except({T_READY});
}

// On ResetToEnglish the caller does the reset itself by calling set_all_defaults, as this test
// does.
TEST_F(LanguageFile, SwitchingBackToEnglishRestoresEverything) {
  write(QStringLiteral("fr.lang"),
        "[Language]\nT_READY=Pret\nT_SEND=Envoyer\nT_SECOND=Seconde\nT_SERIAL_PORT_NOT_FOUND=Port absent\n");
  ASSERT_EQ(load_language(QStringLiteral("fr.lang"), kEnglish, data_folder_),
            LanguageLoadResult::Apply);
  EXPECT_EQ(lang(T_SEND), QStringLiteral("Envoyer"));
  EXPECT_EQ(lang(T_SECOND), QStringLiteral("Seconde"));

  ASSERT_EQ(load_language(kEnglish, QStringLiteral("fr.lang"), data_folder_),
            LanguageLoadResult::ResetToEnglish);
  set_all_defaults();
  expect_english_except({});
  EXPECT_EQ(lang(T_READY), QStringLiteral("Ready"));
  // These two entries have empty English texts, so the French ones must be gone after the reset.
  EXPECT_TRUE(lang(T_SECOND).isEmpty());
  EXPECT_TRUE(lang(T_SERIAL_PORT_NOT_FOUND).isEmpty());
}

// English after English, or an empty name, gives NothingToDo and the Italian table stays.
TEST_F(LanguageFile, ChoosingEnglishTwiceOrNothingChangesNothing) {
  write(QStringLiteral("it.lang"), "[Language]\nT_READY=Pronto\n");
  ASSERT_EQ(load_language(QStringLiteral("it.lang"), QString(), data_folder_),
            LanguageLoadResult::Apply);
  EXPECT_EQ(load_language(kEnglish, kEnglish, data_folder_), LanguageLoadResult::NothingToDo);
  EXPECT_EQ(load_language(QString(), QStringLiteral("it.lang"), data_folder_),
            LanguageLoadResult::NothingToDo);
  EXPECT_EQ(lang(T_READY), QStringLiteral("Pronto"));  // the table was left alone
  // At start-up nothing was chosen before: English is a reset.
  EXPECT_EQ(load_language(kEnglish, QString(), data_folder_), LanguageLoadResult::ResetToEnglish);
}

// The same text is stored as UTF-16 little-endian, UTF-16 big-endian and UTF-8, each with a
// byte-order mark. Every file must fill the same two entries.
TEST_F(LanguageFile, Utf16AndUtf8WithByteOrderMark) {
  const QString text = QStringLiteral(u"[Language]\r\nT_READY=\u0413\u043e\u0442\u043e\u0432\u043e\r\n"
                                      u"T_SEND=\u9001\u4fe1\r\n");
  QStringEncoder utf16le(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
  write(QStringLiteral("ru16.lang"), utf16le.encode(text));
  QStringEncoder utf16be(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom);
  write(QStringLiteral("ru16be.lang"), utf16be.encode(text));
  write(QStringLiteral("ru8.lang"), QByteArray("\xEF\xBB\xBF") + text.toUtf8());

  for (const char* name : {"ru16.lang", "ru16be.lang", "ru8.lang"}) {
    // Names the file in any failure inside this pass.
    SCOPED_TRACE(name);
    ASSERT_EQ(load_language(QString::fromLatin1(name), kEnglish, data_folder_),
              LanguageLoadResult::Apply);
    EXPECT_EQ(lang(T_READY), QStringLiteral(u"\u0413\u043e\u0442\u043e\u0432\u043e"));
    EXPECT_EQ(lang(T_SEND), QStringLiteral(u"\u9001\u4fe1"));
    expect_english_except({T_READY, T_SEND});
  }
}

// Without a mark, bytes that form valid UTF-8 are read as UTF-8; other bytes are read one
// character each.
TEST_F(LanguageFile, WithoutByteOrderMarkUtf8OrOneCharacterAByte) {
  // "Prêt" and "Reçu" as written by an editor using Windows-1252/Latin-1.
  write(QStringLiteral("fr.lang"), "[Language]\nT_READY=Pr\xEAt\nT_RECEIVED=Re\xE7u\n");
  ASSERT_EQ(load_language(QStringLiteral("fr.lang"), QString(), data_folder_),
            LanguageLoadResult::Apply);
  EXPECT_EQ(lang(T_READY), QStringLiteral(u"Pr\u00eat"));
  EXPECT_EQ(lang(T_RECEIVED), QStringLiteral(u"Re\u00e7u"));
  // The same texts as a UTF-8 editor saves them, without a byte-order mark.
  write(QStringLiteral("fr8.lang"), "[Language]\nT_READY=Pr\xC3\xAAt\nT_RECEIVED=Re\xC3\xA7u\n");
  ASSERT_EQ(load_language(QStringLiteral("fr8.lang"), QStringLiteral("fr.lang"), data_folder_),
            LanguageLoadResult::Apply);
  EXPECT_EQ(lang(T_READY), QStringLiteral(u"Pr\u00eat"));
  EXPECT_EQ(lang(T_RECEIVED), QStringLiteral(u"Re\u00e7u"));
}

// A missing file still returns Apply. The message gives its full path, and the earlier Spanish
// text is gone too, so every entry is English.
TEST_F(LanguageFile, MissingFileLeavesEnglishAndSaysSo) {
  write(QStringLiteral("es.lang"), "[Language]\nT_READY=Listo\n");
  ASSERT_EQ(load_language(QStringLiteral("es.lang"), QString(), data_folder_),
            LanguageLoadResult::Apply);
  QString message;
  EXPECT_EQ(load_language(QStringLiteral("gone.lang"), QStringLiteral("es.lang"), data_folder_, &message),
            LanguageLoadResult::Apply);
  EXPECT_TRUE(message.contains(data_folder_ + QStringLiteral("gone.lang"))) << message.toStdString();
  expect_english_except({});
}

// Only the [Language] section counts, and its name and keys match without case. T_SEND under
// [Other] is ignored, and "T_CLEAR=" sets an empty text.
TEST_F(LanguageFile, KeysMissingFromTheFileKeepTheirEnglishText) {
  // A key present with an empty value is a translation to an empty text.
  write(QStringLiteral("x.lang"), "; comment\n[Other]\nT_SEND=Not this\n[language]\nt_send=Senden\nT_CLEAR=\n");
  ASSERT_EQ(load_language(QStringLiteral("x.lang"), QString(), data_folder_), LanguageLoadResult::Apply);
  EXPECT_EQ(lang(T_SEND), QStringLiteral("Senden"));
  EXPECT_TRUE(lang(T_CLEAR).isEmpty());
  expect_english_except({T_SEND, T_CLEAR});
}

// Before any load, the entry shows its own English default. When a file lacks its key, the entry
// takes the text of T_CANT_FIND_INI_FILE. A file that has the key uses its own text.
TEST_F(LanguageFile, CannotSaveEntryFallsBackToTheSharedKey) {
  write(QStringLiteral("shared.lang"), "[Language]\nT_CANT_FIND_INI_FILE=INI fehlt\n");
  write(QStringLiteral("own.lang"),
        "[Language]\nT_CANT_FIND_INI_FILE=INI fehlt\nT_CANT_SAVE_WHEN_SENDING=Speichern beim Senden nicht moeglich\n");

  EXPECT_EQ(lang(T_CANT_SAVE_WHEN_SENDING), QStringLiteral("Cannot save when sending in progress"));
  load_language(QStringLiteral("shared.lang"), QString(), data_folder_);
  EXPECT_EQ(lang(T_CANT_FIND_INI_FILE), QStringLiteral("INI fehlt"));
  EXPECT_EQ(lang(T_CANT_SAVE_WHEN_SENDING), QStringLiteral("INI fehlt"));

  load_language(QStringLiteral("own.lang"), QStringLiteral("shared.lang"), data_folder_);
  EXPECT_EQ(lang(T_CANT_FIND_INI_FILE), QStringLiteral("INI fehlt"));
  EXPECT_EQ(lang(T_CANT_SAVE_WHEN_SENDING), QStringLiteral("Speichern beim Senden nicht moeglich"));
}

// TEXT_ entries have no key name, so no line in a file can change them.
TEST_F(LanguageFile, FixedTextsStayEnglish) {
  write(QStringLiteral("x.lang"), "[Language]\nExit=Beenden\nOK=Jawohl\nTEXT_EXIT=Beenden\n");
  load_language(QStringLiteral("x.lang"), QString(), data_folder_);
  EXPECT_EQ(lang(TEXT_EXIT), QStringLiteral("Exit"));
  EXPECT_EQ(lang(TEXT_OK), QStringLiteral("OK"));
  EXPECT_TRUE(lang_key_name(TEXT_EXIT).isEmpty());
}

// A name that holds a folder is used as given. A bare name is joined to the data folder, so the
// decoy copy there is not read.
TEST_F(LanguageFile, NameWithAFolderIsUsedAsGiven) {
  QTemporaryDir elsewhere;
  const QString path = elsewhere.filePath(QStringLiteral("nl.lang"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Language]\nT_READY=Klaar\n");
  }
  write(QStringLiteral("nl.lang"), "[Language]\nT_READY=Wrong folder\n");
  ASSERT_EQ(load_language(path, QString(), data_folder_), LanguageLoadResult::Apply);
  EXPECT_EQ(lang(T_READY), QStringLiteral("Klaar"));
  EXPECT_EQ(language_file_path(QStringLiteral("nl.lang"), data_folder_), data_folder_ + QStringLiteral("nl.lang"));
}

// set_message_defaults resets only entries marked as messages. Window texts such as T_SEND keep
// their translation until set_all_defaults runs.
TEST_F(LanguageFile, MessageDefaultsLeaveWindowTextsAlone) {
  write(QStringLiteral("de.lang"), "[Language]\nT_READY=Bereit\nT_SEND=Senden\n");
  load_language(QStringLiteral("de.lang"), QString(), data_folder_);
  ASSERT_TRUE(lang_is_message(T_READY));
  ASSERT_FALSE(lang_is_message(T_SEND));
  set_message_defaults();
  EXPECT_EQ(lang(T_READY), QStringLiteral("Ready"));
  EXPECT_EQ(lang(T_SEND), QStringLiteral("Senden"));
  set_all_defaults();
  EXPECT_EQ(lang(T_SEND), QStringLiteral("Send"));
}

// Only regular files ending in ".lang" in any case are listed. A folder named d.lang, a backup
// copy and other files are left out.
TEST_F(LanguageFile, ListsTheLanguageFilesOfTheDataFolder) {
  write(QStringLiteral("b.lang"), "");
  write(QStringLiteral("A.LANG"), "");
  write(QStringLiteral("c.lang.bak"), "");
  write(QStringLiteral("DNC.ini"), "");
  ASSERT_TRUE(QDir(data_folder_).mkdir(QStringLiteral("d.lang")));
  EXPECT_EQ(language_files(data_folder_), (QStringList{QStringLiteral("A.LANG"), QStringLiteral("b.lang")}));
}

// Each key is named as in the code. Every named key starts with "T_" and no two are equal ignoring
// case, because files match keys without case. Unnamed entries are skipped.
TEST(LanguageTable, KeysAreTheNamesLanguageFilesUse) {
  EXPECT_EQ(lang_key_name(T_READY), QStringLiteral("T_READY"));
  EXPECT_EQ(lang_key_name(T_Size), QStringLiteral("T_Size"));
  EXPECT_EQ(lang_key_name(T_OPTIONS_REQUIRE_RESTART), QStringLiteral("T_OPTIONS_REQUIRE_RESTART"));
  EXPECT_EQ(lang_default(T_CANT_FIND_DIRS_SECTION_IN_DNCINI_FILE),
            QStringLiteral("Can't Find \"Dirs\" Section in DNC.INI File"));
  EXPECT_EQ(lang_default(T_BACKUP_DIRECTORY), QStringLiteral("Backup Cartella"));
  QSet<QString> seen;
  for (int i = 0; i < kLangEntryCount; ++i) {
    const QString name = lang_key_name(static_cast<LangKey>(i));
    if (name.isEmpty()) continue;
    EXPECT_TRUE(name.startsWith(QStringLiteral("T_"))) << name.toStdString();
    EXPECT_FALSE(seen.contains(name.toUpper())) << "duplicate key " << name.toStdString();
    seen.insert(name.toUpper());
  }
}

// Readers on other threads see whole texts while the GUI thread switches languages.
TEST_F(LanguageFile, ReadersOnOtherThreadsWhileSwitching) {
  write(QStringLiteral("a.lang"), "[Language]\nT_READY=Alpha\n");
  write(QStringLiteral("b.lang"), "[Language]\nT_READY=Beta\n");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // Three readers read T_READY until stopped. Any text other than the three whole values counts
    // as bad.
    readers.emplace_back([&] {
      while (!stop.load()) {
        const QString s = lang(T_READY);
        if (s != QStringLiteral("Ready") && s != QStringLiteral("Alpha") && s != QStringLiteral("Beta")) ++bad;
      }
    });
  }
  QString previous = kEnglish;
  for (int i = 0; i < 200; ++i) {
    // i cycles through English, a.lang and b.lang. At i = 0, English after English does nothing;
    // at i = 3, English after b.lang asks for a reset.
    const QString name = (i % 3 == 0) ? kEnglish : (i % 3 == 1 ? QStringLiteral("a.lang") : QStringLiteral("b.lang"));
    // The reset is done here because load_language only reports ResetToEnglish.
    if (load_language(name, previous, data_folder_) == LanguageLoadResult::ResetToEnglish) set_all_defaults();
    previous = name;
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace lathmere
