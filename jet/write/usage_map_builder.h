// Writes usage maps: the row that a table definition (or page 1, for the
// global map) points at, and for large ranges the bitmap pages it refers to.
// Like Jet, an inline map (start page and bitmap in the row) is chosen while
// the pages fit in its bitmap; otherwise a reference map lists bitmap pages,
// the n-th of which covers pages [n * per_page, (n + 1) * per_page).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/format/page_layout.h"

namespace jet::writer {

inline constexpr uint8_t kUsageMapInline = 0x00;
inline constexpr uint8_t kUsageMapReference = 0x01;

// Whether `pages` (ascending) fit an inline map whose row is `row_size` long.
bool FitsInlineMap(std::span<const uint32_t> pages, uint32_t row_size);

// An inline map row of `row_size` bytes for `pages` (ascending; they must fit).
// The map starts at the first page, or at `start` when given.
std::vector<uint8_t> BuildInlineMap(std::span<const uint32_t> pages, uint32_t row_size);
std::vector<uint8_t> BuildInlineMap(std::span<const uint32_t> pages, uint32_t row_size, uint32_t start);

// The bitmap page slots a reference map of `pages` needs (ascending), plus
// every slot below `min_slots` (the global map covers the whole file).
std::vector<uint32_t> ReferenceMapSlots(const PageLayout& layout, std::span<const uint32_t> pages,
                                        uint32_t min_slots = 0);
// How many bitmap page pointers a reference row of `row_size` bytes holds.
inline uint32_t ReferenceMapCapacity(uint32_t row_size) { return (row_size - 1) / 4; }

// A reference map: its row, and one bitmap page per slot, in slot order.
// `slot_pages[i]` is the page number given to `slots[i]`.
struct ReferenceMapImage {
  std::vector<uint8_t> row;
  std::vector<std::vector<uint8_t>> bitmap_pages;
};
ReferenceMapImage BuildReferenceMap(const PageLayout& layout, std::span<const uint32_t> pages,
                                    std::span<const uint32_t> slots, std::span<const uint32_t> slot_pages,
                                    uint32_t row_size);

}  // namespace jet::writer
