// The events of a channel: every view change and every transfer's start and end, as Qt
// signals that any number of listeners on any thread receive.
//
// Threading: a Channel's ChannelEvents lives on the channel's thread and is emitted only
// there, after the channel's snapshot holds the new state. Connect from any thread with
// a receiver (context object) that lives on the listener's thread: the default
// Qt::AutoConnection then queues each signal to that thread, and the listener receives
// the channel's signals one by one in the order they were emitted. Never connect with
// Qt::DirectConnection or Qt::BlockingQueuedConnection from another thread: the slot
// would run on (or stall) the channel's thread.
//
// The Workspace has one ChannelEvents of its own (living on the thread that built the
// workspace) that forwards the signals of all its channels, so a front end connects once;
// the machine index in every signal tells the channels apart. Per channel the order is
// kept; between channels it is not defined.
//
// Ownership: a Channel owns its ChannelEvents; it stays valid (and silent) after the
// channel is shut down until the Channel is destroyed.
#pragma once

#include "editor/program_buffer.h"
#include "engine/channel_observer.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace lathmere {

// What a view needs to draw a BufferChange without reading the buffer, which belongs to
// the channel's thread: the lines the change names and the buffer's state after it.
struct BufferDrawing {
  // Reset: every line; Appended: the added lines; LineChanged: the new line; else empty.
  QStringList lines;
  int line_count = 0;   // lines in the buffer after the change
  int active_line = 0;  // 1-based; 0: none
  bool active_line_shown = false;
  int caret_line = 1;
  bool read_only = false;
  bool modified = false;
  // The buffer's text revision after the change (ProgramBuffer::revision): an editor
  // view hands it back with the operator's edits (Channel::commit_edits).
  std::uint64_t revision = 0;
  // The change is an editor view's own edits committed (Channel::commit_edits): the view
  // that made them already shows the text.
  bool from_view = false;
};

// The drawing of `change` in `buffer` (called on the channel's thread).
BufferDrawing buffer_drawing(const ProgramBuffer& buffer, const BufferChange& change);

class ChannelEvents final : public QObject {
  Q_OBJECT

 public:
  // Registers the signals' argument types for queued connections.
  explicit ChannelEvents(QObject* parent = nullptr);

 signals:
  // The status line, its colour state, and whether the note reports a failure.
  void status_note(int machine, const QString& text, lathmere::NoteColour colour, lathmere::NoteLevel level);
  void buffer_changed(int machine, const lathmere::BufferChange& change, const lathmere::BufferDrawing& drawing);
  // percent 0..100; visible false hides the progress bar.
  void progress(int machine, int percent, bool visible);
  void file_name(int machine, const QString& full_name);
  void xon_indicator(int machine, bool on);
  void buttons_enabled(int machine, bool enabled);
  // The port summary line and whether the port is open.
  void port_line(int machine, const QString& text, bool open);
  void transfer_started(int machine, lathmere::TransferKind kind, const QString& file_name);
  void transfer_ended(int machine, const lathmere::TransferEnd& end);
};

// Connects every signal of `from` to the same signal of `to` (forwarding, emitted on the
// thread that emits `from`).
void forward_channel_events(ChannelEvents& from, ChannelEvents& to);

}  // namespace lathmere

Q_DECLARE_METATYPE(lathmere::NoteColour)
Q_DECLARE_METATYPE(lathmere::NoteLevel)
Q_DECLARE_METATYPE(lathmere::BufferChange)
Q_DECLARE_METATYPE(lathmere::BufferDrawing)
Q_DECLARE_METATYPE(lathmere::TransferKind)
Q_DECLARE_METATYPE(lathmere::TransferEnd)
