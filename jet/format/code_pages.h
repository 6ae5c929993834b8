// Single-byte Windows code pages for Jet 3 text.
#pragma once

#include <cstdint>

namespace jet {

// The characters of bytes 0x80..0xFF in `code_page` (128 entries), or null
// for a code page the engine does not know.
const char16_t* CodePageUpperHalf(uint16_t code_page);

}  // namespace jet
