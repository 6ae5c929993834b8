// The two Jet file formats this engine reads and writes, and the few facts
// that follow directly from the version byte of the header page.
#pragma once

#include <cstdint>

namespace jet {

enum class JetVersion { kJet3, kJet4 };

// Version byte at offset 0x14 of page 0.
inline constexpr uint32_t kVersionOffset = 0x14;
inline constexpr uint8_t kVersionJet3 = 0x00;
inline constexpr uint8_t kVersionJet4 = 0x01;  // values 2 and above are ACE (.accdb)

inline constexpr uint32_t kJet3PageSize = 2048;
inline constexpr uint32_t kJet4PageSize = 4096;

inline constexpr uint32_t PageSizeOf(JetVersion v) { return v == JetVersion::kJet3 ? kJet3PageSize : kJet4PageSize; }

// Page type codes (first byte of every page).
enum class PageType : uint8_t {
  kHeader = 0x00,
  kData = 0x01,
  kTableDef = 0x02,
  kIndexIntermediate = 0x03,
  kIndexLeaf = 0x04,
  kUsageMap = 0x05,
};

}  // namespace jet
