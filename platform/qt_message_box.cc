/*
 * Shows a modal QMessageBox over the window with the matching Qt icon and buttons, and turns the
 * button pressed into a MessageAnswer.
 */
#include "platform/qt_message_box.h"

#include <QMessageBox>

namespace platform {
namespace {

QMessageBox::Icon ToQt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation: return QMessageBox::Information;
    case MessageIcon::kCritical: return QMessageBox::Critical;
    case MessageIcon::kQuestion: return QMessageBox::Question;
  }
  // Reached only for a value outside the enum, since every enumerator returns above.
  return QMessageBox::NoIcon;
}

}  // namespace

MessageAnswer QtMessageBox::Show(const QString& text, MessageIcon icon, MessageButtons buttons,
                                 const QString& title) {
  const bool yes_no = buttons == MessageButtons::kYesNo;
  QMessageBox box(ToQt(icon), title, text, yes_no ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent_);
  // Plain text keeps a message with markup-like characters from being read as rich text.
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(yes_no ? QMessageBox::Yes : QMessageBox::Ok);
  const int result = box.exec();
  // An Ok box answers kOk however it was closed; in a Yes/No box any result other than Yes counts
  // as kNo.
  if (!yes_no) return MessageAnswer::kOk;
  return result == QMessageBox::Yes ? MessageAnswer::kYes : MessageAnswer::kNo;
}

}  // namespace platform
