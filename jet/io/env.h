// All file I/O of the engine and of the commands' replace step goes through
// Env, so that tests can fail any single operation (see tests' FaultEnv).
//
// Threads and lifetimes: an Env may be used from any number of threads at
// once, and must outlive every file it opened. A RandomAccessFile may be
// read from any number of threads at once (each Read stands alone, as
// pread does), and its Size and Path do not change while it is open. A
// WritableFile is used by one thread at a time. Whoever holds a file by
// reference or pointer keeps it no longer than its owner keeps it open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/util/result.h"
#include "jet/util/status.h"

namespace jet {

class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // Reads exactly `out.size()` bytes at `offset`; reading past the end of the
  // file is an error (Corruption naming the file and the offset).
  virtual Status Read(uint64_t offset, std::span<uint8_t> out) const = 0;
  virtual uint64_t Size() const = 0;
  virtual const std::string& Path() const = 0;
};

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes at `offset`; the file grows as needed.
  virtual Status Write(uint64_t offset, std::span<const uint8_t> data) = 0;
  virtual Status Sync() = 0;   // data and metadata on stable storage
  virtual Status Close() = 0;  // idempotent
  virtual const std::string& Path() const = 0;
};

// A held advisory lock; released when destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

struct FileInfo {
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t uid = 0;
  uint32_t gid = 0;
  int64_t mtime_ns = 0;
  bool is_regular = false;
};

class Env {
 public:
  virtual ~Env() = default;

  // The process-wide real file system.
  static Env& Default();

  virtual Result<std::unique_ptr<RandomAccessFile>> OpenForRead(const std::string& path) = 0;
  // Creates a new file; fails with AlreadyExists when `path` exists (never
  // truncates or follows into an existing file). Every file the engine
  // creates holds a database's data, so it is readable and writable by its
  // owner only (0600, less what the umask takes) until the caller gives it
  // other permissions.
  virtual Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path) = 0;
  // Opens an existing file for reading and writing in place.
  virtual Result<std::unique_ptr<WritableFile>> OpenForWrite(const std::string& path) = 0;

  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual Status Delete(const std::string& path) = 0;
  // Atomically replaces `to` by `from` (both in the same folder).
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Flushes a folder's entries, making a rename or create durable.
  virtual Status SyncDir(const std::string& dir) = 0;
  // Applies permission bits, and owner and group where the process may.
  virtual Status CopyOwnershipAndMode(const FileInfo& info, const std::string& path) = 0;
  // Gives `path` the permission bits `cp` gives a copy of a file with
  // `source_mode`: the source's read, write and execute bits less the
  // process's umask; owner and group stay the creator's.
  virtual Status SetModeOfCopy(const std::string& path, uint32_t source_mode) = 0;
  // The names in folder `dir` ("." and ".." left out), in no set order.
  virtual Result<std::vector<std::string>> ListFolder(const std::string& dir) = 0;
  // Follows symbolic links to the file they name (absolute result).
  virtual Result<std::string> ResolveLinks(const std::string& path) = 0;

  // Takes an exclusive lock on `path` for this process. Fails with Busy when
  // another process holds a lock on the file (an open database); the file is
  // not created when missing unless `create` is set.
  virtual Result<std::unique_ptr<FileLock>> Lock(const std::string& path, bool create) = 0;

  // Fills `out` from the system's random source (getrandom, else
  // /dev/urandom): new database keys, the keys of scratch files. An Env
  // may give other bytes (a test, a fixed sequence).
  virtual Status RandomBytes(std::span<uint8_t> out);
};

// Folder part of a path ("." when there is none).
std::string DirName(const std::string& path);

}  // namespace jet
