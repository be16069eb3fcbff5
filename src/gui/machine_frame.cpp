/*
 * Builds one machine's frame (labels, editor, six buttons) and mirrors a bound Channel. bind()
 * attaches a channel and its settings and redraws everything from the channel's snapshot; later
 * channel events arrive through the show_* methods. Each button command and editor click first
 * hands any uncommitted editor lines to the channel through commit_edits, then calls the matching
 * channel method. With no channel bound, commands, clicks and drops do nothing.
 */
#include "gui/machine_frame.h"

#include "gui/glyphs.h"
#include "gui/language_texts.h"
#include "settings/data_folder.h"
#include "settings/language.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace lathmere::gui {

namespace {

QPushButton* make_button(const QString& name, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  // TabFocus keeps a mouse click on a button from taking focus from the editor; Tab still reaches
  // the buttons.
  b->setFocusPolicy(Qt::TabFocus);
  return b;
}

}  // namespace

MachineFrame::MachineFrame(int machine, bool large_glyphs, QWidget* parent)
    : QWidget(parent), machine_(machine), large_(large_glyphs) {
  setObjectName(QStringLiteral("DNCFrame%1").arg(machine));
  port_ = new QLabel(lang(T_NOT_CONNECTED), this);
  port_->setObjectName(QStringLiteral("ComDisplay"));
  status_ = new QLabel(QStringLiteral("Comm"), this);
  status_->setObjectName(QStringLiteral("StatusLabel"));
  QFont bold = status_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  status_->setFont(bold);
  status_->setTextFormat(Qt::PlainText);
  status_->setMinimumWidth(40);
  // The Ignored horizontal policy keeps a long status text from widening the frame; 40 pixels is
  // its floor.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* file_label = tag(new QLabel(this), T_FILENAME, QStringLiteral(":"));
  file_ = new QLineEdit(this);
  file_->setObjectName(QStringLiteral("ShortFilenameDisplay"));
  file_->setReadOnly(true);
  // The box only shows the short name and never takes focus; the full path goes in its tooltip.
  file_->setFocusPolicy(Qt::NoFocus);
  subs_ = new QLabel(this);
  subs_->setObjectName(QStringLiteral("SubProgramLabel"));
  xon_ = new QLabel(this);
  xon_->setObjectName(QStringLiteral("XONLED"));
  xon_->setToolTip(QStringLiteral("XON"));
  editor_ = new EditorView(this);
  editor_->setObjectName(QStringLiteral("Memo1"));

  receive_ = make_button(QStringLiteral("ReceiveButton"), lang(T_RECEIVE), this);
  save_ = make_button(QStringLiteral("SaveButton"), lang(T_SAVE), this);
  send_ = make_button(QStringLiteral("SendButton"), lang(T_SEND), this);
  clear_ = make_button(QStringLiteral("ClearButton"), lang(T_CLEAR), this);
  print_ = make_button(QStringLiteral("PrintWindowButton"), lang(T_PRINT), this);
  reset_ = make_button(QStringLiteral("ResetButton"), lang(T_RESET), this);
  // Tagging swaps the texts above for the current language's and lets a later language switch
  // reach these buttons.
  for (auto [button, key] : {std::pair{receive_, T_RECEIVE}, {save_, T_SAVE}, {send_, T_SEND}, {clear_, T_CLEAR},
                             {print_, T_PRINT}, {reset_, T_RESET}})
    tag(button, key);

  auto* top = new QHBoxLayout;
  top->addWidget(port_, 1);
  top->addWidget(xon_);
  auto* file_row = new QHBoxLayout;
  file_row->addWidget(file_label);
  file_row->addWidget(file_, 1);
  file_row->addWidget(subs_);
  auto* buttons = new QGridLayout;
  buttons->addWidget(receive_, 0, 0);
  buttons->addWidget(save_, 0, 1);
  buttons->addWidget(send_, 0, 2);
  buttons->addWidget(clear_, 1, 0);
  buttons->addWidget(print_, 1, 1);
  buttons->addWidget(reset_, 1, 2);
  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(4, 4, 4, 4);
  all->addLayout(top);
  all->addWidget(status_);
  all->addLayout(file_row);
  all->addWidget(editor_, 1);
  all->addLayout(buttons);

  connect(receive_, &QPushButton::clicked, this, &MachineFrame::receive);
  connect(save_, &QPushButton::clicked, this, &MachineFrame::save);
  connect(send_, &QPushButton::clicked, this, &MachineFrame::send);
  connect(clear_, &QPushButton::clicked, this, &MachineFrame::clear);
  connect(reset_, &QPushButton::clicked, this, &MachineFrame::reset);
  connect(editor_, &EditorView::edits_ready, this, &MachineFrame::commit_edits);
  connect(editor_, &EditorView::line_clicked, this, [this](int line) {
    // Edits are committed before the click is reported, so the channel sees the lines the operator
    // clicked on.
    commit_edits();
    if (channel_) channel_->editor_click(line);
  });
  connect(editor_, &EditorView::file_dropped, this, [this](const QString& path) {
    if (channel_) channel_->drop_file(path);
  });
  connect(editor_, &EditorView::list_file_dropped, this, &MachineFrame::list_file_dropped);
  connect(print_, &QPushButton::clicked, this, &MachineFrame::print_requested);
  connect(editor_, &EditorView::find_requested, this, &MachineFrame::find_requested);
  connect(editor_, &EditorView::replace_requested, this, &MachineFrame::replace_requested);
  // xon_on_ starts false with no pixmap, so this first call draws the lamp.
  show_xon(true);
  set_glyphs();
}

