/*
 * Implements the reliability tests' helpers on top of the engine's reader and checker and of POSIX
 * processes. ContentOf and CheckSound open the database through whichever Env they are given, so
 * the same checks run on the real file system or an in-memory one. SpoilRowCount relies on
 * FirstUserTable to find the bytes it changes. RunProgram, RunInChild and LockHolder each fork:
 * the first execs a program and gathers its output through a pipe, the second runs a function and
 * returns its exit code, and the third keeps a lock in a child until its destructor closes the
 * release pipe and reaps the child.
 */
#include "tests/reliability/rel_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/io/env.h"
#include "jet/format/format.h"

namespace reltest {

jet::Status ContentOf(const std::string& path, std::string* content) {
  return ContentOf(jet::Env::Default(), path, content);
}

jet::Status ContentOf(jet::Env& env, const std::string& path, std::string* content) {
  JET_ASSIGN_OR_RETURN(auto db, jet::Database::Open(env, path));
  // User tables only: the catalog's own rows name definition pages, which
  // a compaction moves.
  std::vector<std::string> names;
  for (const auto& t : db->Tables())
    if (!t.is_system()) names.push_back(t.name);
  // Sorting makes the text independent of the order in which the catalog lists the tables, so two
  // files with the same rows compare equal.
  std::sort(names.begin(), names.end());
  std::ostringstream out;
  // With no user tables the content is the empty string and no dump is made.
  if (!names.empty()) JET_RETURN_IF_ERROR(jet::DumpTables(*db, names, out));
  *content = out.str();
  return jet::Status::OK();
}

jet::Status CheckSound(const std::string& path) { return CheckSound(jet::Env::Default(), path); }

jet::Status CheckSound(jet::Env& env, const std::string& path) {
  JET_ASSIGN_OR_RETURN(auto db, jet::Database::Open(env, path));
  JET_ASSIGN_OR_RETURN(auto report, jet::CheckDatabase(*db));
  // Only the first defect the report lists is named in the status.
  if (!report.sound()) return jet::Status::Corruption(path + ": " + jet::FormatDefect(report.defects.front()));
  return jet::Status::OK();
}

TablePage FirstUserTable(const std::string& path) {
  auto db = jet::Database::Open(jet::Env::Default(), path);
  if (!db.ok()) throw std::runtime_error(db.status().ToString());
  for (const auto& t : (*db)->Tables()) {
    if (t.is_system()) continue;
    auto def = (*db)->ReadTableDef(t.table_page());
    // Tables whose definition cannot be read or that hold no rows are skipped, so the returned row
    // count is never 0.
    if (!def.ok() || def->row_count == 0) continue;
    TablePage where;
    where.page = t.table_page();
    where.page_size = (*db)->page_size();
    where.jet3 = (*db)->version() == jet::JetVersion::kJet3;
    where.table = t.name;
    where.row_count = def->row_count;
    return where;
  }
  throw std::runtime_error(path + ": no user table with rows");
}

std::string SpoilRowCount(const std::string& path) {
  const TablePage where = FirstUserTable(path);
  // The row count field of the first definition page.
  const uint64_t offset = where.offset() + (where.jet3 ? 12 : 16);
  std::vector<uint8_t> bytes = ReadAll(path);
  // For example, a row count of 10 gives 17, and flip = 10 ^ 17 = 27 (0x1B); it is XORed into the
  // four bytes low byte first, and at() throws if they lie past the end of the file.
  const uint32_t wrong = where.row_count + 7;
  // Flipped rather than written: the stored bits change as the value's do,
  // in an encrypted database too (its pages are XORed with a keystream).
  const uint32_t flip = where.row_count ^ wrong;
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) ^= static_cast<uint8_t>(flip >> (8 * i));
  WriteAll(path, bytes);
  return where.table;
}

std::string ChildResult::Describe() const {
  std::string s = exited ? "exit " + std::to_string(exit_code) : "signal " + std::to_string(signal);
  return s + ", output: " + output;
}

