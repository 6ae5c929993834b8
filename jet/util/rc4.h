// RC4 keystream, used by Jet to mask part of the header page and, when the
// database key is set, to encrypt every other page.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace jet {

// XORs `data` in place with the RC4 keystream of `key`.
void Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data);

// For a stream cut into blocks of `block_size` bytes, each with a keystream
// of its own that starts at the block's first byte: XORs `data`, which lies
// at byte `offset` of the stream, with the keystreams of the blocks it
// covers, also where it starts or ends inside a block. `key_of(block, key)`
// sets the key of a block; a block given an empty key stays as it is.
void Rc4ApplyPerBlock(uint32_t block_size, uint64_t offset, std::span<uint8_t> data,
                      const std::function<void(uint64_t block, std::vector<uint8_t>& key)>& key_of);

}  // namespace jet