void MachineFrame::bind(Channel* channel, const MachineSettingsRecord& settings, const EditorLook& look) {
  // Moving to a different channel makes the editor start over; the first bind and rebinding the
  // same channel keep its state.
  if (channel != channel_ && channel_) editor_->start_over();
  channel_ = channel;
  // A button gets its script glyph when either its button script or its line script is set.
  scripts_receive_ = !settings.ReceiveButtonScript.isEmpty() || !settings.ReceiveLineScript.isEmpty();
  scripts_send_ = !settings.SendButtonScript.isEmpty() || !settings.SendLineScript.isEmpty();
  subs_->setText(settings.UseSubprograms ? lang(T_SUBPROGRAMS_ON) : QString());
  editor_->set_look(look, settings.StartCommentChar, settings.EndCommentChar);
  set_glyphs();
  if (!channel_) return;
  const ChannelSnapshot s = channel_->snapshot();
  // An empty status falls back to the "Comm" text the constructor shows.
  show_status(s.status.isEmpty() ? QStringLiteral("Comm") : s.status, s.colour);
  show_port_line(s.port_line, s.port_open);
  show_file_name(s.file_name);
  show_xon(s.xon);
  show_buttons_enabled(s.buttons_enabled);
  editor_->set_machine_state(s.punching, s.auto_serve);
}

void MachineFrame::set_glyphs() {
  const qreal r = devicePixelRatioF();
  auto glyph = [&](QPushButton* b, Glyph g) {
    b->setIcon(glyph_icon(g, large_, r));
    // The icon is rendered in device pixels, so its size is divided by the ratio: the large
    // Receive glyph, 64x32, shows as 32x16 at ratio 2.
    b->setIconSize(glyph_size(g, large_) / r);
  };
  glyph(receive_, scripts_receive_ ? Glyph::ReceiveScript : Glyph::Receive);
  glyph(send_, scripts_send_ ? Glyph::SendScript : Glyph::Send);
  glyph(save_, Glyph::Save);
  glyph(print_, Glyph::Print);
  glyph(clear_, Glyph::Clear);
  glyph(reset_, Glyph::Reset);
  xon_->setPixmap(glyph_pixmap(xon_on_ ? Glyph::XonOn : Glyph::XonOff, large_, r));
}

QPushButton* MachineFrame::button(const QString& name) const { return findChild<QPushButton*>(name); }

// ---------------------------------------------------------------- events

void MachineFrame::show_status(const QString& text, NoteColour colour) {
  status_->setText(text);
  const unsigned rgb = note_rgb(colour);
  // The colour is written as six zero-padded hex digits, so 0x00A0FF becomes "#00a0ff".
  status_->setStyleSheet(QStringLiteral("color: #%1;").arg(rgb, 6, 16, QLatin1Char('0')));
  // Status and button changes re-read the punching and auto serve flags that the editor's
  // colouring follows.
  refresh_flags();
}

void MachineFrame::show_buffer(const BufferChange& change, const BufferDrawing& drawing) {
  editor_->apply_change(change, drawing);
}

void MachineFrame::show_file_name(const QString& full_name) {
  file_->setText(file_part(full_name));
  file_->setToolTip(full_name);
}

void MachineFrame::show_xon(bool on) {
  // Redraws only when the state changes or when no pixmap has been set yet.
  if (on == xon_on_ && !xon_->pixmap().isNull()) return;
  xon_on_ = on;
  xon_->setPixmap(glyph_pixmap(on ? Glyph::XonOn : Glyph::XonOff, large_, devicePixelRatioF()));
}

void MachineFrame::show_buttons_enabled(bool enabled) {
  // Print and Reset are left out and stay enabled whatever the channel reports.
  for (QPushButton* b : {send_, receive_, save_, clear_}) b->setEnabled(enabled);
  refresh_flags();
}

void MachineFrame::show_port_line(const QString& text, bool open) {
  (void)open;
  port_->setText(text);
}

void MachineFrame::refresh_flags() {
  if (!channel_) return;
  const ChannelSnapshot s = channel_->snapshot();
  editor_->set_machine_state(s.punching, s.auto_serve);
}

// ---------------------------------------------------------------- commands

void MachineFrame::commit_edits() {
  if (!channel_ || !editor_->has_uncommitted_edits()) return;
  // The lines go with the revision they were edited from, and the editor is then told they were
  // handed over.
  channel_->commit_edits(editor_->lines(), editor_->base_revision());
  editor_->edits_committed();
}

void MachineFrame::receive() {
  // Each command commits first; commit_edits returns at once when there is no channel or no edit.
  commit_edits();
  if (channel_) channel_->receive();
}

void MachineFrame::save() {
  commit_edits();
  if (channel_) channel_->save();
}

void MachineFrame::send() {
  commit_edits();
  if (channel_) channel_->send();
}

void MachineFrame::clear() {
  commit_edits();
  if (channel_) channel_->clear();
}

void MachineFrame::reset() {
  commit_edits();
  if (channel_) channel_->reset();
}

}  // namespace lathmere::gui
