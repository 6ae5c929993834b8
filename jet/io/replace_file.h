// Puts a finished file in place of another in one step: the replacement
// takes the target's permission bits (and owner and group where the process
// may), is flushed, renamed over the target, and the folder is flushed so the
// new name survives a crash. When the target is a symbolic link, the file it
// names is replaced and the link stays as it is.
#pragma once

#include <string>

#include "jet/io/env.h"
#include "jet/io/in_use.h"
#include "jet/util/status.h"

namespace jet {

// `replacement` must lie in the folder of the file `target` resolves to (a
// rename cannot cross file systems). On failure before the rename the target
// is unchanged and the replacement is left where it was, for the caller to
// remove. `renamed` (may be null) tells whether the replacement took the
// target's name: it is set also when the flush of the folder after the
// rename failed, and then the target is the replacement. The target is held
// (see in_use.h) for the steps of the replace: a database another program
// has opened since the replacement was made is refused with Busy.
Status ReplaceFile(Env& env, const std::string& replacement, const std::string& target, bool* renamed = nullptr);
// The same for a target the caller holds already.
Status ReplaceHeldFile(Env& env, const std::string& replacement, const DatabaseHold& target,
                       bool* renamed = nullptr);

// A name beside `path` for a temporary file ("<path>.<tag>-<n>.tmp"), not
// yet taken; the caller still creates it exclusively.
std::string TemporaryNameBeside(Env& env, const std::string& path, const std::string& tag);

}  // namespace jet
