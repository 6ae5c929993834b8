// What the compactor reads from the source database: table definitions (as
// the read layer parses them, with the raw pages the copy rewrites), usage
// maps, rows, long values and index entries. Every offset, count and chain is
// checked; failures name the file, page and table.
//
// A Source reads through a Pager it does not own, which must outlive it, and
// like the Pager is used by one thread at a time. Bytes it hands to a
// callback are valid during the call only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "jet/format/definition_positions.h"
#include "jet/format/page_layout.h"
#include "jet/format/table_def.h"
#include "jet/io/pager.h"
#include "jet/read/index_page.h"
#include "jet/util/result.h"

namespace jet::compact {


// A table definition as the compactor copies it: what it says, as the read
// layer parses it, and the raw pages the copy rewrites in place.
struct SourceTable {
  TableDef def;                    // def.page is the table's id, def.pages its definition pages in order
  DefinitionPositions positions;   // where the fields the copy patches lie
  std::vector<std::vector<uint8_t>> raw;  // the definition pages' bytes
  // Positions in def.columns of the Memo and OLE columns, in the order the
  // definition lists them (which is the order their values are copied in).
  std::vector<size_t> long_value_columns;

  // Maps an offset in the definition's bytes to (page index, offset inside that page).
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

  // The live rows of a table in storage order; overflow rows come with the
  // bytes of the row they point at. `fn(page, row, bytes)`.
  Status ForEachRow(const SourceTable& t,
                    const std::function<Status(uint32_t page, uint32_t row, std::span<const uint8_t> bytes)>& fn);

  // The whole long value a 12-byte cell refers to, chunk by chunk, as the
  // read layer finds it; `what` names the table and column (errors add the
  // file and the page). `fn` must not read pages.
  Status ReadLongValue(std::span<const uint8_t> cell, const std::string& what,
                       const std::function<Status(std::span<const uint8_t> chunk)>& fn);

  // Every leaf entry of the index, in order, as stored (key, then row
  // pointer), by the read layer's walk, which checks the tree on the way.
  Status ForEachIndexEntry(const IndexRef& index, const std::function<Status(std::span<const uint8_t> entry)>& fn);

 private:
  Pager& pager_;
  PageLayout layout_;
};

// Offsets (inside the row) and lengths of the row's non-null long value
// cells, in the order of SourceTable::long_value_columns.
struct CellSpan {
  size_t offset = 0, length = 0;
  const ColumnDef* column = nullptr;
};
Result<std::vector<CellSpan>> LongValueCells(const PageLayout& layout, const SourceTable& t,
                                             std::span<const uint8_t> row);

}  // namespace jet::compact
