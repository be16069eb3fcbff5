/*
 * Builds the channel engine's EngineTexts record in the current language: each field is looked up
 * through lang() with its own T_ key when the function is called, so a record built before the
 * language changes keeps the earlier texts.
 */
#include "app/engine_texts.h"

#include "settings/language.h"

namespace lathmere {

EngineTexts engine_texts_from_language() {
  EngineTexts t;
  t.ready = lang(T_READY);
  t.not_connected = lang(T_NOT_CONNECTED);
  t.cannot_init = lang(T_CANNOT_INITIALIZE_SERIAL_PORT);
  t.waiting_for_server_command = lang(T_WAITING_FOR_SERVER_COMMAND);
  t.waiting_for_data = lang(T_WAITING_FOR_DATA);
  t.waiting_to_receive_file = lang(T_WAITING_TO_RECEIVE_FILE);
  t.sending_data = lang(T_SENDING_DATA);
  t.send_cancelled = lang(T_SEND_CANCELED);
  t.finished_sending = lang(T_FINISHED_SENDING);
  t.waiting_for_remote_start = lang(T_WAITING_FOR_REMOTE_START);
  t.sent = lang(T_SENT);
  t.chars = lang(T_CHARS);
  t.receiving_data = lang(T_RECEIVING_DATA);
  t.receiving_file = lang(T_RECEIVING_FILE);
  t.finished_receiving = lang(T_FINISHED_RECEIVING);
  t.file_saved = lang(T_FILE_SAVED);
  t.received = lang(T_RECEIVED);
  t.save = lang(T_SAVE);
  t.path_not_exist = lang(T_PATH_NOT_EXIST);
  t.cant_find = lang(T_CANT_FIND);
  t.filename = lang(T_FILENAME);
  t.closing = lang(T_CLOSING);
  t.subprograms_on = lang(T_SUBPROGRAMS_ON);
  return t;
}

}  // namespace lathmere
