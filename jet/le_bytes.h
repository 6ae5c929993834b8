// Little-endian reads from byte spans. Callers check bounds first (these
// helpers assert nothing); CheckedRange answers whether [offset, offset+len)
// lies inside a span without overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace jet {

// Comparing len with size - offset, once offset <= size holds, avoids the overflow that offset +
// len could hit. For example, size 10, offset 8, len 3 is refused.
inline bool CheckedRange(size_t size, size_t offset, size_t len) { return offset <= size && len <= size - offset; }

inline uint8_t U8(std::span<const uint8_t> b, size_t at) { return b[at]; }
inline uint16_t U16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t U24(std::span<const uint8_t> b, size_t at) {
  // Each byte is cast to uint32_t before shifting, so the shifts are done unsigned rather than on
  // int.
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) | (static_cast<uint32_t>(b[at + 2]) << 16);
}
inline uint32_t U32(std::span<const uint8_t> b, size_t at) {
  // Without the cast, a top byte of 0x80 or more shifted 24 places would overflow a signed int.
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint64_t U64(std::span<const uint8_t> b, size_t at) {
  // The low word comes from the first four bytes, as little-endian order requires.
  return static_cast<uint64_t>(U32(b, at)) | (static_cast<uint64_t>(U32(b, at + 4)) << 32);
}
inline double F64(std::span<const uint8_t> b, size_t at) {
  uint64_t bits = U64(b, at);
  double d;
  // memcpy moves the bit pattern into the double without breaking aliasing rules, and F32 does the
  // same for a float.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline float F32(std::span<const uint8_t> b, size_t at) {
  uint32_t bits = U32(b, at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace jet
