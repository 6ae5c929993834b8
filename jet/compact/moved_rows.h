// Where the rows of one table went in a compacted copy, by their page and
// slot in the source. The pages are found by their number in an array, not
// in a hash map: the index entries ask in key order, that is from one page
// to any other, and a hash map's nodes cost a cache miss or two each time.
#pragma once

#include <cstdint>
#include <vector>

namespace jet::compact {

class MovedRows {
 public:
  // For a source of `page_count` pages.
  explicit MovedRows(uint32_t page_count) : first_(page_count, kNone), count_(page_count, 0) {}

  // Forgets the rows of the table before.
  void Clear();
  // The row at `page`, `slot` now lies at `pointer` (not 0). Pages past the
  // source's page count are not kept: Get answers 0 for them.
  void Set(uint32_t page, uint32_t slot, uint32_t pointer);
  // Where the row at `page`, `slot` went; 0 when no row was set there.
  uint32_t Get(uint32_t page, uint32_t slot) const {
    if (page >= first_.size() || slot >= count_[page]) return 0;
    return slots_[first_[page] + slot];
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> first_;   // page -> its slot 0 in slots_
  std::vector<uint16_t> count_;   // page -> its slots in slots_
  std::vector<uint32_t> slots_;   // each page's slots, one run per page
  std::vector<uint32_t> pages_;   // the pages set, for Clear
  uint32_t last_page_ = kNone;    // the page whose run ends slots_
};

}  // namespace jet::compact
