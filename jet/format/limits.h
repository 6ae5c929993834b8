// How far the engine follows what a file says before it calls it damage. Jet
// itself stays far below each: 255 columns and 32 indexes a table, trees a
// few levels deep, one hop from an overflow pointer to its row. Every reader
// of the engine takes its limits from here.
#pragma once

#include <cstdint>

namespace jet {

inline constexpr uint32_t kMaxColumnsPerTable = 256;
inline constexpr uint32_t kMaxIndexesPerTable = 64;  // real and logical alike
inline constexpr uint32_t kMaxColumnMapsPerTable = 256;
// A definition of the largest table Jet allows fits in a few dozen pages.
inline constexpr uint32_t kMaxDefinitionPages = 256;
// Deepest index tree a walk accepts.
inline constexpr uint32_t kMaxIndexDepth = 32;
// Jet moves a grown row once, leaving a pointer to it; a pointer that leads
// to another pointer is damage.
inline constexpr uint32_t kMaxOverflowHops = 1;

}  // namespace jet
