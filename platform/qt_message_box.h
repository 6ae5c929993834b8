// MessageBox shown as a Qt message box over the window.
#pragma once

#include "platform/message_box.h"

class QWidget;

namespace platform {

class QtMessageBox final : public MessageBox {
 public:
  explicit QtMessageBox(QWidget* parent) : parent_(parent) {}
  MessageAnswer Show(const QString& text, MessageIcon icon, MessageButtons buttons, const QString& title) override;

 private:
  QWidget* parent_;
};

}  // namespace platform
