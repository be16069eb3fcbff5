// The program's message box: caption "Lathmere", the title in bold above the body, the
// picture and the buttons of the message type (app/program_message.h). It is opened
// without waiting (open()); result() then gives the chosen button's value.
//
// Threading: GUI thread only.
#pragma once

#include <QDialog>

namespace lathmere::gui {

class MessageDialog final : public QDialog {
  Q_OBJECT

 public:
  MessageDialog(const QString& title, const QString& text, int type, QWidget* parent = nullptr);
  // The value of the button chosen (OK 1, Yes 6, No 7, Cancel 2); the type's closed
  // answer when the box was closed without one.
  int answer() const { return answer_; }

 signals:
  void answered(int result);

 protected:
  void reject() override;

 private:
  int answer_;
};

}  // namespace lathmere::gui
