// The engine's two maintenance operations, as the program's database engine
// seam calls them. Both block until done and fail with a clear Status.
#pragma once

#include <string>

#include "jet/compact/copy_encryption.h"
#include "jet/io/env.h"
#include "jet/io/progress.h"
#include "jet/util/status.h"

namespace jet {

// Writes a compacted copy of `source` to `destination`, which must not exist.
// The copy is flushed and verified before this returns OK; on failure no
// partial destination is left behind and the source is unchanged.
// `progress` (may be null) is told how far it has come. The copy of an
// encrypted database stays encrypted with its key unless `encryption` asks
// for a copy in the clear or one with a fresh key.
Status CompactDatabase(Env& env, const std::string& source, const std::string& destination,
                       Progress* progress = nullptr, CopyEncryption encryption = CopyEncryption::kKeep);

// Compacts `path` in place: a verified copy beside it takes its name in one
// rename, with its permissions. `replaced` (may be null) tells whether that
// happened, also when the flush of the folder after the rename failed; else
// the file is unchanged.
Status CompactDatabaseInPlace(Env& env, const std::string& path, bool* replaced, Progress* progress = nullptr,
                              CopyEncryption encryption = CopyEncryption::kKeep);

// Repairs `path` in place; a sound database is left untouched.
Status RepairDatabase(Env& env, const std::string& path);

}  // namespace jet
