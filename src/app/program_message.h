// The program's message box (the one way the program shows a message or asks a
// question): what each message type shows and answers. The box itself is a front end's;
// the rule that turns messages into status notes while the remote app is in use is
// Workspace::message_as_note (and ChannelEngine::show_program_message for a channel's).
#pragma once

#include <QString>
#include <vector>

namespace lathmere {

// The picture beside the text.
enum class MessageIcon { Warning, Question, Stop };

struct MessageButton {
  QString text;  // "OK", "Yes", "No", "Cancel"
  int result;    // what show_program_message returns: OK 1, Yes 6, No 7, Cancel 2
};

struct MessageLayout {
  MessageIcon icon = MessageIcon::Warning;
  std::vector<MessageButton> buttons;  // left to right; the first is the default
  // The answer when the box is closed without a button (Escape, the window's close).
  int closed_result = 1;
};

// Type 0: OK with the warning picture; 1: Yes, No (question); 2: Yes, No, Cancel
// (question); 3: Yes, Cancel (stop); 4: OK, Cancel (stop); any other type (5 included)
// as type 0.
MessageLayout message_layout(int type);

// The caption of every message box.
inline QString message_caption() { return QStringLiteral("Lathmere"); }

// The body as the box shows it: a blank before every "\" (so long paths can wrap).
QString message_body(const QString& text);

}  // namespace lathmere
