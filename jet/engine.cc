#include "jet/engine.h"

#include "jet/compact.h"
#include "jet/repair.h"

namespace jet {

Status CompactDatabase(Env& env, const std::string& source, const std::string& destination, Progress* progress) {
  return compact::Compact(env, source, destination, progress);
}

Status CompactDatabaseInPlace(Env& env, const std::string& path, bool* replaced, Progress* progress) {
  return compact::CompactInPlace(env, path, replaced, progress);
}

Status RepairDatabase(Env& env, const std::string& path) { return Repair(env, path, nullptr); }

}  // namespace jet
