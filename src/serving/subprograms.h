// Loops and subprograms while a program is drip-fed from the editor: a line "(LOOP n,m)"
// sends block N n again m more times; M98/M198 P n sends subprogram n (a file in the read
// folder, or an O block in the editor) in place of the call, M99 returns after the call,
// and M30 ends the main program. The machine receives one flat program.
// SubprogramExpander is the engine's loop and subprogram send-line filters while attached
// (engine/send_line_filter.h).
#pragma once

#include "engine/attachment.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace lathmere {

class ChannelEngine;
class ProgramBuffer;
class TimerService;
struct MachineSettingsRecord;

inline constexpr int kBlockNotFound = -999;
inline constexpr int kMaxSubprogramLevel = 5;

// The editor line (1-based) of block N `num`, searching from `start_line` through the last
// line; with `use_subprograms` the search stops after a line holding M99 or M30.
int find_block(const ProgramBuffer& buffer, bool use_subprograms, int num, int start_line);

// The file of subprogram `number`: `DefaultReadDirectory` (else `fallback_folder`) +
// `SubFilePrefix` + at least four digits + `DefaultExtension` (none when it is ".*").
QString subprogram_file_name(const MachineSettingsRecord& r, int number, const QString& fallback_folder);

// Reads a subprogram file and hands each line to `sender` until the end, a line holding
// M99, or `sender` returning false. Lines holding "%" or M99 and lines beginning with "O"
// or ":" are not handed over. False (and *error) when the file cannot be read.
bool send_subprogram_file(const QString& path, const std::function<bool(const QString&)>& sender,
                          QString* error = nullptr);

// The frame's subprogram label: "Subs" while subprograms are expanded, else empty.
QString subprogram_label(const MachineSettingsRecord& r);

class SubprogramExpander {
 public:
  // `timers` is the channel's timer service (the one the engine runs on).
  SubprogramExpander(ChannelEngine& engine, TimerService& timers);
  ~SubprogramExpander();
  SubprogramExpander(const SubprogramExpander&) = delete;
  SubprogramExpander& operator=(const SubprogramExpander&) = delete;

  // Attaches loop_line as the engine's Loop-stage filter and subprogram_line as its
  // Subprogram-stage filter; detach() and the destructor remove them. On the channel's thread.
  void attach();
  void detach();
  // The folder used when `DefaultReadDirectory` is empty; the data folder when not set.
  void set_browser_folder(std::function<QString()> folder) { browser_folder_ = std::move(folder); }

  // A "(LOOP n,m)" line as read from the editor. False: the line is not sent (the engine
  // goes on with `global_line_index` + 1).
  bool loop_line(QString& line);
  // The prepared line: M30, M98/M198 and M99 handling. False: the line is not sent. A call
  // served from a file replaces the line by the file's prepared lines.
  bool subprogram_line(QString& line);

 private:
  MachineSettingsRecord& rec();
  QString fallback_folder() const;
  void stop_send(const QString& title, const QString& line);
  bool enter_level(const QString& line);
  bool call_from_file(const QString& path, QString& line);

  ChannelEngine& engine_;
  TimerService& timers_;
  std::function<QString()> browser_folder_;
  class Filter;
  std::unique_ptr<Filter> loop_filter_;
  std::unique_ptr<Filter> subprogram_filter_;
  Attachment loop_attachment_;
  Attachment subprogram_attachment_;
};

}  // namespace lathmere
