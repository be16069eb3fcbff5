/*
 * Builds the message box from the layout of its type: the picture, the bold title and the
 * plain-text body on top, and below them one button per layout entry. Clicking a button records
 * its result, emits answered and closes the dialog with that value. Closing without a button goes
 * through reject, which reports the layout's closed result stored when the box was made.
 */
#include "gui/message_dialog.h"

#include "app/program_message.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace lathmere::gui {

namespace {

// Question and Stop get their own standard pictures; Warning falls out of the switch to the
// warning picture, as would any value the switch does not name.
QStyle::StandardPixmap pixmap_of(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Question: return QStyle::SP_MessageBoxQuestion;
    case MessageIcon::Stop: return QStyle::SP_MessageBoxCritical;
    case MessageIcon::Warning: break;
  }
  return QStyle::SP_MessageBoxWarning;
}

}  // namespace

MessageDialog::MessageDialog(const QString& title, const QString& text, int type, QWidget* parent)
    : QDialog(parent) {
  const MessageLayout layout = message_layout(type);
  // Starts as the type's closed result, so reject reports it when no button has been clicked.
  answer_ = layout.closed_result;
  setWindowTitle(message_caption());
  setObjectName(QStringLiteral("MessageDialog"));

  auto* picture = new QLabel(this);
  const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  picture->setPixmap(style()->standardIcon(pixmap_of(layout.icon), nullptr, this).pixmap(side, side));
  picture->setAlignment(Qt::AlignTop);

  auto* heading = new QLabel(title, this);
  heading->setObjectName(QStringLiteral("MessageTitle"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  heading->setWordWrap(true);
  heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* body = new QLabel(message_body(text), this);
  body->setObjectName(QStringLiteral("MessageBody"));
  body->setWordWrap(true);
  body->setTextFormat(Qt::PlainText);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Hidden by the raw text, not by what message_body returns, so an empty text leaves only the
  // title.
  body->setVisible(!text.isEmpty());

  auto* texts = new QVBoxLayout;
  texts->addWidget(heading);
  texts->addWidget(body);
  texts->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(picture);
  top->addLayout(texts, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  bool first = true;
  for (const MessageButton& b : layout.buttons) {
    auto* button = new QPushButton(b.text, this);
    button->setObjectName(QStringLiteral("MessageButton") + b.text);
    const int result = b.result;
    // Each lambda holds its own copy of the button's result, so every button answers with its own
    // value.
    connect(button, &QPushButton::clicked, this, [this, result] {
      answer_ = result;
      emit answered(result);
      done(result);
    });
    // Only the layout's first button is the default, so Enter chooses it.
    if (first) button->setDefault(true);
    first = false;
    buttons->addWidget(button);
  }
  buttons->addStretch();

  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addLayout(buttons);
  setMinimumWidth(320);
}

// Both the signal and the dialog's result carry answer_, which a clicked button has already set,
// or else the closed result.
void MessageDialog::reject() {
  emit answered(answer_);
  done(answer_);
}

}  // namespace lathmere::gui
