// The byte helpers of the whole engine: little-endian fields of pages, rows
// and definitions, big-endian fields of index entries, and the row pointer.
// Callers check bounds first (these helpers assert nothing); CheckedRange
// answers whether [offset, offset+len) lies inside a span without overflow.
// Writers only Put into buffers they sized themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace jet {

inline bool CheckedRange(size_t size, size_t offset, size_t len) { return offset <= size && len <= size - offset; }

inline uint8_t U8(std::span<const uint8_t> b, size_t at) { return b[at]; }
inline uint16_t U16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t U24(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) | (static_cast<uint32_t>(b[at + 2]) << 16);
}
inline uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint64_t U64(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint64_t>(U32(b, at)) | (static_cast<uint64_t>(U32(b, at + 4)) << 32);
}
inline double F64(std::span<const uint8_t> b, size_t at) {
  uint64_t bits = U64(b, at);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline float F32(std::span<const uint8_t> b, size_t at) {
  uint32_t bits = U32(b, at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline uint32_t U32BE(std::span<const uint8_t> b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
         (static_cast<uint32_t>(b[at + 2]) << 8) | static_cast<uint32_t>(b[at + 3]);
}

inline void Put16(std::span<uint8_t> b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put24(std::span<uint8_t> b, size_t at, uint32_t v) {
  Put16(b, at, v);
  b[at + 2] = static_cast<uint8_t>(v >> 16);
}
inline void Put32(std::span<uint8_t> b, size_t at, uint32_t v) {
  Put24(b, at, v);
  b[at + 3] = static_cast<uint8_t>(v >> 24);
}
inline void Put32BE(std::span<uint8_t> b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

// A row pointer as rows, table definitions and long value chains store it:
// the row's slot in the low byte, the page in the upper three.
inline uint32_t PackRowPointer(uint32_t page, uint32_t row) { return (page << 8) | (row & 0xFF); }
inline uint32_t PointerPage(uint32_t stored) { return stored >> 8; }
inline uint32_t PointerRow(uint32_t stored) { return stored & 0xFF; }

}  // namespace jet
