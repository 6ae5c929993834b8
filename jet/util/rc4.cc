/*
 * Runs the RC4 key schedule and keystream, applied by XOR in place, and a per-block driver that
 * restarts the keystream at each block boundary with a key the caller chooses for that block.
 */
#include "jet/util/rc4.h"

#include <algorithm>
#include <array>
#include <utility>

namespace jet {

void Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data) {
  // An empty key leaves the data unchanged and keeps i % key.size() from dividing by zero.
  if (key.empty()) return;
  std::array<uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s[i] + key[i % key.size()]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0, b = 0;
  for (auto& byte : data) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    byte ^= s[static_cast<uint8_t>(s[a] + s[b])];
  }
}

void Rc4ApplyPerBlock(uint32_t block_size, uint64_t offset, std::span<uint8_t> data,
                      const std::function<void(uint64_t block, std::vector<uint8_t>& key)>& key_of) {
  if (block_size == 0) return;
  std::vector<uint8_t> key;
  std::vector<uint8_t> stream;
  size_t done = 0;
  while (done < data.size()) {
    const uint64_t at = offset + done;
    const uint64_t block = at / block_size;
    const size_t inside = static_cast<size_t>(at % block_size);
    const size_t n = std::min<size_t>(data.size() - done, block_size - inside);
    key.clear();
    key_of(block, key);
    if (!key.empty()) {
      // With block size 4096, offset 4000 and 200 bytes, block 0 takes 96 bytes from the tail of a
      // regenerated 4096-byte stream, then block 1 is XORed directly over its first 104 bytes.
      if (inside == 0) {
        Rc4Apply(key, data.subspan(done, n));
      } else {
        // The keystream of a block always starts at its first byte.
        stream.assign(inside + n, 0);
        Rc4Apply(key, stream);
        for (size_t i = 0; i < n; ++i) data[done + i] ^= stream[inside + i];
      }
    }
    done += n;
  }
}

}  // namespace jet
