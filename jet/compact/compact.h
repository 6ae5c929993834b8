// The compaction call with its contract: the destination is created
// exclusively and must not exist; the source must not be in use by another
// program (see in_use.h) and stays held and unchanged meanwhile; the copy is
// written readable by its owner only, flushed and read back against the
// source, and only then given the source's permissions less the umask (as
// `cp` gives them); on any failure the partial destination is removed.
// An encrypted database's copy is encrypted as it is written (see
// page_cipher.h): no page of it is ever on disk in the clear.
// Compaction in place writes such a copy beside the database and puts it in
// the database's place as repair does (ReplaceHeldFile), the database held
// throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "jet/compact/copy_encryption.h"
#include "jet/io/env.h"
#include "jet/io/in_use.h"
#include "jet/io/progress.h"
#include "jet/util/status.h"

namespace jet::compact {

// Writes to `destination` (created here exclusively, flushed and checked, and
// removed again on failure) a compacted copy of the database read from
// `source` (as stored: encrypted or not) whose indexes are all built anew
// from the rows, its pages encrypted with `database_key` (0: none). It keeps every row
// or fails: the copy must hold `rows` rows. Compaction falls back on it when
// the rows came over whole but index entries carried over as stored disagree
// with them; without one, such a compaction fails.
using IndexRebuilder =
    std::function<Status(Env& env, const RandomAccessFile& source, const std::string& destination,
                         uint64_t rows, uint32_t database_key, Progress* progress)>;

// `progress` (may be null) is told of the pages copied ("copying") and then
// of those the check of the copy reads ("verifying"). The copy of an
// encrypted database is encrypted with the same database key unless
// `encryption` says otherwise; its header, password included, is kept.
Status Compact(Env& env, const std::string& source, const std::string& destination, Progress* progress = nullptr,
               const IndexRebuilder* rebuild = nullptr, CopyEncryption encryption = CopyEncryption::kKeep);

// Compacts `path` (following a symbolic link to the file it names) in place.
// `replaced` (may be null) tells whether the compacted copy took the
// database's name, also when a step after the rename failed (the flush of
// the folder); otherwise the database is unchanged and no copy is left.
Status CompactInPlace(Env& env, const std::string& path, bool* replaced, Progress* progress = nullptr,
                      const IndexRebuilder* rebuild = nullptr, CopyEncryption encryption = CopyEncryption::kKeep);

// The same as Compact for a source the caller holds already, e.g. to compact
// a database in place without letting go of it between the compaction and
// ReplaceHeldFile (see replace_file.h).
Status CompactHeld(Env& env, const DatabaseHold& source, const std::string& destination,
                   const IndexRebuilder* rebuild = nullptr);

}  // namespace jet::compact
