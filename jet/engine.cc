#include "jet/engine.h"

namespace jet {

// Placeholders until the compaction and repair stand on the reader.
Status CompactDatabase(Env&, const std::string& source, const std::string&) {
  return Status::NotSupported(source + ": compaction is not available yet");
}

Status RepairDatabase(Env&, const std::string& path) {
  return Status::NotSupported(path + ": repair is not available yet");
}

}  // namespace jet
