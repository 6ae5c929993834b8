#include "jet/compact/moved_rows.h"

namespace jet::compact {

void MovedRows::Clear() {
  for (uint32_t p : pages_) {
    first_[p] = kNone;
    count_[p] = 0;
  }
  pages_.clear();
  slots_.clear();
  last_page_ = kNone;
}

void MovedRows::Set(uint32_t page, uint32_t slot, uint32_t pointer) {
  if (page >= first_.size() || slot > UINT16_MAX - 1) return;
  if (page != last_page_) {
    // A table's rows come page by page; a page met again moves its run to
    // the end, where it can grow.
    const uint32_t moved_from = first_[page];
    const uint16_t had = count_[page];
    if (moved_from == kNone) pages_.push_back(page);
    first_[page] = static_cast<uint32_t>(slots_.size());
    for (uint16_t i = 0; i < had; ++i) slots_.push_back(slots_[moved_from + i]);
    last_page_ = page;
  }
  if (slot >= count_[page]) {
    slots_.resize(first_[page] + slot + 1, 0);
    count_[page] = static_cast<uint16_t>(slot + 1);
  }
  slots_[first_[page] + slot] = pointer;
}

}  // namespace jet::compact
