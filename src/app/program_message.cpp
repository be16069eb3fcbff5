/*
 * Maps a message type number to its icon, its buttons and its answer when the box is closed, and
 * prepares the text so that long paths can wrap.
 */
#include "app/program_message.h"

namespace lathmere {

namespace {

MessageButton ok() { return {QStringLiteral("OK"), 1}; }
MessageButton yes() { return {QStringLiteral("Yes"), 6}; }
MessageButton no() { return {QStringLiteral("No"), 7}; }
MessageButton cancel() { return {QStringLiteral("Cancel"), 2}; }

}  // namespace

MessageLayout message_layout(int type) {
  switch (type) {
    // closed_result is Cancel (2) where the box has a Cancel button, No (7) for type 1, and OK (1)
    // otherwise.
    case 1: return {MessageIcon::Question, {yes(), no()}, 7};
    case 2: return {MessageIcon::Question, {yes(), no(), cancel()}, 2};
    case 3: return {MessageIcon::Stop, {yes(), cancel()}, 2};
    case 4: return {MessageIcon::Stop, {ok(), cancel()}, 2};
    default: return {MessageIcon::Warning, {ok()}, 1};
  }
}

QString message_body(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  // For example, "C:\a" becomes "C: \a".
  for (QChar c : text) {
    if (c == QLatin1Char('\\')) out += QLatin1Char(' ');
    out += c;
  }
  return out;
}

}  // namespace lathmere
