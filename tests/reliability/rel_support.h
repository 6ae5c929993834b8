// Helpers of the reliability tests: scratch folders holding copies of the
// fixtures, whole-file reads, a database's content as text, and child
// processes (mdbmaint runs, lock holders, lower privileges, resource limits).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jet/io/env.h"
#include "jet/util/status.h"
#include "tests/support/scratch_files.h"

namespace reltest {

inline std::string Fixture(const std::string& relative) { return qdltest::FixturePath(relative); }
// Scratch folders and whole files, shared with the other suites.
using qdltest::Exists;
using qdltest::FolderEntries;
using qdltest::ReadAll;
using qdltest::ScratchDir;
using qdltest::WriteAll;

// Every row of every table of the database as text (the JSON Lines dump);
// a failed Status when the file cannot be read as a whole.
jet::Status ContentOf(const std::string& path, std::string* content);
jet::Status ContentOf(jet::Env& env, const std::string& path, std::string* content);
// OK when the database opens and the whole-file check finds no defect.
jet::Status CheckSound(const std::string& path);
jet::Status CheckSound(jet::Env& env, const std::string& path);

// Where the definition of the first user table holding rows lies: its page,
// the page size and whether the file is Jet 3. Throws when there is none.
struct TablePage {
  uint32_t page = 0;
  uint32_t page_size = 0;
  bool jet3 = false;
  std::string table;
  uint32_t row_count = 0;
  uint64_t offset() const { return uint64_t{page} * page_size; }
};
TablePage FirstUserTable(const std::string& path);

// Damage that leaves every row readable but makes the check fail: the row
// count stored in the first user table's definition is made wrong. Returns
// the table's name.
std::string SpoilRowCount(const std::string& path);

// The outcome of a child process.
struct ChildResult {
  bool exited = false;  // normal exit (else killed by `signal`)
  int exit_code = -1;
  int signal = 0;
  std::string output;  // stdout and stderr together
  std::string Describe() const;
};

// Runs `argv` (argv[0] a path) to its end. `limit_address_space` (bytes,
// 0 for none) and `limit_cpu_seconds` bound the child; both end it rather
// than let it run away.
ChildResult RunProgram(const std::vector<std::string>& argv, uint64_t limit_address_space = 0,
                       unsigned limit_cpu_seconds = 0);

// Runs `body` in a forked child and returns its exit code (body's return
// value), or -1 when it was killed. Output of the child goes to the test log.
int RunInChild(const std::function<int()>& body);

// Whether this process can switch a child to an unprivileged account (it
// runs as root); the account is "nobody" (65534).
bool CanDropPrivileges();
inline constexpr uint32_t kUnprivilegedId = 65534;

// How another program holds a file.
struct HeldLock {
  enum class Kind {
    kRecord,    // a classic POSIX record lock (fcntl F_SETLK) on a byte range
    kOpenFile,  // a record lock of the open file (F_OFD_SETLK) on a byte range
    kEngine,    // the lock this program's engine takes (jet::Env::Lock)
  };
  Kind kind = Kind::kRecord;
  bool shared = false;  // a read lock, on a file opened for reading only
  uint64_t start = 0;
  uint64_t length = 0;  // 0: to the end of the file and beyond
};

// A child process that holds a lock on a file until the object goes away,
// as a program that has a database open does (by default an exclusive
// record lock on the whole file).
class LockHolder {
 public:
  explicit LockHolder(const std::string& path, HeldLock how = {});
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holding() const { return holding_; }

 private:
  int pid_ = -1;
  int release_fd_ = -1;
  bool holding_ = false;
};

}  // namespace reltest
