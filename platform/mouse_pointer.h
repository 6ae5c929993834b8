// The application-wide mouse pointer. It is a switch, not a stack: switching
// to the same state twice changes nothing, and one switch to kDefault always
// gives the default pointer back.
#pragma once

namespace platform {

enum class Pointer { kDefault, kHourglass };

class MousePointer {
 public:
  virtual ~MousePointer() = default;
  virtual void Set(Pointer pointer) = 0;
};

}  // namespace platform
