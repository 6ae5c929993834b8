#include "jet/format/data_page.h"

#include "jet/util/bytes.h"

namespace jet {

namespace {
std::string Where(const std::string& path, uint32_t page_number) {
  return path + ": page " + std::to_string(page_number) + ": ";
}
}  // namespace

Result<uint16_t> DataPageRowCount(std::span<const uint8_t> page, JetVersion v, uint32_t page_number,
                                  const std::string& path) {
  uint32_t at = PageLayout::For(v).data_row_count_offset();
  uint16_t n = U16(page, at);
  if (at + 2 + 2ull * n > page.size())
    return Status::Corruption(Where(path, page_number) + "data page claims " + std::to_string(n) +
                              " rows, more than its offset table can hold");
  return n;
}

Result<RowSlot> DataPageSlot(std::span<const uint8_t> page, JetVersion v, uint32_t page_number, uint32_t row,
                             const std::string& path) {
  JET_ASSIGN_OR_RETURN(uint16_t count, DataPageRowCount(page, v, page_number, path));
  if (row >= count)
    return Status::Corruption(Where(path, page_number) + "row " + std::to_string(row) + " does not exist (the page has " +
                              std::to_string(count) + " rows)");
  uint32_t table = PageLayout::For(v).data_row_count_offset() + 2;
  RowSlot s;
  s.raw = U16(page, table + 2 * row);
  s.start = s.raw & kRowOffsetMask;
  s.end = row == 0 ? static_cast<uint32_t>(page.size()) : (U16(page, table + 2 * (row - 1)) & kRowOffsetMask);
  uint32_t table_end = table + 2 * count;
  bool bad = s.start < table_end || s.end > page.size() || s.start > s.end;
  if (bad && s.deleted()) {
    // Jet leaves deleted slots as they are; their bounds mean nothing.
    s.start = s.end = table_end;
    return s;
  }
  if (s.start < table_end || s.end > page.size() || s.start > s.end)
    return Status::Corruption(Where(path, page_number) + "row " + std::to_string(row) + " has bad bounds " +
                              std::to_string(s.start) + ".." + std::to_string(s.end));
  if (!s.deleted()) {
    // Rows lie from the end of the page down in slot order, so a live row
    // ends where the live row before it starts, or below. A deleted slot in
    // between whose offset moved up would stretch this row into its
    // neighbour's bytes. (Usually the slot before is live: one step.)
    for (uint32_t k = row; k-- > 0;) {
      const uint16_t before = U16(page, table + 2 * k);
      if (before & kRowDeletedFlag) continue;
      if (s.end > (before & kRowOffsetMask))
        return Status::Corruption(Where(path, page_number) + "row " + std::to_string(row) + " (bytes " +
                                  std::to_string(s.start) + ".." + std::to_string(s.end) + ") overlaps row " +
                                  std::to_string(k) + ", which starts at " + std::to_string(before & kRowOffsetMask));
      break;
    }
  }
  return s;
}

}  // namespace jet
