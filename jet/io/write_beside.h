// The shell of every operation that writes a database anew (compaction,
// repair): the new file is written beside the database, flushed while it is
// read back and verified, and only then put in the database's place, or
// removed. The database itself is never written.
#pragma once

#include <functional>
#include <string>

#include "jet/io/env.h"
#include "jet/io/in_use.h"
#include "jet/util/status.h"

namespace jet {

// Creates `path` (it must not exist), lets `write` fill it, then flushes it
// (its data, then its folder) while `verify` reads it back: reading does not
// need the file on disk, and the file counts only when write, flush and
// verification have all succeeded. On any failure the file is closed and
// removed; when even that fails, the message says so, naming `what` ("the
// compacted copy") and the file. `write` and `verify` run in turn with the
// flush, on two threads: `verify` must not touch what the flush uses.
Status WriteVerifiedFile(Env& env, const std::string& path, const std::string& what,
                         const std::function<Status(WritableFile&)>& write, const std::function<Status()>& verify);

// Puts the verified file `temp` (beside the held database) in the
// database's place; while the rename has not happened, `temp` is removed on
// failure and the database is as it was. `replaced` (may be null) tells
// whether it took the database's name.
Status ReplaceHeldWithVerified(Env& env, const std::string& temp, const std::string& what, const DatabaseHold& hold,
                               bool* replaced);

}  // namespace jet
