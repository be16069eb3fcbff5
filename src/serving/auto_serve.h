// Auto serve: with it on, a machine's channel is a file server for the operator at the
// control. A received program that holds a command asks the PC to send a file back (Get),
// save the next program (Save), send the saved-files log (Log), or wait again (Reset); an
// AutoSave line names the program it is in. AutoServe is the engine's serve handler
// (engine/serve_handler.h) while attached and works through the engine's public operations.
#pragma once

#include "engine/attachment.h"
#include "engine/channel_observer.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace lathmere {

class ChannelEngine;
class TimerService;
struct MachineSettingsRecord;
struct MachineFileName;

// Values of `receive_or_send` the dispatcher uses.
enum AutoServeState : int {
  kServeWait = 0,      // no command: wait for one
  kServeSend = 101,    // Get or Log: send `global_filename`
  kServeReceive = 102, // Save: receive the next program into `global_filename`
  kServeReset = 103,   // stop and wait for a command
  kServeAutoSave = 104 // the received program names itself
};

class AutoServe {
 public:
  // `timers` is the channel's timer service (the one the engine runs on).
  AutoServe(ChannelEngine& engine, TimerService& timers);
  ~AutoServe();
  AutoServe(const AutoServe&) = delete;
  AutoServe& operator=(const AutoServe&) = delete;

  // Becomes the engine's serve handler: the dispatch after a reception (after_reception),
  // the reset state 103, AutoSave names and the log of saved files. detach() and the
  // destructor end it. Call both on the channel's thread.
  void attach();
  void detach();

  // The folder used when `DefaultReadDirectory` or `DefaultSaveDirectory` is empty (the
  // file browser's folder); the data folder when not set.
  void set_browser_folder(std::function<QString()> folder) { browser_folder_ = std::move(folder); }

  // Scans the first ten received lines for a command; sets `global_filename`.
  int get_command_in_editor();
  // Carries out the state in `receive_or_send` (nothing when auto serve is off).
  void set_receive_or_send();
  // Loads the file into the editor, or the not-found program; false when it was missing.
  bool get_file(const QString& file_name);
  // The dispatch after a reception ended with auto serve on.
  void after_reception();
  // Adds a saved file to "log.nc"; a failure is shown in the status line.
  bool log_saved_file(const QString& name);
  // The save name of an `AutoSaveCommand` line (empty when the line names nothing).
  QString auto_save_name(const QString& line);
  // What the send now starting is to auto serve (a Get, the log, or None).
  ServeRole send_role() const;
  // "log.nc" in the data folder: the saved-files log.
  QString log_file_path() const;

 private:
  MachineSettingsRecord& rec();
  QString fallback_folder() const;
  // Saves the program a Save or AutoSave announced under `global_filename` and logs it.
  // Returns false when the save was made and failed (the status line says why); true when
  // it was saved or the name was refused (nothing is saved then, by the folder rules).
  bool save_announced_program();
  // A received program whose save failed stays in the editor, marked as not saved: the
  // Receive that follows keeps it as it keeps any unsaved text (headless: saved under a new
  // name; with an operator: asked), and does not listen when it cannot.
  void keep_unsaved_program();
  // Presses Receive; true when the channel listens. When it does not (unsaved text that
  // could not be kept, a port that did not open) it is idle, drops what the control sends,
  // its buttons are back and the status line says why.
  bool listen();
  void serve_not_found(const QString& file_name, bool path_missing);
  void take_command_name(const MachineFileName& name);
  QString refusal_text(bool save, const QString& name) const;

  ChannelEngine& engine_;
  TimerService& timers_;
  std::function<QString()> browser_folder_;
  // The name text of the last Get or Save command that was refused (it left the folder).
  QString refused_name_;
  // An AutoSave line of the reception now ending named a file outside the save folder.
  bool autosave_refused_ = false;
  class Handler;
  std::unique_ptr<Handler> handler_;
  Attachment attachment_;
};

}  // namespace lathmere
