// The encryption of a repair's scratch files when the database is
// encrypted: they hold its pages and index keys, which must not reach the
// disk in the clear. Each repair draws a key of its own from the system's
// random source and keeps it in memory only; the files are cut into blocks
// of 4 KiB, each RC4-encrypted with that key followed by the block's number,
// so that any range of them can be written and read back on its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "jet/io/env.h"
#include "jet/util/result.h"

namespace jet::repair {

class ScratchCipher {
 public:
  // A fresh key from `env`'s random source; `path` names the database in
  // errors.
  static Result<std::shared_ptr<const ScratchCipher>> Fresh(Env& env, const std::string& path);

  // Encrypts or decrypts (the same XOR) the bytes at `offset` of a file.
  void Apply(uint64_t offset, std::span<uint8_t> bytes) const;

 private:
  static constexpr uint32_t kBlockBytes = 4096;
  std::array<uint8_t, 16> key_{};
};

}  // namespace jet::repair
