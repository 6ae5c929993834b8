// The two Jet file formats this engine reads and writes, and the few facts
// that follow directly from the version byte of the header page.
#pragma once

#include <cstdint>

namespace jet {

enum class JetVersion { kJet3, kJet4 };

// Version byte at offset 0x14 of page 0.
inline constexpr uint32_t kVersionOffset = 0x14;
inline constexpr uint8_t kVersionJet3 = 0x00;
inline constexpr uint8_t kVersionJet4 = 0x01;
// ACE (.accdb) files keep Jet 4's layout under version bytes of their own:
// 2 Access 2007, 3 Access 2010, 4 Access 2013, 5 Access 2016, 6 Access 2019.
inline constexpr uint8_t kVersionAceFirst = 0x02;
inline constexpr uint8_t kVersionAceLast = 0x06;

inline constexpr bool IsAceVersionByte(uint8_t b) { return b >= kVersionAceFirst && b <= kVersionAceLast; }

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
