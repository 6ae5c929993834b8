/*
 * Renders a Status for logs as its code's name followed by its message.
 */
#include "jet/util/status.h"

namespace jet {

const char* CodeName(Status::Code code) {
  switch (code) {
    case Status::Code::kOk: return "OK";
    case Status::Code::kNotFound: return "Not found";
    case Status::Code::kCorruption: return "Corruption";
    case Status::Code::kNotSupported: return "Not supported";
    case Status::Code::kInvalidArgument: return "Invalid argument";
    case Status::Code::kIOError: return "I/O error";
    case Status::Code::kBusy: return "Busy";
    case Status::Code::kAlreadyExists: return "Already exists";
  }
  // Reached only for a code value outside the enumerators, such as one cast from an integer.
  return "Unknown";
}

std::string Status::ToString() const {
  if (ok()) return "OK";
  return std::string(CodeName(code_)) + ": " + message_;
}

}  // namespace jet
