// Where the pieces of a chained long value land when they fill long value
// pages in order. Each piece starts with a pointer to the next, so every
// place is worked out from the value's length before the first piece is
// written; the value can then stream through piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jet/format/page_layout.h"
#include "jet/write/data_page_builder.h"

namespace jet::writer {

struct LongValueChainPlan {
  size_t max_piece = 0;            // value bytes a piece holds after its pointer
  uint64_t length = 0;
  std::vector<uint32_t> where_to;  // the stored row pointer of each piece, in order

  size_t count() const { return where_to.size(); }
  size_t PieceSize(size_t i) const;
};

// The places of a value of `length` bytes (one empty piece for none),
// starting on the open page `open` (numbered `open_number`; none: null) and
// going on to fresh pages numbered from `next_page` up.
LongValueChainPlan PlanLongValueChain(const PageLayout& layout, uint64_t length, const DataPageBuilder* open,
                                      uint32_t open_number, uint32_t next_page);

}  // namespace jet::writer
