/*
 * Turns a buffer change into the data a view needs to draw it, and prepares ChannelEvents for
 * signals queued across threads. buffer_drawing reads the buffer on the channel's thread, so
 * listeners never have to touch it. forward_channel_events chains one events object onto another,
 * which lets the re-emitted signals reach their listeners in the order they were first emitted.
 */
#include "app/channel_events.h"

#include <QMetaType>

namespace lathmere {

BufferDrawing buffer_drawing(const ProgramBuffer& buffer, const BufferChange& change) {
  BufferDrawing d;
  switch (change.kind) {
    case BufferChange::Reset: d.lines = buffer.lines(); break;
    case BufferChange::Appended: d.lines = buffer.lines().mid(change.first - 1, change.count); break;
    case BufferChange::LineChanged: d.lines << buffer.line(change.first); break;
    // Other kinds carry no lines, but the state fields below are still filled in.
    default: break;
  }
  // The state is read after the change whatever its kind, so a drawing always shows the buffer as
  // it now stands.
  d.line_count = buffer.editor_line_count();
  d.active_line = buffer.active_line();
  d.active_line_shown = buffer.active_line_shown();
  d.caret_line = buffer.editor_cursor_line();
  d.read_only = buffer.read_only();
  d.modified = buffer.is_memo_modified();
  d.revision = buffer.revision();
  return d;
}

ChannelEvents::ChannelEvents(QObject* parent) : QObject(parent) {
  // Registering each type by name lets a queued connection copy it to another thread; a queued
  // signal carrying an unregistered type would not be delivered.
  qRegisterMetaType<lathmere::NoteColour>("lathmere::NoteColour");
  qRegisterMetaType<lathmere::NoteLevel>("lathmere::NoteLevel");
  qRegisterMetaType<lathmere::BufferChange>("lathmere::BufferChange");
  qRegisterMetaType<lathmere::BufferDrawing>("lathmere::BufferDrawing");
  qRegisterMetaType<lathmere::TransferKind>("lathmere::TransferKind");
  qRegisterMetaType<lathmere::TransferEnd>("lathmere::TransferEnd");
}

void forward_channel_events(ChannelEvents& from, ChannelEvents& to) {
  // Signal to signal: `to` emits on the emitting thread; its listeners get it queued.
  const auto direct = Qt::DirectConnection;
  QObject::connect(&from, &ChannelEvents::status_note, &to, &ChannelEvents::status_note, direct);
  QObject::connect(&from, &ChannelEvents::buffer_changed, &to, &ChannelEvents::buffer_changed, direct);
  QObject::connect(&from, &ChannelEvents::progress, &to, &ChannelEvents::progress, direct);
  QObject::connect(&from, &ChannelEvents::file_name, &to, &ChannelEvents::file_name, direct);
  QObject::connect(&from, &ChannelEvents::xon_indicator, &to, &ChannelEvents::xon_indicator, direct);
  QObject::connect(&from, &ChannelEvents::buttons_enabled, &to, &ChannelEvents::buttons_enabled, direct);
  QObject::connect(&from, &ChannelEvents::port_line, &to, &ChannelEvents::port_line, direct);
  QObject::connect(&from, &ChannelEvents::transfer_started, &to, &ChannelEvents::transfer_started, direct);
  QObject::connect(&from, &ChannelEvents::transfer_ended, &to, &ChannelEvents::transfer_ended, direct);
}

}  // namespace lathmere
