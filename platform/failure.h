// The one kind of failure the seams report. Commands trap every failure,
// this one included; its text is kept for a developer, never shown.
#pragma once

#include <stdexcept>
#include <string>

#include "jet/util/status.h"

namespace platform {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
  explicit Failure(const jet::Status& status) : std::runtime_error(status.ToString()) {}
};

// Throws a Failure when `status` is not OK.
inline void ThrowIfError(const jet::Status& status) {
  if (!status.ok()) throw Failure(status);
}

}  // namespace platform
