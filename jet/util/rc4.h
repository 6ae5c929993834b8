// RC4 keystream, used by Jet to mask part of the header page and, when the
// database key is set, to encrypt every other page.
#pragma once

#include <cstdint>
#include <span>

namespace jet {

// XORs `data` in place with the RC4 keystream of `key`.
void Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data);

}  // namespace jet
