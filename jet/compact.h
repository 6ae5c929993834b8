// The compaction call with its contract: the destination is created
// exclusively and must not exist; the source must not be in use by another
// program (see in_use.h) and stays held and unchanged meanwhile; the copy is
// written readable by its owner only, flushed and read back against the
// source, and only then given the source's permissions less the umask (as
// `cp` gives them); on any failure the partial destination is removed.
#pragma once

#include <string>

#include "jet/env.h"
#include "jet/in_use.h"
#include "jet/status.h"

namespace jet::compact {

Status Compact(Env& env, const std::string& source, const std::string& destination);

// The same for a source the caller holds already, e.g. to compact a
// database in place without letting go of it between the compaction and
// ReplaceHeldFile (see replace_file.h).
Status CompactHeld(Env& env, const DatabaseHold& source, const std::string& destination);

}  // namespace jet::compact
