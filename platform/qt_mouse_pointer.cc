#include "platform/qt_mouse_pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform {

void QtMousePointer::Set(Pointer pointer) {
  // Qt keeps override cursors on a stack; this pointer is a single switch,
  // so at most one entry is ever ours and kDefault clears them all.
  if (pointer == Pointer::kHourglass) {
    if (QGuiApplication::overrideCursor())
      QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
    else
      QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    return;
  }
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}

}  // namespace platform
