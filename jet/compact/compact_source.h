// What the compactor reads from the source database: table definitions (the
// parts it has to carry over or rewrite), usage maps, rows, long values and
// index entries. Every offset, count and chain is checked; failures name the
// file, page and table.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "jet/io/pager.h"
#include "jet/format/page_layout.h"
#include "jet/util/result.h"

namespace jet::compact {


struct SourceColumn {
  std::string name;  // ASCII view of the name (enough to find system columns)
  uint8_t type = 0;
  uint16_t number = 0;
  uint16_t var_index = 0;
  uint16_t fixed_offset = 0;
  uint16_t length = 0;
  uint8_t flags = 0;
  bool fixed() const { return (flags & 0x01) != 0; }
  bool long_value() const { return type == 0x0B || type == 0x0C; }
};

struct SourceRealIndex {
  size_t map_at = 0;    // offset of its usage map pointer in the definition
  size_t root_at = 0;   // offset of its root page
  uint32_t map = 0;     // stored row pointer of its usage map
  uint32_t root = 0;
  std::vector<std::pair<uint16_t, bool>> columns;  // column number, ascending
};

struct SourceColumnMaps {
  size_t at = 0;  // offset of the column number; the two pointers follow
  uint16_t column = 0;
  uint32_t owned = 0;
  uint32_t free = 0;
};

struct SourceTable {
  uint32_t page = 0;
  std::string name;
  std::vector<uint32_t> chain;               // definition pages, in order
  std::vector<std::vector<uint8_t>> raw;     // their bytes
  std::vector<uint8_t> def;                  // first page whole, then each further page after its header
  uint32_t row_count = 0;
  uint32_t owned_map = 0;
  uint32_t free_map = 0;
  std::vector<SourceColumn> columns;
  std::vector<SourceRealIndex> real_indexes;
  std::vector<size_t> related_table_at;      // offsets of logical indexes' related table pages
  std::vector<SourceColumnMaps> column_maps;

  const SourceColumn* Column(const std::string& n) const {
    for (const auto& c : columns)
      if (c.name == n) return &c;
    return nullptr;
  }
  const SourceColumn* ColumnByNumber(uint16_t n) const {
    for (const auto& c : columns)
      if (c.number == n) return &c;
    return nullptr;
  }
  // Maps an offset in `def` to (chain index, offset inside that page).
  std::pair<size_t, size_t> Locate(size_t def_offset) const;
};

class Source {
 public:
  Source(Pager& pager, const PageLayout& layout) : pager_(pager), layout_(layout) {}

  Pager& pager() { return pager_; }
  const PageLayout& layout() const { return layout_; }
  const std::string& path() const { return pager_.path(); }

  Result<SourceTable> ReadTable(uint32_t page, const std::string& name);

  // Pages set in the usage map stored at `pointer` (ascending).
  Result<std::vector<uint32_t>> MapPages(uint32_t pointer, const std::string& what);

  // The bytes of row `row` of a data page (flags given back separately).
  struct RowSlot {
    size_t begin = 0, end = 0;
    uint16_t flags = 0;
  };
  static Result<RowSlot> Slot(const PageLayout& layout, std::span<const uint8_t> page, uint32_t row);
  static uint32_t RowCount(const PageLayout& layout, std::span<const uint8_t> page);

  // The live rows of a table in storage order; overflow rows come with the
  // bytes of the row they point at. `fn(page, row, bytes)`.
  Status ForEachRow(const SourceTable& t,
                    const std::function<Status(uint32_t page, uint32_t row, std::span<const uint8_t> bytes)>& fn);

  // The whole long value a 12-byte cell refers to, chunk by chunk.
  Status ReadLongValue(std::span<const uint8_t> cell, const std::string& where,
                       const std::function<Status(std::span<const uint8_t> chunk)>& fn);

  // Every leaf entry of the index tree below `root`, in order.
  Status ForEachIndexEntry(uint32_t root, const std::string& where,
                           const std::function<Status(std::span<const uint8_t> entry)>& fn);

 private:
  Result<std::vector<uint8_t>> ReadRowCopy(uint32_t pointer, const std::string& where);

  Pager& pager_;
  PageLayout layout_;
};

// Offsets (inside the row) and lengths of the row's non-null long value
// cells, and the offset of a fixed column (or npos when null / absent).
struct CellSpan {
  size_t offset = 0, length = 0;
  const SourceColumn* column = nullptr;
};
Result<std::vector<CellSpan>> LongValueCells(const PageLayout& layout, const SourceTable& t,
                                             std::span<const uint8_t> row);
Result<size_t> FixedCellOffset(const PageLayout& layout, const SourceColumn& c, std::span<const uint8_t> row);
// The bytes of a variable-length cell, or {kNoCell, 0} when null or absent.
Result<std::pair<size_t, size_t>> VarCell(const PageLayout& layout, const SourceColumn& c, std::span<const uint8_t> row);
inline constexpr size_t kNoCell = static_cast<size_t>(-1);

}  // namespace jet::compact
