// MousePointer as the application's override cursor, used as a switch.
#pragma once

#include "platform/mouse_pointer.h"

namespace platform {

class QtMousePointer final : public MousePointer {
 public:
  void Set(Pointer pointer) override;
};

}  // namespace platform
