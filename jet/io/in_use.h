// Whether another program has a database open, decided one way for every
// operation that writes a database or replaces it (compaction, repair, the
// window's commands, the in-place compaction of the command line).
//
// A database is in use when another process holds a lock on the database
// file or on its lock file: a POSIX record lock (fcntl, classic or per open
// file) on any byte range, or a whole-file flock (another copy of this
// program). Windows programs under Wine count as well: Wine's server turns
// every LockFileEx range into a classic fcntl lock of the same range, shared
// or exclusive, held by the server process. Jet keeps the lock file beside
// the database as "<name>.ldb"; a Windows program may have spelt that name in
// any letter case ("KUNDEN.LDB" beside "kunden.mdb"), and a program that
// opened the database through a symbolic link keeps it beside the link.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jet/io/env.h"
#include "jet/util/result.h"

namespace jet {

// Locks on a database and its lock files, taken against other programs and
// released when the object goes away. While it lives, programs that honour
// record locks cannot take a write lock on either file.
class DatabaseHold {
 public:
  DatabaseHold(DatabaseHold&&) = default;
  DatabaseHold& operator=(DatabaseHold&&) = default;

  // The file the database's name leads to (symbolic links followed).
  const std::string& real_path() const { return real_path_; }

 private:
  friend Result<DatabaseHold> HoldDatabase(Env& env, const std::string& database);
  DatabaseHold() = default;  // only HoldDatabase makes one
  std::string real_path_;
  std::vector<std::unique_ptr<FileLock>> locks_;
};

// Takes the hold on `database` for a writing operation. Busy, naming the
// database (and the lock file another program holds), when it is in use;
// any other failure as the file system reported it. Two holds on one
// database exclude each other, also within one process.
Result<DatabaseHold> HoldDatabase(Env& env, const std::string& database);

// The lock files of `database`: the names in its folder that equal
// "<name without extension>.ldb" in any letter case, as full paths.
Result<std::vector<std::string>> LockFilesOf(Env& env, const std::string& database);

}  // namespace jet
