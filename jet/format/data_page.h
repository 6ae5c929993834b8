// The row offset table of data pages (and of long value pages, which share
// their layout): where each row slot's bytes are and whether it is deleted or
// an overflow pointer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "jet/format/format.h"
#include "jet/format/page_layout.h"
#include "jet/util/result.h"

namespace jet {

struct RowSlot {
  uint16_t raw = 0;     // the stored offset word, flags included
  uint32_t start = 0;   // first byte of the row inside the page
  uint32_t end = 0;     // one past the last byte
  bool deleted() const { return (raw & kRowDeletedFlag) != 0; }
  bool overflow() const { return (raw & kRowOverflowFlag) != 0; }
  // Jet deletes a row by setting both flags, and marks the row an overflow
  // pointer leads to with the deleted flag alone, so that page scans pass it
  // over and reach it only through its pointer.
  bool overflow_target() const { return (raw & (kRowDeletedFlag | kRowOverflowFlag)) == kRowDeletedFlag; }
  uint32_t size() const { return end - start; }
};

// Whether a long value's row (or the last piece of a chained one, after its
// 4-byte link) holds exactly the value's remaining bytes. Jet writes such a
// row to the value's length; a longer or shorter one has had its bounds moved
// into a neighbouring row's bytes or lost some of its own.
inline bool LongValueFillsRow(uint64_t row_bytes, uint64_t value_bytes) { return row_bytes == value_bytes; }

// Number of row slots, checked against the page size.
Result<uint16_t> DataPageRowCount(std::span<const uint8_t> page, JetVersion v, uint32_t page_number,
                                  const std::string& path);

// Slot `row` of the page with the bounds of its bytes checked; a deleted slot
// with meaningless bounds comes back empty rather than as an error.
Result<RowSlot> DataPageSlot(std::span<const uint8_t> page, JetVersion v, uint32_t page_number, uint32_t row,
                             const std::string& path);

}  // namespace jet
