// Where each column's bytes are inside one stored row: the null mask, the
// fixed area, and the variable offset table (with the Jet 3 jump table).
// Works on raw row bytes only, so the writer can use the same slices.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/util/result.h"
#include "jet/format/table_def.h"

namespace jet {

struct RowLayout {
  uint16_t column_count = 0;          // column slots stored in the row
  uint32_t null_mask_offset = 0;      // inside the row
  uint32_t fixed_start = 0;           // first byte of the fixed area
  uint32_t fixed_end = 0;             // one past the fixed area (start of variable data)
  std::vector<uint16_t> var_offsets;  // one per stored variable column, plus the end of variable data

  uint16_t var_count() const { return var_offsets.empty() ? 0 : static_cast<uint16_t>(var_offsets.size() - 1); }
};

// A cell: absent (null), or `length` bytes at `offset` in the row. Boolean
// cells carry their value in `bool_value` (it lives in the null mask).
struct CellSlice {
  bool present = false;
  uint32_t offset = 0;
  uint32_t length = 0;
  bool bool_value = false;
};

// Splits `row` for a table with `var_column_count` variable columns (as the
// table definition counts them). Errors say what is inconsistent; the caller
// adds the file, page and table.
Result<RowLayout> ParseRowLayout(std::span<const uint8_t> row, JetVersion v, uint16_t var_column_count);

// The slice of `column` in a row with layout `layout`. Columns the row does
// not store (added after it was written) are null.
Result<CellSlice> LocateCell(std::span<const uint8_t> row, const RowLayout& layout, const ColumnDef& column);

}  // namespace jet
