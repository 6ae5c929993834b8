#include "jet/engine.h"

#include "jet/compact/compact.h"
#include "jet/repair/repair.h"

namespace jet {

namespace {
// Index entries that disagree with their rows are built anew from the rows,
// as Access's own compaction builds every index.
const compact::IndexRebuilder kRebuildIndexes = RebuildIndexesInCopy;
}  // namespace

Status CompactDatabase(Env& env, const std::string& source, const std::string& destination, Progress* progress,
                       CopyEncryption encryption) {
  return compact::Compact(env, source, destination, progress, &kRebuildIndexes, encryption);
}

Status CompactDatabaseInPlace(Env& env, const std::string& path, bool* replaced, Progress* progress,
                              CopyEncryption encryption) {
  return compact::CompactInPlace(env, path, replaced, progress, &kRebuildIndexes, encryption);
}

Status RepairDatabase(Env& env, const std::string& path) { return Repair(env, path, nullptr); }

}  // namespace jet