namespace {

// Reads to end of file first, which comes only once the child has ended or closed its output, and
// reaps it afterwards, so a child blocked on a full pipe cannot hang waitpid. At most one
// 4096-byte read beyond 64 KiB is kept.
ChildResult Collect(pid_t pid, int out_fd) {
  ChildResult r;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Keep the start; a runaway child must not fill the test's memory.
    if (r.output.size() < 64 * 1024) r.output.append(buf, static_cast<size_t>(n));
  }
  ::close(out_fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

}  // namespace

ChildResult RunProgram(const std::vector<std::string>& argv, uint64_t limit_address_space, unsigned limit_cpu_seconds) {
  int fds[2];
  // O_CLOEXEC closes the pipe's own descriptors at exec; the copies dup2 makes on 1 and 2 do not
  // carry the flag and stay open in the program.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  // The argument array is built before the fork; execv takes non-const pointers but does not
  // change the strings.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    if (limit_address_space != 0) {
      struct rlimit rl{limit_address_space, limit_address_space};
      ::setrlimit(RLIMIT_AS, &rl);
    }
    if (limit_cpu_seconds != 0) {
      // Past the soft CPU limit the child receives SIGXCPU, and a second later the hard limit
      // kills it.
      struct rlimit rl{limit_cpu_seconds, limit_cpu_seconds + 1};
      ::setrlimit(RLIMIT_CPU, &rl);
    }
    ::execv(args[0], args.data());
    // execv returns only on failure; the message goes into the pipe and exit code 127 reports it.
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent closes its write end so that the read in Collect sees end of file once the child is
  // done.
  return Collect(pid, fds[0]);
}

int RunInChild(const std::function<int()>& body) {
  // Flushing before the fork keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Codes 101 and 102 report an escaped exception; _exit skips the static destructors and atexit
    // handlers of the forked copy of the test.
    int code = 100;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      code = 101;
    } catch (...) {
      code = 102;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CanDropPrivileges() { return ::geteuid() == 0; }

LockHolder::LockHolder(const std::string& path, HeldLock how) {
  int ready[2], release[2];
  // ready carries one byte, 'y' or 'n', back to the parent; release carries nothing, and the child
  // blocks on it until the parent closes its end.
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    char ok = 'n';
    std::unique_ptr<jet::FileLock> engine_lock;
    if (how.kind == HeldLock::Kind::kEngine) {
      auto lock = jet::Env::Default().Lock(path, /*create=*/false);
      if (lock.ok()) {
        engine_lock = std::move(lock).value();
        ok = 'y';
      }
    } else if (int fd = ::open(path.c_str(), how.shared ? O_RDONLY : O_RDWR); fd >= 0) {
      struct flock fl{};
      fl.l_type = how.shared ? F_RDLCK : F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = static_cast<off_t>(how.start);
      fl.l_len = static_cast<off_t>(how.length);
      // F_SETLK does not wait: a conflicting lock held elsewhere makes it fail and the child
      // reports 'n'.
      const int set = how.kind == HeldLock::Kind::kOpenFile ? F_OFD_SETLK : F_SETLK;
      if (::fcntl(fd, set, &fl) == 0) ok = 'y';
    }
    (void)!::write(ready[1], &ok, 1);
    // Held until the parent closes its end of the pipe.
    for (;;) {
      char c;
      ssize_t n = ::read(release[0], &c, 1);
      // The loop ends on end of file, when the parent has closed release, or on any error but
      // EINTR; the lock goes away with the child.
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  pid_ = pid;
  release_fd_ = release[1];
  char ok = 'n';
  // If the child ends without writing, read returns 0, ok stays 'n' and holding() is false.
  while (::read(ready[0], &ok, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  holding_ = ok == 'y';
}

// Closing the release end lets the child leave its read loop and exit; waiting for it means the
// lock is gone once the destructor returns.
LockHolder::~LockHolder() {
  ::close(release_fd_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace reltest
