#include "tools/exit_status.h"

namespace mdbmaint {

int ExitStatusOf(const jet::Status& s, Stage stage) {
  switch (s.code()) {
    case jet::Status::Code::kOk: return kExitOk;
    case jet::Status::Code::kBusy: return kExitInUse;
    case jet::Status::Code::kIOError: return kExitSystem;
    // A file that contradicts the format before it could be opened is no Jet
    // database; one that does so later is a damaged one.
    case jet::Status::Code::kCorruption: return stage == Stage::kOpening ? kExitUnreadable : kExitDefects;
    case jet::Status::Code::kNotFound:
    case jet::Status::Code::kNotSupported:
    case jet::Status::Code::kInvalidArgument:
    case jet::Status::Code::kAlreadyExists: return kExitUsage;
  }
  return kExitSystem;
}

}  // namespace mdbmaint
