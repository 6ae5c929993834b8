// Modal message boxes: a text, an icon, a button set and a title.
#pragma once

#include <QString>

namespace platform {

enum class MessageIcon { kInformation, kCritical, kQuestion };
// kYesNo has Yes as its default button.
enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  virtual MessageAnswer Show(const QString& text, MessageIcon icon, MessageButtons buttons,
                             const QString& title) = 0;
};

}  // namespace platform
