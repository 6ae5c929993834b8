#include "tools/exit_status.h"

#include <algorithm>
#include <vector>

#include "jet/format/header_page.h"
#include "jet/io/env.h"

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

int ExitStatusOfOpening(const jet::Status& s, const std::string& path) {
  if (s.code() != jet::Status::Code::kCorruption) return ExitStatusOf(s, Stage::kOpening);
  auto file = jet::Env::Default().OpenForRead(path);
  if (!file.ok()) return ExitStatusOf(s, Stage::kOpening);
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>((*file)->Size(), jet::kHeaderProbeSize)));
  if (!(*file)->Read(0, head).ok()) return ExitStatusOf(s, Stage::kOpening);
  const bool jet_header = jet::DetectFormat(head, (*file)->Size(), path).ok();
  return jet_header ? kExitDefects : kExitUnreadable;
}

}  // namespace mdbmaint
