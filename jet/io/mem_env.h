// An Env whose files are byte vectors in memory: for the fuzz targets (a
// database from arbitrary bytes without touching the disk) and for tests
// that need a whole file system they can inspect, fail (wrapped by a fault
// injecting Env) or crash.
//
// Paths are plain strings; there are no folders apart from what DirName()
// makes of a path, and no links. Permission bits are kept, and new files
// are created as the real file system creates them (0600 less a umask), but
// nothing is refused for want of them. Durability is modelled the way the engine's
// replace step relies on it: a file's bytes survive a crash only as far as
// its last Sync(), and a name (created, renamed, deleted) only after a
// SyncDir() of its folder. SimulateCrash() throws away everything else.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jet/io/env.h"

namespace jet {

class MemEnv final : public Env {
 public:
  MemEnv();
  ~MemEnv() override;
  MemEnv(const MemEnv&) = delete;
  MemEnv& operator=(const MemEnv&) = delete;

  // Puts a file in place as if it had been there, synced, all along
  // (replacing any file of that name).
  void AddFile(const std::string& path, std::vector<uint8_t> bytes, uint32_t mode = 0644);
  // The current bytes of a file, or nothing when there is no such file.
  std::optional<std::vector<uint8_t>> FileBytes(const std::string& path) const;
  // Every file's name, sorted.
  std::vector<std::string> FileNames() const;

  // The umask that files created from now on are given less of (022 to begin
  // with, as in most sessions).
  void SetUmask(uint32_t mask);

  // Makes Lock() on `path` answer Busy, as if another program had the
  // database open.
  void SetLockedByOtherProgram(const std::string& path, bool locked);

  // Forgets whatever was not made durable: bytes written after a file's
  // last Sync(), and names created, renamed or deleted after the last
  // SyncDir() of their folder. Handles opened before stay usable but see
  // files that may no longer exist under their name.
  void SimulateCrash();

  Result<std::unique_ptr<RandomAccessFile>> OpenForRead(const std::string& path) override;
  Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path) override;
  Result<std::unique_ptr<WritableFile>> OpenForWrite(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;
  bool Exists(const std::string& path) override;
  Status Delete(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status SyncDir(const std::string& dir) override;
  Status CopyOwnershipAndMode(const FileInfo& info, const std::string& path) override;
  Status SetModeOfCopy(const std::string& path, uint32_t source_mode) override;
  Result<std::vector<std::string>> ListFolder(const std::string& dir) override;
  Result<std::string> ResolveLinks(const std::string& path) override;
  Result<std::unique_ptr<FileLock>> Lock(const std::string& path, bool create) override;

  // Shared with open files and locks, which may outlive a name's entry.
  struct Node;
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace jet
