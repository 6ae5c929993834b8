/*
 * Finds where each column's bytes lie in one stored row, reading the row from its end backwards:
 * the null mask last, then the variable column count, then the offset table growing downward.
 * ParseRowLayout builds and checks the layout once; LocateCell then uses it for each column,
 * taking Yes/No values from the null mask, fixed columns from their offset past the column count,
 * and variable columns from two neighbouring offsets. A layout must be used only with the row
 * bytes it was parsed from.
 */
#include "jet/format/row_layout.h"

#include "jet/format/page_layout.h"
#include "jet/util/bytes.h"

namespace jet {

Result<RowLayout> ParseRowLayout(std::span<const uint8_t> row, JetVersion v, uint16_t var_column_count) {
  RowLayout L;
  const bool jet3 = v == JetVersion::kJet3;
  const uint32_t n = static_cast<uint32_t>(row.size());
  const uint32_t count_size = PageLayout::For(v).row_count_field_size();
  // The column count field plus at least one byte for the null mask.
  if (n < count_size + 1) return Status::Corruption("row of " + std::to_string(n) + " bytes is too short");
  L.column_count = jet3 ? row[0] : U16(row, 0);
  // One bit per column, rounded up: 10 columns need 2 bytes.
  const uint32_t mask_size = (L.column_count + 7u) / 8u;
  if (mask_size + count_size > n)
    return Status::Corruption("row of " + std::to_string(n) + " bytes cannot hold the null mask of " +
                              std::to_string(L.column_count) + " columns");
  // The mask takes the row's last bytes: a 30-byte row with a 2-byte mask has it at 28.
  L.null_mask_offset = n - mask_size;
  L.fixed_start = count_size;
  L.fixed_end = L.null_mask_offset;
  // Without variable columns the fixed area runs up to the null mask, and var_offsets stays empty
  // so var_count() is 0.
  if (var_column_count == 0) return L;

  // Below the null mask: the number of variable columns stored in this row.
  if (jet3) {
    if (L.null_mask_offset < 1 + count_size) return Status::Corruption("row too short for its variable column count");
    uint32_t var_len_at = L.null_mask_offset - 1;
    uint32_t var_len = row[var_len_at];
    // One jump table byte per 256 bytes of row; the last may be a dummy.
    uint32_t jumps = (n - 1) / 256;
    // Sixty-four-bit sums; the count byte, the jump table and var_len + 1 offset bytes must all
    // lie below the count byte.
    if (uint64_t{var_len_at} < uint64_t{count_size} + jumps + var_len + 1)
      return Status::Corruption("row too short for its " + std::to_string(var_len) + " variable offsets");
    // The offset of variable column i sits at first_offset_at - i, the table growing downward.
    uint32_t first_offset_at = var_len_at - jumps - 1;  // offset of variable column 0
    uint32_t used_jumps = jumps;
    // When the offset table's lowest byte lies below 256 * jumps, the variable data below it
    // cannot pass the last 256-byte mark, so that last jump byte is not counted: a 300-byte row
    // with its table at 200 uses none of its one jump.
    if ((first_offset_at - var_len) / 256 < jumps) --used_jumps;
    L.var_offsets.resize(var_len + 1);
    uint32_t jumps_passed = 0;
    for (uint32_t i = 0; i <= var_len; ++i) {
      while (jumps_passed < used_jumps && row[var_len_at - 1 - jumps_passed] == i) ++jumps_passed;
      // Stored byte plus 256 per jump passed: byte 0x10 after one jump gives 0x110.
      L.var_offsets[i] = static_cast<uint16_t>(row[first_offset_at - i] + 256 * jumps_passed);
    }
    // Provisional: used as the upper limit of the check below.
    L.fixed_end = first_offset_at - var_len;  // lowest byte of the offset table
  } else {
    if (L.null_mask_offset < 2 + count_size) return Status::Corruption("row too short for its variable column count");
    uint32_t var_len_at = L.null_mask_offset - 2;
    uint32_t var_len = U16(row, var_len_at);
    // One offset per stored variable column plus the end of variable data.
    uint64_t table_bytes = 2ull * (var_len + 1);
    if (uint64_t{var_len_at} < count_size + table_bytes)
      return Status::Corruption("row too short for its " + std::to_string(var_len) + " variable offsets");
    L.var_offsets.resize(var_len + 1);
    // Offsets run downward from just below the count: column 0 at var_len_at - 2, column 1 at
    // var_len_at - 4.
    for (uint32_t i = 0; i <= var_len; ++i) L.var_offsets[i] = U16(row, var_len_at - 2 - 2 * i);
    L.fixed_end = static_cast<uint32_t>(var_len_at - table_bytes);
  }
  // Offsets must rise and stay between the fixed area's start and the offset table.
  uint32_t limit = L.fixed_end;
  for (size_t i = 0; i < L.var_offsets.size(); ++i) {
    uint32_t o = L.var_offsets[i];
    // Equal neighbours are allowed and give a zero-length cell.
    if (o < L.fixed_start || o > limit || (i > 0 && o < L.var_offsets[i - 1]))
      return Status::Corruption("variable column offset " + std::to_string(i) + " (" + std::to_string(o) +
                                ") is out of order or outside the row");
  }
  // The fixed area ends where variable data begins; with a count of 0 the single end offset is
  // checked but the table start stays the end.
  if (L.var_count() > 0) L.fixed_end = L.var_offsets[0];
  return L;
}

Result<CellSlice> LocateCell(std::span<const uint8_t> row, const RowLayout& L, const ColumnDef& c) {
  CellSlice s;
  bool bit = false;
  // Columns the row does not store read as bit 0, so they come back null.
  if (c.number < L.column_count) bit = (row[L.null_mask_offset + c.number / 8] >> (c.number % 8)) & 1;
  // A calculated Yes/No keeps its value in the row, wrapped, like any other.
  if (c.type() == ColumnType::kBoolean && !c.calculated()) {
    // Yes/No cells have no bytes: the mask bit is the value, and present only says the row stores
    // the column.
    s.present = c.number < L.column_count;
    s.bool_value = bit;
    return s;
  }
  if (!bit) return s;
  if (c.is_fixed()) {
    // Offsets are relative to fixed_start: in Jet 4 with fixed_start 2, 4 bytes at fixed_offset 4
    // take bytes 6-9, end 10, which must not pass fixed_end.
    uint64_t end = uint64_t{L.fixed_start} + c.fixed_offset + c.length;
    if (end > L.fixed_end)
      return Status::Corruption("fixed column \"" + c.name + "\" (" + std::to_string(c.length) + " bytes at " +
                                std::to_string(c.fixed_offset) + ") lies outside the row's fixed area");
    s.present = true;
    s.offset = L.fixed_start + c.fixed_offset;
    s.length = c.length;
    return s;
  }
  if (c.var_index >= L.var_count()) return s;  // added after this row was written
  s.present = true;
  s.offset = L.var_offsets[c.var_index];
  // var_index + 1 exists because var_index is below var_count(), which is one less than the table
  // size.
  s.length = static_cast<uint32_t>(L.var_offsets[c.var_index + 1] - L.var_offsets[c.var_index]);
  return s;
}

}  // namespace jet
