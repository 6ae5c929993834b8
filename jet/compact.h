// The compaction call with its contract: the destination is created
// exclusively and must not exist; the source (and its .ldb lock file, when
// present) must not be held by another program and stays locked and
// unchanged meanwhile; the copy is flushed and read back against the source
// before success; on any failure the partial destination is removed.
// Compaction in place writes such a copy beside the database and puts it in
// the database's place as repair does (ReplaceFile), the lock held
// throughout.
#pragma once

#include <string>

#include "jet/env.h"
#include "jet/progress.h"
#include "jet/status.h"

namespace jet::compact {

// `progress` (may be null) is told of the pages copied ("copying") and then
// of those the check of the copy reads ("verifying").
Status Compact(Env& env, const std::string& source, const std::string& destination, Progress* progress = nullptr);

// Compacts `path` (following a symbolic link to the file it names) in place.
// `replaced` (may be null) tells whether the compacted copy took the
// database's name, also when a step after the rename failed (the flush of
// the folder); otherwise the database is unchanged and no copy is left.
Status CompactInPlace(Env& env, const std::string& path, bool* replaced, Progress* progress = nullptr);

// The lock file Jet keeps beside a database: the same name with ".ldb".
std::string LockFileOf(const std::string& database);

}  // namespace jet::compact
