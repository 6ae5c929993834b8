/*
 * Builds a data page by filling rows from the page end downward. The constructor fixes the
 * empty-page header once, Reset copies that header into a zeroed page, and each Add lowers low_ by
 * the row's size. Add then records the row's start in the offset table and refreshes the row count
 * and the free space field, so page() is valid after every call.
 */
#include "jet/write/data_page_builder.h"

#include <algorithm>
#include <cstring>

#include "jet/format/long_value.h"
#include "jet/util/bytes.h"

namespace jet::writer {

DataPageBuilder::DataPageBuilder(const PageLayout& layout, uint32_t owner) : layout_(layout) {
  header_.assign(layout_.data_header_size(), 0);
  header_[0] = static_cast<uint8_t>(PageType::kData);
  header_[1] = 0x01;
  Put32(header_, PageLayout::kOwnerOffset, owner);
  Reset();
}

DataPageBuilder DataPageBuilder::MakeLongValuePage(const PageLayout& layout) {
  DataPageBuilder b(layout, 0);
  std::memcpy(&b.header_[PageLayout::kOwnerOffset], kLongValuePageTag, sizeof kLongValuePageTag);
  // Reset again so page_ picks up the tag: the constructor had already copied the header that held
  // owner 0.
  b.Reset();
  return b;
}

void DataPageBuilder::Reset() {
  page_.assign(layout_.page_size, 0);
  std::copy(header_.begin(), header_.end(), page_.begin());
  rows_ = 0;
  low_ = layout_.page_size;
  Put16(page_, 2, free_space());
}

// Free space is the gap between the end of the offset table and the lowest row, clamped at zero.
// For example, with a 14-byte header, 2 rows and low_ at 4000, it is 4000 - 18 = 3982.
uint32_t DataPageBuilder::free_space() const {
  uint32_t table_end = layout_.data_header_size() + 2 * rows_;
  return low_ > table_end ? low_ - table_end : 0;
}

bool DataPageBuilder::Fits(size_t size) const {
  return rows_ < PageLayout::kMaxRowsPerDataPage && SpaceFor(size) <= free_space();
}

uint32_t DataPageBuilder::Add(std::span<const uint8_t> row) {
  low_ -= static_cast<uint32_t>(row.size());
  std::copy(row.begin(), row.end(), page_.begin() + low_);
  uint32_t slot = rows_++;
  Put16(page_, layout_.data_header_size() + 2 * slot, low_);
  Put16(page_, layout_.data_row_count_offset(), rows_);
  Put16(page_, 2, free_space());
  return slot;
}

}  // namespace jet::writer
