// The compaction call with its contract: the destination is created
// exclusively and must not exist; the source (and its .ldb lock file, when
// present) must not be held by another program and stays locked and
// unchanged meanwhile; the copy is flushed and read back against the source
// before success; on any failure the partial destination is removed.
#pragma once

#include <string>

#include "jet/env.h"
#include "jet/status.h"

namespace jet::compact {

Status Compact(Env& env, const std::string& source, const std::string& destination);

// The lock file Jet keeps beside a database: the same name with ".ldb".
std::string LockFileOf(const std::string& database);

}  // namespace jet::compact
