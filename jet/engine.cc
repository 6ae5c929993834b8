#include "jet/engine.h"

#include "jet/compact.h"
#include "jet/repair.h"

namespace jet {

Status CompactDatabase(Env& env, const std::string& source, const std::string& destination) {
  return compact::Compact(env, source, destination);
}

Status RepairDatabase(Env& env, const std::string& path) { return Repair(env, path, nullptr); }

}  // namespace jet
