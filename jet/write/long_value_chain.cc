/*
 * Plans where a long value's pieces will land. It cuts the length into pieces of at most max_piece
 * bytes, then walks the open page and fresh pages as they would fill, recording the row pointer
 * each piece will get. Each piece's row also carries a 4-byte pointer to the next piece, hence the
 * 4 subtracted from the largest row and added to each piece's size.
 */
#include "jet/write/long_value_chain.h"

#include <algorithm>

#include "jet/util/bytes.h"

namespace jet::writer {

size_t LongValueChainPlan::PieceSize(size_t i) const {
  // The remaining bytes capped at max_piece. For example, length 5000 with max_piece 2000 gives
  // pieces of 2000, 2000 and 1000.
  return static_cast<size_t>(std::min<uint64_t>(max_piece, length - std::min<uint64_t>(length, i * max_piece)));
}

LongValueChainPlan PlanLongValueChain(const PageLayout& layout, uint64_t length, const DataPageBuilder* open,
                                      uint32_t open_number, uint32_t next_page) {
  LongValueChainPlan plan;
  plan.length = length;
  plan.max_piece = layout.max_long_value_row() - 4;
  const size_t count = length == 0 ? 1 : static_cast<size_t>((length + plan.max_piece - 1) / plan.max_piece);
  plan.where_to.resize(count);
  bool page_open = open != nullptr;
  uint32_t free = page_open ? open->free_space() : 0;
  uint32_t rows = page_open ? open->row_count() : 0;
  uint32_t page = page_open ? open_number : 0;
  uint32_t next = next_page;
  for (size_t i = 0; i < count; ++i) {
    const size_t need = DataPageBuilder::SpaceFor(plan.PieceSize(i) + 4);
    // A fresh page is opened when there is none yet, when the row limit is reached or when the
    // piece and its offset entry do not fit.
    if (!page_open || rows >= PageLayout::kMaxRowsPerDataPage || need > free) {
      page = next++;
      free = layout.page_size - layout.data_header_size();
      rows = 0;
      page_open = true;
    }
    plan.where_to[i] = PackRowPointer(page, rows);
    free -= static_cast<uint32_t>(need);
    ++rows;
  }
  return plan;
}

}  // namespace jet::writer
