/*
 * Keeps one program-wide table of display texts, indexed by LangKey and filled at first use with
 * the built-in English defaults from kEntries. load_language turns a language name into a path,
 * parses the file as INI, reads each keyed entry over a fresh English copy, then publishes the
 * whole array at once under the write lock. lang copies single texts out under the shared lock, so
 * readers on any thread see either the old array or the new one. set_message_defaults and
 * set_all_defaults reset part or all of the table to English. Entries are found by position, so
 * kEntries must list exactly one row per LangKey, in the enum's order.
 */
#include "settings/language.h"

#include "settings/data_folder.h"

#include "settings/ini_file.h"

#include <QDir>
#include <QFile>

#include <array>
#include <mutex>
#include <shared_mutex>

namespace lathmere {
namespace {

using namespace Qt::StringLiterals;

// Stored as a bool; kMessage rows are the only ones set_message_defaults resets and the only ones
// for which lang_is_message returns true.
enum Kind : bool { kWindow = false, kMessage = true };

// Row i describes LangKey i, since every lookup indexes kEntries by the key's value. A row left
// out at the end of the initializer would be value-initialized: null key, null English and
// kWindow, which acts as an empty fixed text.
struct EntryDef {
  const char* key;          // read under this name; nullptr: a fixed text
  const char16_t* english;  // nullptr: no default (empty)
  // Decides whether set_message_defaults resets this entry.
  Kind kind;
};

// In the order the entries are read from a language file.
constexpr std::array<EntryDef, kLangEntryCount> kEntries{{
    {"T_RECEIVE", u"Receive", kWindow},
    {"T_WAITING_FOR_REMOTE_START", u"Waiting For Remote Start", kMessage},
    {"T_WAITING_FOR_SERVER_COMMAND", u"Waiting for Server Command", kMessage},
    {"T_NO_FILE_SELECTED", u"No File Selected", kMessage},
    {"T_NOTHING_IN_EDIT_WINDOW", u"Nothing in Edit Window", kMessage},
    {"T_MUST_TURN_OFF_AUTOSERVE_TO_LOAD_FILE", u"Must Turn Off Auto Serve to Load File", kMessage},
    {"T_DO_YOU_WANT_TO_TURN_IT_OFF", u"Do you want to turn it off?", kMessage},
    {"T_CANCEL", u"Cancel", kWindow},
    {"T_CLEAR", u"Clear", kWindow},
    {"T_READY", u"Ready", kMessage},
    {"T_SETUP_SHEET", u"Setup Sheet", kWindow},
    {"T_NAME", u"Name", kMessage},
    {"T_Size", u"Size", kMessage},
    {"T_TYPE", u"Type", kMessage},
    {"T_MODIFIED", u"Modified", kMessage},
    {"T_CURRENT_FORMAT", u"Current Format", kWindow},
    {"T_SERIAL_FORMAT", u"Serial Format", kWindow},
    {"T_FILES", u"Files", kWindow},
    {"T_NONE", u"None", kWindow},
    {"T_ODD", u"Odd", kWindow},
    {"T_Even", u"Even", kWindow},
    {"T_CHAR_20", u"Char #20", kWindow},
    {"T_SECOND_PERCENT", u"Second %", kWindow},
    {"T_SECONDS_AFTER", u"Seconds After", kWindow},
    {"T_INPUT_SCRIPT", u"Input Script: (runs for every received line)", kWindow},
    {"T_STRIP_COMMENTS_WHEN_SENDING", u"Strip Comments When Sending", kWindow},
    {"T_STRIP_BLANK_LINES", u"Strip Blank Lines", kWindow},
    {"T_ALREADY_EXISTS", u"Already Exists", kMessage},
    {"T_STRIP_CHARACTERS", u"Strip Characters - Send/Receive", kWindow},
    {"T_START_AND_END", u"Start and End", kWindow},
    {"T_WAITING_FOR_DATA", u"Waiting For Data", kMessage},
    {"T_CANNOT_INITIALIZE_SERIAL_PORT", u"Cannot Initialize Serial Port", kMessage},
    {"T_SERIAL_PORT_NOT_FOUND", nullptr, kMessage},
    {"T_SETTINGS", u"Settings", kWindow},
    {"T_HELP", u"Help", kWindow},
    {"T_UP_ONE_LEVEL", u"Up One Level", kWindow},
    {"T_LOAD", u"Load", kWindow},
    {"T_PRINT_FILE", u"Print File", kWindow},
    {"T_NOT_CONNECTED", u"Not Connected", kMessage},
    {"T_MACHINE", u"Machine", kWindow},
    {"T_FILENAME", u"Filename", kWindow},
    {"T_SAVE", u"Save", kWindow},
    {"T_PRINT_WINDOW", u"Print Window", kWindow},
    {"T_CLOSE", u"Close", kWindow},
    {"T_RENUMBER", u"Renumber", kWindow},
    {"T_LOAD_FROM_VANTOR", u"Load From Vantor", kWindow},
    {"T_SEND_TO_VANTOR", u"Send to Vantor", kWindow},
    {"T_DNC_FROM_VANTOR", u"DNC From Vantor", kWindow},
    {"T_DIRECT_FILE", u"Direct File", kWindow},
    {"T_AUTO_SERVE", u"Auto Serve", kWindow},
    {"T_BAUD_RATE", u"Baud Rate", kWindow},
    {"T_DATA_BITS", u"Data Bits", kWindow},
    {"T_STOP_BITS", u"Stop Bits", kWindow},
    {"T_HANDSHAKING", u"Handshaking", kWindow},
    {"T_FORMAT", u"Format", kWindow},
    {"T_END_OF_LINE", u"End of Line", kWindow},
    {"T_PARITY", u"Parity", kWindow},
    {"T_DEFAULT_READ_AND_DISPLAY_DIRECTORY", u"Default Read and Display Directory:", kWindow},
    {"T_DEFAULT_SAVE_DIRECTORY", u"Default Save Directory", kWindow},
    {"T_STRIP_COMMENTS", u"Strip Comments", kWindow},
    {"T_START_COMMENT_CHARACTER", u"Start Comment Character", kWindow},
    {"T_END_COMMENT_CHARACTER", u"End Comment Character", kWindow},
    {"T_SEND_EXTRA_CHARACTERS", u"Send Extra Characters", kWindow},
    {"T_BEFORE_FILE", u"Before File", kWindow},
    {"T_AFTER_FILE", u"After File", kWindow},
    {"T_CHARACTER_DELAY_MILLISECONDS", u"Character Delay Milliseconds", kWindow},
    {"T_DEFAULT_FILE_EXTENSION", u"Default File Extention", kWindow},
    {"T_END_RECEIVE_FILE_ON", u"End Receive File On", kWindow},
    {"T_STRING", u"String", kWindow},
    {"T_WAIT_FOR_SIGNAL_FROM_MACHINE_BEFORE_SEND", u"Wait for Signal From Machine Before Send", kWindow},
    {"T_USE_AUTO_SERVE_DNC", u"Use Auto Serve DNC", kWindow},
    {"T_SERVER_COMMAND_STRINGS", u"Server Command Strings", kWindow},
    {"T_GET_FILE", u"Get File", kWindow},
    {"T_SAVE_FILE", u"Save File", kWindow},
    {"T_GET_LOG", u"Get Log", kWindow},
    {"T_RESET", u"Reset", kWindow},
    {"T_AUTO_SAVE", u"Auto Save", kWindow},
    {"T_LOAD_FILE", u"Load File", kWindow},
    {"T_SAVE_AS", u"Save As", kWindow},
    {"T_SEND", u"Send", kWindow},
    {"T_SEND_TEXT", u"Send Text", kWindow},
    {"T_RECEIVE_TEXT", u"Receive Text", kWindow},
    {"T_CHARACTER_TRANSLATION_FILE", u"Character Translation File", kWindow},
    {"T_PRINT", u"Print", kWindow},
    {"T_FILE", u"File", kWindow},
    {"T_CONFIGURATION", u"Configuration", kWindow},
    {"T_DIRECTORY_SHORTCUTS", u"Directory Shortcuts", kWindow},
    {"T_OUTPUT_SCRIPT", u"Output Script: (runs for every sent line)", kWindow},
    {"T_SEND_SCRIPT", u"Send Script: (runs once when send button pressed)", kWindow},
    {"T_RECEIVE_SCRIPT", u"Receive Script: (runs once when receive button pressed)", kWindow},
    {"T_MACHINES", u"Machines", kWindow},
    {"T_SELECT_START", u"Select Start", kWindow},
    {"T_APP_SETTINGS", u"App Settings", kWindow},
    {"T_INDEX", u"Index", kWindow},
    {"T_ABOUT", u"About", kWindow},
    {"T_MACHINE_LIST", u"Machine List", kWindow},
    {"T_ADD_MACHINE_NAME", u"Add Machine Name", kWindow},
    {"T_ADD", u"Add", kWindow},
    {"T_DELETE_MACHINE", u"Delete Machine", kWindow},
    {"T_DELETE", u"Delete", kWindow},
    {"T_DESCRIPTION", u"Description", kWindow},
    {"T_PATH", u"Path", kWindow},
    {"T_EDIT", u"Edit", kWindow},
    {"T_REMOVE", u"Remove", kWindow},
    {"T_RECEIVED", u"Received", kMessage},
    {"T_CHARS", u"Chars", kMessage},
    {"T_CANT_FIND_DIRS_SECTION_IN_DNCINI_FILE", u"Can't Find \"Dirs\" Section in DNC.INI File", kMessage},
    {"T_FINISHED_SENDING", u"Finished Sending", kMessage},
    {"T_FINISHED_RECEIVING", u"Finished Receiving", kMessage},
    {"T_RECEIVING_FILE", u"Receiving File", kMessage},
    {"T_RECEIVING_DATA", u"Receiving Data", kMessage},
    {"T_SENDING_DATA", u"Sending Data", kMessage},
    {"T_SEND_CANCELED", u"Send Cancelled", kMessage},
    {"T_SENT", u"Sent", kMessage},
    {"T_BLOCK", u"Block", kMessage},
    {"T_NOT_FOUND", u"not found", kMessage},
    {"T_IN", u"in", kMessage},
    {"T_ERROR_WRITING_TO", u"Error writing to", kMessage},
    {"T_WAITING_TO_RECEIVE_FILE", u"Waiting to Receive File", kMessage},
    {"T_FILE_SAVED", u"File Saved", kMessage},
    {"T_CANT_FIND", u"Can't find", kMessage},
    {"T_CANT_FIND_DEFAULT_DIRECTORY", u"Can't Find Default Directory", kMessage},
    {"T_CANT_FIND_HELP_FILE", u"Can't Find Help File", kMessage},
    {"T_CLOSING", u"Closing", kMessage},
    {"T_THIS_FEATURE_REQUIRES_VANTOR_EDITOR_TO_BE_INSTALLED", u"This Feature Requires Vantor Editor to be Installed", kMessage},
    {"T_UNABLE_TO_LINK_TO_VANTOR", u"Unable to Link to Vantor", kMessage},
    {"T_VANTOR_DNC_WAITING_FOR_START", u"Vantor DNC Waiting for Start", kMessage},
    {"T_BROWSE", u"Browse", kWindow},
    {"T_SHORTCUT", u"Shortcut", kWindow},
    {"T_NUMBER_OF_COLUMNS", u"Number of Columns", kWindow},
    {"T_PRINT_COLUMNS", u"Print Columns", kWindow},
    {"T_MACHINE_FORMATS", u"Machine Formats", kWindow},
    {"T_SUBPROGRAM", u"Subprogram", kWindow},
    {"T_CANT_RETURN_FROM_SUBPROGRAM", u"Can't Return From Subprogram", kMessage},
    {"T_CANNOT_OPEN_FILE", u"Cannot Open File", kMessage},
    {"T_SUBPROGRAMS_ON", u"Subs", kMessage},
    {"T_LOADED_FROM_VANTOR", u"Loaded from Vantor", kMessage},
    {"T_FILE_LOADED", u"File Loaded", kMessage},
    {"T_ADVANCED", u"Advanced", kWindow},
    {"T_COMM_PORT_BUFFER_SIZE", u"Comm Port Buffer Size", kWindow},
    {"T_OUTPUT_METHOD", u"Output Method", kWindow},
    {"T_CUT", u"Cut", kWindow},
    {"T_COPY", u"Copy", kWindow},
    {"T_PASTE", u"Paste", kWindow},
    {"T_SELECT_ALL", u"Select All", kWindow},
    {"T_FIND", u"Find", kWindow},
    {"T_REPLACE", u"Replace", kWindow},
    {"T_BACKUP_DIRECTORY", u"Backup Cartella", kWindow},
    {"T_FILTER_FILES", u"Filter Files", kWindow},
    {"T_EDITOR_FONT", u"Editor Font", kWindow},
    {"T_FILE_LIST_FONT", u"File List Font", kWindow},
    {"T_ADD_AFTER_SENDING_FILE", u"Add After Sending File", kWindow},
    {"T_USE_SUB_PROGRAMS", u"Use Subprograms", kWindow},
    {"T_DRIP_FEED_FEATURES", u"Drip Feed Features", kWindow},
    {"T_USE_LOOP_COMMAND", u"Use LOOP Command", kWindow},
    {"T_EDIT_NAME", u"Edit Name", kWindow},
    {"T_RENAME", u"Rename", kWindow},
    {"T_SOUNDS", u"Sounds", kWindow},
    {"T_PLAY_SOUND_FILES_FOR_EVENTS", u"Play Sound Files for Events", kWindow},
    {"T_START_SENDING", u"Start Sending", kWindow},
    {"T_START_RECEIVING", u"Start Receiving", kWindow},
    {"T_SEND_BY_CHARACTER", u"Send by Character", kWindow},
    {"T_SEND_BY_LINE", u"Send by Line", kWindow},
    {"T_INSTALL_FOLDER", u"Install Folder", kWindow},
    {"T_USER_DATA_FOLDER", u"User Data Folder", kWindow},
    {"T_SMALL", u"Small", kWindow},
    {"T_LARGE", u"Large", kWindow},
    {"T_BOLD", u"Bold", kWindow},
    {"T_SECOND", nullptr, kWindow},
    {"T_LOG_PROGRAM_NUMBER", u"Log Prog #", kWindow},
    {"T_HIGHLIGHT_ADDRESS", u"Highlight Address", kWindow},
    {"T_ADDRESS", u"Address", kWindow},
    {"T_ADDRESS_COLOR", u"Color", kWindow},
    {"T_ADDRESS_BOLD", u"Bold", kWindow},
    {"T_ADDRESS_BACKGROUND_COLOR", u"Background Color", kWindow},
    {"T_COMMENTS", u"Comments", kWindow},
    {"T_USE_COLOR_HIGHLIGHT", u"Use Address Color Highlight", kWindow},
    {"T_COLOR", u"Color", kWindow},
    {"T_COLORS", u"Colors", kWindow},
    {"T_START_NUMBER", u"Start Number", kWindow},
    {"T_INCREMENT_NUMBER", u"Increment Number", kWindow},
    {"T_EXISTING_ONLY", u"Existing Only", kWindow},
    {"T_ADD_SPACES", u"Add Spaces", kWindow},
    {"T_INCLUDE_COMMENTS", u"Include Comments", kWindow},
    {"T_EDITOR", u"Editor", kWindow},
    {"T_SCRIPTS", u"Scripts", kWindow},
    {"T_PREVIEW", u"Preview", kWindow},
    {"T_CANT_FIND_INI_FILE", u"Can't Find INI file", kMessage},
    {"T_CANNOT_CREATE_FILE", u"Cannot Create File", kMessage},
    {"T_FILE_EXISTS_OVERWRITE", u"File Exists. Overwrite?", kMessage},
    {"T_PATH_NOT_EXIST", u"Path Does Not Exist", kMessage},
    {"T_CANNOT_USE_AUTOSERVE_WHEN_REMOTE_IS_ACTIVE", u"Cannot use Autoserve when Remote is active", kMessage},
    {"T_BAD_IP_ADDRESS_OR_ALREADY_IN_USE", u"Bad IP Address or already in use", kMessage},
    {"T_USE_REMOTE_MOBILE_APP", u"Use Remote Mobile App", kWindow},
    {"T_OPTIONS_REQUIRE_RESTART", u"Options Require Restart When Changed", kMessage},
    {"T_CANT_SAVE_WHEN_SENDING", u"Cannot save when sending in progress", kMessage},
    {nullptr, u"Exit", kWindow},
    {nullptr, u"Comm Port", kWindow},
    {nullptr, u"Remote Control", kWindow},
    {nullptr, u"Options", kWindow},
    {nullptr, u"Multi Server", kWindow},
    {nullptr, u"Server Address", kWindow},
    {nullptr, u"IP Address", kWindow},
    {nullptr, u"Port", kWindow},
    {nullptr, u"Use", kWindow},
    {nullptr, u"OK", kWindow},
    {nullptr, u"Duplicate Port", kMessage},
    {nullptr, u"Filename to Save", kWindow},
    {nullptr, u"These Directories Show in the Directory Shortcut Dropdown", kWindow},
}};

// An entry that older language files give under T_CANT_FIND_INI_FILE; its own key
// wins when the file has it.
constexpr LangKey kSharedKeyEntry = T_CANT_SAVE_WHEN_SENDING;
// kEntries[kSharedKeyOwner].key is the fallback name load_language reads for kSharedKeyEntry. The
// owner is still read under its own key as usual, so one line in an older file fills both entries.
constexpr LangKey kSharedKeyOwner = T_CANT_FIND_INI_FILE;

using Texts = std::array<QString, kLangEntryCount>;

// Callers must pass 0 <= i < kLangEntryCount; there is no bounds check here. A null default gives
// an empty but non-null QString, so T_SECOND yields an empty text rather than a null one.
QString english(int i) {
  const char16_t* e = kEntries[static_cast<std::size_t>(i)].english;
  return e ? QString::fromUtf16(e) : QString(u""_s);
}

// Builds a complete English array. It seeds the table, is the starting point for every language
// load, and is what set_all_defaults publishes.
Texts english_texts() {
  Texts t;
  for (int i = 0; i < kLangEntryCount; ++i) t[static_cast<std::size_t>(i)] = english(i);
  return t;
}

// The program-wide table. Readers copy a text under the read lock (the copy shares
// the string's data); a language switch replaces the texts under the write lock.
struct Table {
  // Shared for lang's reads; exclusive for publish and set_message_defaults.
  std::shared_mutex lock;
  // Starts as English, so lang returns the defaults before any language has been loaded.
  Texts texts = english_texts();
};

// A function-local static is constructed once, on first use, and C++ makes that initialization
// thread-safe. This lets lang be called from any thread before any load.
Table& table() {
  static Table t;
  return t;
}

// Assigns the whole array under the exclusive lock. A reader therefore never sees some entries
// from one language and some from another.
void publish(const Texts& texts) {
  Table& t = table();
  std::unique_lock locker(t.lock);
  t.texts = texts;
}

}  // namespace

// An out-of-range key gives a null QString instead of indexing past the array. The returned copy
// is made while the shared lock is held.
QString lang(LangKey key) {
  if (key < 0 || key >= kLangEntryCount) return QString();
  Table& t = table();
  std::shared_lock locker(t.lock);
  return t.texts[static_cast<std::size_t>(key)];
}

// Reads only the constant kEntries, so it needs no lock and ignores whatever language is loaded.
QString lang_default(LangKey key) {
  if (key < 0 || key >= kLangEntryCount) return QString();
  return english(key);
}

// A null key (the TEXT_ rows) gives a null QString, as does an out-of-range key.
QString lang_key_name(LangKey key) {
  if (key < 0 || key >= kLangEntryCount) return QString();
  const char* k = kEntries[static_cast<std::size_t>(key)].key;
  return k ? QString::fromLatin1(k) : QString();
}

// Out-of-range keys report false rather than indexing past kEntries.
bool lang_is_message(LangKey key) {
  return key >= 0 && key < kLangEntryCount && kEntries[static_cast<std::size_t>(key)].kind == kMessage;
}

// Resets the message rows in place under one exclusive lock and leaves the window texts as they
// are. After an Italian file is loaded, for example, T_READY goes back to "Ready" while T_CANCEL
// keeps its loaded text.
void set_message_defaults() {
  Table& t = table();
  std::unique_lock locker(t.lock);
  for (int i = 0; i < kLangEntryCount; ++i) {
    if (kEntries[static_cast<std::size_t>(i)].kind == kMessage) t.texts[static_cast<std::size_t>(i)] = english(i);
  }
}

// Builds a full English array and replaces the table in one publish, so readers never see a partly
// reset table.
void set_all_defaults() {
  // The message defaults and then the window texts' defaults, in one switch.
  publish(english_texts());
}

// When has_folder_part reports a folder part, the name is the path itself; outside Windows,
// backslashes become '/', so "lang\it.lang" gives "lang/it.lang". Otherwise the name is joined to
// data_folder: "/data" and "it.lang" give "/data/it.lang".
QString language_file_path(const QString& name, const QString& data_folder) {
  if (has_folder_part(name)) {
#ifdef Q_OS_WIN
    return name;
#else
    // name is a const reference, so the replacement is done on a copy.
    QString path = name;
    return path.replace(u'\\', u'/');
#endif
  }
  // No '/' is added when the folder already ends in '/' or the native separator, or when it is
  // empty. An empty folder leaves the bare name, which QFile resolves against the working
  // directory.
  if (data_folder.isEmpty() || data_folder.endsWith(u'/') || data_folder.endsWith(QDir::separator()))
    return data_folder + name;
  return data_folder + u'/' + name;
}

// Returns bare file names, not paths; language_file_path joins them to the folder later. Only
// readable regular files match, sorted by name ignoring case. A folder that does not exist gives
// an empty list.
QStringList language_files(const QString& data_folder) {
  QDir dir(data_folder);
  return dir.entryList({u"*.lang"_s}, QDir::Files | QDir::Readable,
                       QDir::Name | QDir::IgnoreCase);
}

// Compares name with the English name and with previous before touching the table. Only the Apply
// path publishes anything; ResetToEnglish leaves the reset to the caller.
LanguageLoadResult load_language(const QString& name, const QString& previous,
                                 const QString& data_folder, QString* message) {
  // Cleared first so that a message from an earlier call never outlives a successful load.
  if (message) message->clear();
  const QString english_name = QString::fromLatin1(kDefaultEnglish);
  // An empty name leaves the table unchanged.
  if (name.isEmpty()) return LanguageLoadResult::NothingToDo;
  // Choosing English again after English does nothing. Choosing it after a file returns
  // ResetToEnglish without changing the table here.
  if (name == english_name) {
    return previous == english_name ? LanguageLoadResult::NothingToDo
                                    : LanguageLoadResult::ResetToEnglish;
  }

  // Starting from English means a key the file lacks gets its default, never the text of the
  // language loaded before.
  Texts texts = english_texts();
  const QString path = language_file_path(name, data_folder);
  QFile file(path);
  // A missing file still reaches publish, so the table becomes all English and the result is
  // Apply, with the path in *message.
  if (!file.exists()) {
    if (message) *message = u"Language file \"%1\" not found; the English texts are used"_s.arg(path);
  } else if (!file.open(QIODevice::ReadOnly)) {
    if (message) {
      *message = u"Cannot read language file \"%1\": %2; the English texts are used"_s.arg(
          path, file.errorString());
    }
  } else {
    // The whole file is read at once and closed before parsing, so the file is not held open
    // during the loop.
    const QByteArray bytes = file.readAll();
    file.close();
    // Without a byte-order mark: UTF-8 when the bytes are valid UTF-8 (what editors
    // write here), otherwise one character a byte (files from Windows editors).
    const IniDocument doc = IniDocument::parse(decode_text(bytes, NoBomFallback::Utf8OrLatin1).text);
    // Every key is read from this one section; lines in other sections are ignored.
    const QString section = QString::fromLatin1(kLanguageSection);
    for (int i = 0; i < kLangEntryCount; ++i) {
      const EntryDef& e = kEntries[static_cast<std::size_t>(i)];
      // Fixed TEXT_ rows have no key and keep their English text in every language.
      if (!e.key) continue;
      QString& text = texts[static_cast<std::size_t>(i)];
      const QString key = QString::fromLatin1(e.key);
      // Example: if the file has T_CANT_FIND_INI_FILE=X but no T_CANT_SAVE_WHEN_SENDING line, both
      // entries get X. If it has neither, the English text passed as the fallback stays.
      if (i == kSharedKeyEntry && !doc.hasKey(section, key)) {
        text = doc.readString(section, QString::fromLatin1(kEntries[kSharedKeyOwner].key), text);
      } else {
        // The current English text is passed as the fallback value for a missing key.
        text = doc.readString(section, key, text);
      }
    }
  }
  // Published once, after every key has been read, so readers never see a half-loaded language.
  publish(texts);
  return LanguageLoadResult::Apply;
}

}  // namespace lathmere
