/*
 * Gives each repair a random 16-byte key and applies RC4 to scratch-file bytes per 4096-byte
 * block. Each block is keyed by that key followed by its block number.
 */
#include "jet/io/scratch_cipher.h"

#include <vector>

#include "jet/util/rc4.h"

namespace jet::repair {

Result<std::shared_ptr<const ScratchCipher>> ScratchCipher::Fresh(Env& env, const std::string& path) {
  auto cipher = std::make_shared<ScratchCipher>();
  Status s = env.RandomBytes(cipher->key_);
  // On failure no cipher is returned, and the error names the database path.
  if (!s.ok()) return s.WithContext(path + ": no key for the repair's encrypted scratch files");
  return std::shared_ptr<const ScratchCipher>(std::move(cipher));
}

void ScratchCipher::Apply(uint64_t offset, std::span<uint8_t> bytes) const {
  Rc4ApplyPerBlock(kBlockBytes, offset, bytes, [&](uint64_t block, std::vector<uint8_t>& key) {
    // Each block's key is the 16 key bytes plus the block number in 8 little-endian bytes. Block 3
    // appends 03 followed by seven zero bytes, giving 24 bytes.
    key.assign(key_.begin(), key_.end());
    for (int i = 0; i < 8; ++i) key.push_back(static_cast<uint8_t>(block >> (8 * i)));
  });
}

}  // namespace jet::repair
