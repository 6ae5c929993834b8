// Scratch files of a repair: temporary files beside the database that hold
// what does not fit the repair's memory budget, removed when it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "jet/io/env.h"
#include "jet/io/scratch_cipher.h"
#include "jet/util/status.h"

namespace jet::repair {

// A temporary file beside the database, created (exclusively, through Env)
// on its first write and read back through a reader opened as needed. With
// a cipher (an encrypted database), what it holds is encrypted with it.
class ScratchFile {
 public:
  ScratchFile(Env& env, std::string beside, std::string tag, std::shared_ptr<const ScratchCipher> cipher = nullptr);
  ~ScratchFile();  // removes the file if Remove was not called (errors ignored)
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  Status Write(uint64_t offset, std::span<const uint8_t> data);
  Status Read(uint64_t offset, std::span<uint8_t> out) const;
  // Closes and deletes the file (nothing to do when it was never created).
  Status Remove();
  bool created() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  uint64_t size() const { return end_; }

 private:
  Env& env_;
  std::string beside_, tag_;
  std::shared_ptr<const ScratchCipher> cipher_;
  std::string path_;  // empty until created
  std::unique_ptr<WritableFile> out_;
  mutable std::unique_ptr<RandomAccessFile> in_;
  uint64_t end_ = 0;  // bytes written so far
};

// The scratch file of one repair: sorted runs of index entries that do not
// fit the budget, encrypted with `cipher` unless it is null.
struct Scratch {
  Scratch(Env& env, const std::string& beside, std::shared_ptr<const ScratchCipher> cipher = nullptr)
      : keys(std::make_shared<ScratchFile>(env, beside, "repair-keys", cipher)) {}
  // Removes it; the error names the file that stays.
  Status Remove() { return keys->Remove(); }

  std::shared_ptr<ScratchFile> keys;
};

}  // namespace jet::repair
