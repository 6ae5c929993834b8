/*
 * Builds usage map rows and their bitmap pages from an ascending list of page numbers. An inline
 * row holds a type byte, a 4-byte start page, then one bit per page counted from that start; a
 * reference row holds a 4-byte bitmap-page pointer per slot, and each bitmap page keeps its bits
 * from byte 4. Callers pick a form with FitsInlineMap and, for a reference map, get slots from
 * ReferenceMapSlots before BuildReferenceMap.
 */
#include "jet/write/usage_map_builder.h"

#include "jet/util/bytes.h"

namespace jet::writer {

bool FitsInlineMap(std::span<const uint32_t> pages, uint32_t row_size) {
  if (pages.empty()) return true;
  // Bytes after the type byte and start page, as bits: a 64-byte row gives 59 * 8 = 472, so pages
  // 100..571 fit and 100..572 do not.
  uint64_t bits = static_cast<uint64_t>(row_size - 5) * 8;
  return static_cast<uint64_t>(pages.back()) - pages.front() < bits;
}

std::vector<uint8_t> BuildInlineMap(std::span<const uint32_t> pages, uint32_t row_size) {
  return BuildInlineMap(pages, row_size, pages.empty() ? 0 : pages.front());
}

std::vector<uint8_t> BuildInlineMap(std::span<const uint32_t> pages, uint32_t row_size, uint32_t start) {
  std::vector<uint8_t> row(row_size, 0);
  row[0] = kUsageMapInline;
  Put32(row, 1, start);
  for (uint32_t p : pages) {
    // Pages must not precede start; bit 9 lands in byte 5 + 1 as bit 1.
    uint32_t bit = p - start;
    row[5 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  return row;
}

std::vector<uint32_t> ReferenceMapSlots(const PageLayout& layout, std::span<const uint32_t> pages,
                                        uint32_t min_slots) {
  std::vector<uint32_t> slots;
  // Slots below min_slots are always listed, even when none of the pages fall in them.
  for (uint32_t s = 0; s < min_slots; ++s) slots.push_back(s);
  const uint32_t per = layout.pages_per_bitmap_page();
  for (uint32_t p : pages) {
    uint32_t s = p / per;
    // Pages are ascending, so only a larger slot is appended and repeats collapse.
    if (slots.empty() || slots.back() < s) slots.push_back(s);
  }
  return slots;
}

ReferenceMapImage BuildReferenceMap(const PageLayout& layout, std::span<const uint32_t> pages,
                                    std::span<const uint32_t> slots, std::span<const uint32_t> slot_pages,
                                    uint32_t row_size) {
  ReferenceMapImage image;
  image.row.assign(row_size, 0);
  image.row[0] = kUsageMapReference;
  const uint32_t per = layout.pages_per_bitmap_page();
  for (size_t i = 0; i < slots.size(); ++i) {
    // Slot s's pointer sits at 1 + 4 * s, so the row must reach past that for the largest slot.
    Put32(image.row, 1 + 4 * slots[i], slot_pages[i]);
    std::vector<uint8_t> page(layout.page_size, 0);
    page[0] = static_cast<uint8_t>(PageType::kUsageMap);
    page[1] = 0x01;
    image.bitmap_pages.push_back(std::move(page));
  }
  size_t i = 0;
  for (uint32_t p : pages) {
    // Both lists are ascending, so one forward walk matches each page to its slot; a page beyond
    // the last slot ends the loop unmarked.
    uint32_t s = p / per;
    while (i < slots.size() && slots[i] < s) ++i;
    if (i == slots.size()) break;
    uint32_t bit = p % per;
    image.bitmap_pages[i][4 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  return image;
}

}  // namespace jet::writer
