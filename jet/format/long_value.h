// The 12-byte cell a Memo or OLE column keeps in its row: the value's length
// and where its bytes are (in the cell itself, in one row of a long value
// page, or in a chain of such rows), a row pointer, and 4 bytes Jet does not
// use for a value kept elsewhere.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "jet/format/page_layout.h"

namespace jet {

inline constexpr uint32_t kLongValueCellSize = 12;
inline constexpr uint32_t kLongValueLengthMask = 0x3FFFFFFF;
inline constexpr uint32_t kLongValueKindMask = 0xC0000000;
inline constexpr uint32_t kLongValueInline = 0x80000000;      // the bytes follow the cell's header
inline constexpr uint32_t kLongValueSingleRow = 0x40000000;   // the bytes are one row of a long value page
inline constexpr uint32_t kLongValueChain = 0x00000000;       // rows linked by a pointer in front of each
inline constexpr uint32_t kLongValuePointerAt = 4;

// Long value pages are data pages whose owner field holds this tag.
inline constexpr char kLongValuePageTag[4] = {'L', 'V', 'A', 'L'};
inline bool IsLongValuePage(std::span<const uint8_t> page) {
  return page.size() >= PageLayout::kOwnerOffset + 4 &&
         std::memcmp(page.data() + PageLayout::kOwnerOffset, kLongValuePageTag, 4) == 0;
}

}  // namespace jet
