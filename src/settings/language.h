// The language table: every text the program shows, under a key, with a built-in
// English default that a language file (an INI file "*.lang" with a section
// [Language] and lines T_KEY=text) can replace.
#pragma once

#include <QString>
#include <QStringList>

namespace lathmere {

// The table's entries. T_ entries are read from language files under their own name;
// TEXT_ entries stay English in every language.
enum LangKey : int {
  T_RECEIVE,
  T_WAITING_FOR_REMOTE_START,
  T_WAITING_FOR_SERVER_COMMAND,
  T_NO_FILE_SELECTED,
  T_NOTHING_IN_EDIT_WINDOW,
  T_MUST_TURN_OFF_AUTOSERVE_TO_LOAD_FILE,
  T_DO_YOU_WANT_TO_TURN_IT_OFF,
  T_CANCEL,
  T_CLEAR,
  T_READY,
  T_SETUP_SHEET,
  T_NAME,
  T_Size,
  T_TYPE,
  T_MODIFIED,
  T_CURRENT_FORMAT,
  T_SERIAL_FORMAT,
  T_FILES,
  T_NONE,
  T_ODD,
  T_Even,
  T_CHAR_20,
  T_SECOND_PERCENT,
  T_SECONDS_AFTER,
  T_INPUT_SCRIPT,
  T_STRIP_COMMENTS_WHEN_SENDING,
  T_STRIP_BLANK_LINES,
  T_ALREADY_EXISTS,
  T_STRIP_CHARACTERS,
  T_START_AND_END,
  T_WAITING_FOR_DATA,
  T_CANNOT_INITIALIZE_SERIAL_PORT,
  T_SERIAL_PORT_NOT_FOUND,
  T_SETTINGS,
  T_HELP,
  T_UP_ONE_LEVEL,
  T_LOAD,
  T_PRINT_FILE,
  T_NOT_CONNECTED,
  T_MACHINE,
  T_FILENAME,
  T_SAVE,
  T_PRINT_WINDOW,
  T_CLOSE,
  T_RENUMBER,
  T_LOAD_FROM_VANTOR,
  T_SEND_TO_VANTOR,
  T_DNC_FROM_VANTOR,
  T_DIRECT_FILE,
  T_AUTO_SERVE,
  T_BAUD_RATE,
  T_DATA_BITS,
  T_STOP_BITS,
  T_HANDSHAKING,
  T_FORMAT,
  T_END_OF_LINE,
  T_PARITY,
  T_DEFAULT_READ_AND_DISPLAY_DIRECTORY,
  T_DEFAULT_SAVE_DIRECTORY,
  T_STRIP_COMMENTS,
  T_START_COMMENT_CHARACTER,
  T_END_COMMENT_CHARACTER,
  T_SEND_EXTRA_CHARACTERS,
  T_BEFORE_FILE,
  T_AFTER_FILE,
  T_CHARACTER_DELAY_MILLISECONDS,
  T_DEFAULT_FILE_EXTENSION,
  T_END_RECEIVE_FILE_ON,
  T_STRING,
  T_WAIT_FOR_SIGNAL_FROM_MACHINE_BEFORE_SEND,
  T_USE_AUTO_SERVE_DNC,
  T_SERVER_COMMAND_STRINGS,
  T_GET_FILE,
  T_SAVE_FILE,
  T_GET_LOG,
  T_RESET,
  T_AUTO_SAVE,
  T_LOAD_FILE,
  T_SAVE_AS,
  T_SEND,
  T_SEND_TEXT,
  T_RECEIVE_TEXT,
  T_CHARACTER_TRANSLATION_FILE,
  T_PRINT,
  T_FILE,
  T_CONFIGURATION,
  T_DIRECTORY_SHORTCUTS,
  T_OUTPUT_SCRIPT,
  T_SEND_SCRIPT,
  T_RECEIVE_SCRIPT,
  T_MACHINES,
  T_SELECT_START,
  T_APP_SETTINGS,
  T_INDEX,
  T_ABOUT,
  T_MACHINE_LIST,
  T_ADD_MACHINE_NAME,
  T_ADD,
  T_DELETE_MACHINE,
  T_DELETE,
  T_DESCRIPTION,
  T_PATH,
  T_EDIT,
  T_REMOVE,
  T_RECEIVED,
  T_CHARS,
  T_CANT_FIND_DIRS_SECTION_IN_DNCINI_FILE,
  T_FINISHED_SENDING,
  T_FINISHED_RECEIVING,
  T_RECEIVING_FILE,
  T_RECEIVING_DATA,
  T_SENDING_DATA,
  T_SEND_CANCELED,
  T_SENT,
  T_BLOCK,
  T_NOT_FOUND,
  T_IN,
  T_ERROR_WRITING_TO,
  T_WAITING_TO_RECEIVE_FILE,
  T_FILE_SAVED,
  T_CANT_FIND,
  T_CANT_FIND_DEFAULT_DIRECTORY,
  T_CANT_FIND_HELP_FILE,
  T_CLOSING,
  T_THIS_FEATURE_REQUIRES_VANTOR_EDITOR_TO_BE_INSTALLED,
  T_UNABLE_TO_LINK_TO_VANTOR,
  T_VANTOR_DNC_WAITING_FOR_START,
  T_BROWSE,
  T_SHORTCUT,
  T_NUMBER_OF_COLUMNS,
  T_PRINT_COLUMNS,
  T_MACHINE_FORMATS,
  T_SUBPROGRAM,
  T_CANT_RETURN_FROM_SUBPROGRAM,
  T_CANNOT_OPEN_FILE,
  T_SUBPROGRAMS_ON,
  T_LOADED_FROM_VANTOR,
  T_FILE_LOADED,
  T_ADVANCED,
  T_COMM_PORT_BUFFER_SIZE,
  T_OUTPUT_METHOD,
  T_CUT,
  T_COPY,
  T_PASTE,
  T_SELECT_ALL,
  T_FIND,
  T_REPLACE,
  T_BACKUP_DIRECTORY,
  T_FILTER_FILES,
  T_EDITOR_FONT,
  T_FILE_LIST_FONT,
  T_ADD_AFTER_SENDING_FILE,
  T_USE_SUB_PROGRAMS,
  T_DRIP_FEED_FEATURES,
  T_USE_LOOP_COMMAND,
  T_EDIT_NAME,
  T_RENAME,
  T_SOUNDS,
  T_PLAY_SOUND_FILES_FOR_EVENTS,
  T_START_SENDING,
  T_START_RECEIVING,
  T_SEND_BY_CHARACTER,
  T_SEND_BY_LINE,
  T_INSTALL_FOLDER,
  T_USER_DATA_FOLDER,
  T_SMALL,
  T_LARGE,
  T_BOLD,
  T_SECOND,
  T_LOG_PROGRAM_NUMBER,
  T_HIGHLIGHT_ADDRESS,
  T_ADDRESS,
  T_ADDRESS_COLOR,
  T_ADDRESS_BOLD,
  T_ADDRESS_BACKGROUND_COLOR,
  T_COMMENTS,
  T_USE_COLOR_HIGHLIGHT,
  T_COLOR,
  T_COLORS,
  T_START_NUMBER,
  T_INCREMENT_NUMBER,
  T_EXISTING_ONLY,
  T_ADD_SPACES,
  T_INCLUDE_COMMENTS,
  T_EDITOR,
  T_SCRIPTS,
  T_PREVIEW,
  T_CANT_FIND_INI_FILE,
  T_CANNOT_CREATE_FILE,
  T_FILE_EXISTS_OVERWRITE,
  T_PATH_NOT_EXIST,
  T_CANNOT_USE_AUTOSERVE_WHEN_REMOTE_IS_ACTIVE,
  T_BAD_IP_ADDRESS_OR_ALREADY_IN_USE,
  T_USE_REMOTE_MOBILE_APP,
  T_OPTIONS_REQUIRE_RESTART,
  T_CANT_SAVE_WHEN_SENDING,
  // Fixed texts: the same in every language.
  TEXT_EXIT,
  TEXT_COMM_PORT,
  TEXT_REMOTE_CONTROL,
  TEXT_OPTIONS,
  TEXT_MULTI_SERVER,
  TEXT_SERVER_ADDRESS,
  TEXT_IP_ADDRESS,
  TEXT_PORT,
  TEXT_USE,
  TEXT_OK,
  TEXT_DUPLICATE_PORT,
  TEXT_FILENAME_TO_SAVE,
  TEXT_DIRECTORY_SHORTCUTS_HINT,
  kLangEntryCount
};

// The LanguageFile setting's value for the built-in texts.
inline constexpr char kDefaultEnglish[] = "Default - English";
inline constexpr char kLanguageSection[] = "Language";

// The current text of an entry. Any thread may call it while the GUI thread switches
// the language: it sees the table before or after the switch, never a mixture.
QString lang(LangKey key);
// The built-in English text (empty for T_SERIAL_PORT_NOT_FOUND and T_SECOND).
QString lang_default(LangKey key);
// The name the entry is read under in a language file ("T_READY"); empty for TEXT_
// entries.
QString lang_key_name(LangKey key);
// Whether the entry is a status or error message (reset by set_message_defaults)
// rather than a window text.
bool lang_is_message(LangKey key);

// Gives the message entries their English defaults.
void set_message_defaults();
// set_message_defaults, then the window texts' English defaults: the whole table.
void set_all_defaults();

enum class LanguageLoadResult {
  NothingToDo,     // no name, or "Default - English" chosen again
  ResetToEnglish,  // "Default - English" after a language file: the caller runs
                   // set_all_defaults and puts the texts on the windows
  Apply,           // the table now holds the file's texts (English for keys it lacks,
                   // all English when the file is missing): put them on the windows
};

// Loads the language "name" (a file name, or "Default - English") after "previous"
// (empty at start-up). A name without a folder part is looked up in data_folder,
// which ends with a separator. When the file is missing or unreadable the English
// texts stay, the result is still Apply and *message says why.
LanguageLoadResult load_language(const QString& name, const QString& previous,
                                 const QString& data_folder, QString* message = nullptr);

// The file a language name refers to.
QString language_file_path(const QString& name, const QString& data_folder);

// The names of the "*.lang" files in data_folder, sorted by name.
QStringList language_files(const QString& data_folder);

}  // namespace lathmere
