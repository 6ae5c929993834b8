#include "jet/engine.h"

#include "jet/compact.h"

namespace jet {

Status CompactDatabase(Env& env, const std::string& source, const std::string& destination) {
  return compact::Compact(env, source, destination);
}

// Placeholder until the repair stands on the reader.
Status RepairDatabase(Env&, const std::string& path) {
  return Status::NotSupported(path + ": repair is not available yet");
}

}  // namespace jet
