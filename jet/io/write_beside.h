// The shell of every operation that writes a database anew (compaction,
// repair): the new file is written beside the database, flushed while it is
// read back and verified, and only then put in the database's place, or
// removed. The database itself is never written.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "jet/io/env.h"
#include "jet/io/in_use.h"
#include "jet/util/status.h"

namespace jet {

// How a new file is made: `wrap` (may be empty) puts a layer over the file
// as created (encryption, say) that everything after writes through;
// `write` fills it; `verify` reads it back, from its path.
struct NewFileSteps {
  std::function<std::unique_ptr<WritableFile>(std::unique_ptr<WritableFile>)> wrap;
  std::function<Status(WritableFile&)> write;
  std::function<Status()> verify;
};

// Creates `path` (it must not exist) and writes it, then flushes it (its
// data, then its folder) while it is verified: reading it back does not
// need it on disk, and the file counts only when write, flush and
// verification have all succeeded. The flush and the verification run on
// two threads: `verify` must not touch what the flush uses. On any failure
// the file is closed and removed; when even that fails, the message says
// so, naming `what` ("the unfinished compacted copy") and the file.
Status WriteVerifiedFile(Env& env, const std::string& path, const std::string& what, const NewFileSteps& steps);

// Removes `path` after `failure`, and says so in the message when even that
// fails.
Status RemoveAfterFailure(Env& env, const Status& failure, const std::string& path, const std::string& what);

// Puts the verified file `temp` (beside the held database) in the
// database's place; while the rename has not happened, `temp` is removed on
// failure and the database is as it was. `replaced` (may be null) tells
// whether it took the database's name.
Status ReplaceHeldWithVerified(Env& env, const std::string& temp, const std::string& what, const DatabaseHold& hold,
                               bool* replaced);

}  // namespace jet
