/*
 * Decodes a usage map record into an ascending list of page numbers. An inline map takes its
 * bitmap straight from the record, after a 4-byte start page. A reference map reads each bitmap
 * page it names through the pager and offsets that page's bits by the slot's position. Every set
 * bit goes through Add, which keeps pages inside the file and only counts those past its end. Bits
 * are visited in increasing page order, which keeps pages_ sorted for Contains' binary search.
 */
#include "jet/read/usage_map.h"

#include <algorithm>

#include "jet/util/bytes.h"

namespace jet {

Result<UsageMap> UsageMap::Decode(Pager& pager, std::span<const uint8_t> record, const std::string& where) {
  UsageMap m;
  if (record.empty()) return Status::Corruption(where + ": empty usage map");
  if (record[0] == static_cast<uint8_t>(Kind::kInline)) {
    // Byte 0 is the kind and bytes 1-4 the start page, so bit b of byte i is page start + (i-5)*8
    // + b: start 100, byte 6, bit 2 gives page 110.
    if (record.size() < 5) return Status::Corruption(where + ": inline usage map shorter than its header");
    uint32_t start = U32(record, 1);
    for (size_t i = 5; i < record.size(); ++i) {
      uint8_t bits = record[i];
      for (int b = 0; b < 8 && bits; ++b) {
        if (!(bits & (1u << b))) continue;
        m.Add(uint64_t{start} + (i - 5) * 8 + b, pager.page_count());
      }
    }
    return m;
  }
  if (record[0] != static_cast<uint8_t>(Kind::kReference))
    return Status::Corruption(where + ": unknown usage map kind " + std::to_string(record[0]));
  m.kind_ = Kind::kReference;
  // Each bitmap page keeps its bits after a 4-byte header, so slot j covers pages from
  // j*bits_per_page; with 4096-byte pages that is 32736 pages per slot.
  const uint32_t bits_per_page = (pager.page_size() - 4) * 8;
  for (size_t i = 1; i + 4 <= record.size(); i += 4) {
    uint32_t map_page = U32(record, i);
    m.map_pages_.push_back(map_page);
    // Unused slots hold 0, or (seen in a global map) a negative number.
    if (map_page == 0 || map_page >= 0x80000000u) continue;
    std::string map_where = where + ": usage map page " + std::to_string(map_page);
    JET_ASSIGN_OR_RETURN(auto p, pager.Read(map_page));
    if (p[0] != static_cast<uint8_t>(PageType::kUsageMap))
      return Status::Corruption(map_where + ": page type is " + std::to_string(p[0]) + ", not a usage map page");
    uint64_t base = uint64_t{bits_per_page} * ((i - 1) / 4);
    for (size_t k = 4; k < p.size(); ++k) {
      uint8_t bits = p[k];
      for (int b = 0; b < 8 && bits; ++b) {
        if (!(bits & (1u << b))) continue;
        m.Add(base + (k - 4) * 8 + b, pager.page_count());
      }
    }
  }
  return m;
}

void UsageMap::Add(uint64_t page, uint32_t page_count) {
  if (page < page_count) {
    pages_.push_back(static_cast<uint32_t>(page));
    return;
  }
  // Only the first page past the end is kept, clamped to 32 bits; later ones only raise the count.
  if (pages_past_end_++ == 0) first_page_past_end_ = static_cast<uint32_t>(std::min<uint64_t>(page, UINT32_MAX));
}

bool UsageMap::Contains(uint32_t page) const { return std::binary_search(pages_.begin(), pages_.end(), page); }

}  // namespace jet
