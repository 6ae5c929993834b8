#include "jet/compact/compact_source.h"

#include <algorithm>
#include <unordered_set>

#include "jet/format/long_value.h"
#include "jet/format/limits.h"
#include "jet/util/bytes.h"

namespace jet::compact {


namespace {

std::string PageText(uint32_t page) { return "page " + std::to_string(page); }

}  // namespace

std::pair<size_t, size_t> SourceTable::Locate(size_t def_offset) const {
  if (raw.empty()) return {0, def_offset};
  size_t first = raw[0].size();
  if (def_offset < first) return {0, def_offset};
  size_t rest = def_offset - first;
  size_t per = first - PageLayout::kTdefPageHeader;
  return {1 + rest / per, PageLayout::kTdefPageHeader + rest % per};
}

Result<SourceTable> Source::ReadTable(uint32_t page, const std::string& name) {
  SourceTable t;
  t.page = page;
  t.name = name;
  const std::string where = path() + ": table " + name + " (definition " + PageText(page) + ")";
  std::unordered_set<uint32_t> seen;
  for (uint32_t p = page; p != 0;) {
    if (!seen.insert(p).second) return Status::Corruption(where + ": the definition pages form a loop");
    JET_ASSIGN_OR_RETURN(auto bytes, pager_.ReadCopy(p));
    if (bytes[0] != static_cast<uint8_t>(PageType::kTableDef))
      return Status::Corruption(where + ": " + PageText(p) + " is not a table definition page");
    t.chain.push_back(p);
    if (t.def.empty())
      t.def = bytes;
    else
      t.def.insert(t.def.end(), bytes.begin() + PageLayout::kTdefPageHeader, bytes.end());
    p = U32(bytes, PageLayout::kOwnerOffset);
    t.raw.push_back(std::move(bytes));
  }
  const auto& L = layout_;
  auto& d = t.def;
  if (d.size() < L.tdef_header_size()) return Status::Corruption(where + ": definition too short");
  uint32_t def_len = U32(d, PageLayout::kTdefLengthOffset);
  if (def_len < L.tdef_header_size() || def_len > d.size())
    return Status::Corruption(where + ": definition length " + std::to_string(def_len) + " does not fit its pages");
  std::span<const uint8_t> def(d.data(), def_len);

  t.row_count = U32(def, L.tdef_row_count_offset());
  uint32_t ncols = U16(def, L.tdef_num_cols_offset());
  uint32_t nidx = U32(def, L.tdef_num_idx_offset());
  uint32_t nreal = U32(def, L.tdef_num_real_idx_offset());
  t.owned_map = U32(def, L.tdef_owned_map_offset());
  t.free_map = U32(def, L.tdef_free_map_offset());
  if (ncols > kMaxColumnsPerTable || nidx > kMaxIndexesPerTable || nreal > kMaxIndexesPerTable)
    return Status::Corruption(where + ": implausible column or index count");

  size_t off = L.tdef_header_size() + static_cast<size_t>(nreal) * L.tdef_real_idx_entry_size();
  auto need = [&](size_t len) -> Status {
    if (!CheckedRange(def.size(), off, len)) return Status::Corruption(where + ": definition ends early");
    return Status::OK();
  };
  for (uint32_t i = 0; i < ncols; ++i) {
    JET_RETURN_IF_ERROR(need(L.tdef_column_entry_size()));
    SourceColumn c;
    c.type = def[off + PageLayout::kColType];
    c.number = U16(def, off + L.col_number());
    c.var_index = U16(def, off + L.col_var_index());
    c.flags = def[off + L.col_flags()];
    c.fixed_offset = U16(def, off + L.col_fixed_offset());
    c.length = U16(def, off + L.col_length());
    t.columns.push_back(c);
    off += L.tdef_column_entry_size();
  }
  auto read_name = [&](std::string* out) -> Status {
    JET_RETURN_IF_ERROR(need(L.name_length_size()));
    size_t len = L.name_length_size() == 2 ? U16(def, off) : def[off];
    off += L.name_length_size();
    JET_RETURN_IF_ERROR(need(len));
    out->clear();
    if (L.jet4()) {
      for (size_t i = 0; i + 1 < len; i += 2) out->push_back(def[off + i + 1] == 0 ? static_cast<char>(def[off + i]) : '?');
    } else {
      out->assign(reinterpret_cast<const char*>(&def[off]), len);
    }
    off += len;
    return Status::OK();
  };
  for (auto& c : t.columns) JET_RETURN_IF_ERROR(read_name(&c.name));
  for (uint32_t i = 0; i < nreal; ++i) {
    JET_RETURN_IF_ERROR(need(L.tdef_real_idx_block_size()));
    const size_t cols_at = off + L.real_idx_columns_at();
    SourceRealIndex r;
    for (uint32_t k = 0; k < PageLayout::kIndexColumnSlots; ++k) {
      const size_t slot = cols_at + PageLayout::kIndexColumnSlotSize * k;
      uint16_t col = U16(def, slot);
      if (col != PageLayout::kUnusedColumnSlot) r.columns.emplace_back(col, def[slot + 2] == 0x01);
    }
    r.map_at = off + L.real_idx_map_at();
    r.root_at = off + L.real_idx_first_page_at();
    r.map = U32(def, r.map_at);
    r.root = U32(def, r.root_at);
    t.real_indexes.push_back(r);
    off += L.tdef_real_idx_block_size();
  }
  for (uint32_t i = 0; i < nidx; ++i) {
    JET_RETURN_IF_ERROR(need(L.tdef_logical_idx_size()));
    t.related_table_at.push_back(off + L.logical_idx_related_table_at());
    off += L.tdef_logical_idx_size();
  }
  std::string ignored;
  for (uint32_t i = 0; i < nidx; ++i) JET_RETURN_IF_ERROR(read_name(&ignored));
  while (CheckedRange(def.size(), off, 2)) {
    uint16_t col = U16(def, off);
    if (col == PageLayout::kUnusedColumnSlot) break;
    JET_RETURN_IF_ERROR(need(PageLayout::kColumnMapEntrySize));
    t.column_maps.push_back({off, col, U32(def, off + 2), U32(def, off + 6)});
    off += PageLayout::kColumnMapEntrySize;
  }
  return t;
}

uint32_t Source::RowCount(const PageLayout& layout, std::span<const uint8_t> page) {
  return U16(page, layout.data_row_count_offset());
}

Result<Source::RowSlot> Source::Slot(const PageLayout& layout, std::span<const uint8_t> page, uint32_t row) {
  uint32_t count = RowCount(layout, page);
  size_t table_end = layout.data_header_size() + 2 * static_cast<size_t>(count);
  if (row >= count || table_end > page.size()) return Status::Corruption("row " + std::to_string(row) + " does not exist");
  uint16_t raw = U16(page, layout.data_header_size() + 2 * row);
  RowSlot s;
  s.flags = raw & ~kRowOffsetMask;
  s.begin = raw & kRowOffsetMask;
  s.end = row == 0 ? page.size() : (U16(page, layout.data_header_size() + 2 * (row - 1)) & kRowOffsetMask);
  if (s.begin < table_end || s.begin > s.end || s.end > page.size())
    return Status::Corruption("row " + std::to_string(row) + " has a bad offset");
  return s;
}

Result<std::vector<uint32_t>> Source::MapPages(uint32_t pointer, const std::string& what) {
  const std::string where = path() + ": usage map of " + what;
  uint32_t page = jet::PointerPage(pointer), row = jet::PointerRow(pointer);
  JET_ASSIGN_OR_RETURN(auto bytes, pager_.ReadCopy(page));
  if (bytes[0] != static_cast<uint8_t>(PageType::kData))
    return Status::Corruption(where + ": " + PageText(page) + " is not a data page");
  auto slot = Slot(layout_, bytes, row);
  if (!slot.ok()) return slot.status().WithContext(where + ": " + PageText(page));
  std::span<const uint8_t> m(bytes.data() + slot->begin, slot->end - slot->begin);
  if (m.size() < 1) return Status::Corruption(where + ": empty map row");
  std::vector<uint32_t> pages;
  const uint32_t limit = pager_.page_count();
  auto add = [&](uint64_t p) -> Status {
    if (p >= limit) return Status::Corruption(where + ": names " + PageText(static_cast<uint32_t>(p)) + " past the end of the file");
    pages.push_back(static_cast<uint32_t>(p));
    return Status::OK();
  };
  if (m[0] == 0x00) {
    if (m.size() < 5) return Status::Corruption(where + ": inline map too short");
    uint64_t start = U32(m, 1);
    for (size_t i = 5; i < m.size(); ++i)
      for (int b = 0; b < 8; ++b)
        if (m[i] >> b & 1) JET_RETURN_IF_ERROR(add(start + (i - 5) * 8 + b));
  } else if (m[0] == 0x01) {
    const uint64_t per = layout_.pages_per_bitmap_page();
    for (size_t j = 0; 1 + 4 * j + 4 <= m.size(); ++j) {
      uint32_t bp = U32(m, 1 + 4 * j);
      // Unused slots hold 0, and in files Jet wrote sometimes leftovers with
      // the top bit set (no file has that many pages); neither names a page.
      if (bp == 0 || bp >= 0x80000000u) continue;
      JET_ASSIGN_OR_RETURN(auto bitmap, pager_.Read(bp));
      if (bitmap[0] != static_cast<uint8_t>(PageType::kUsageMap))
        return Status::Corruption(where + ": " + PageText(bp) + " is not a usage bitmap page");
      for (size_t i = 4; i < bitmap.size(); ++i)
        if (bitmap[i])
          for (int b = 0; b < 8; ++b)
            if (bitmap[i] >> b & 1) JET_RETURN_IF_ERROR(add(j * per + (i - 4) * 8 + b));
    }
  } else {
    return Status::Corruption(where + ": unknown map type " + std::to_string(m[0]));
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

Result<std::vector<uint8_t>> Source::ReadRowCopy(uint32_t pointer, const std::string& where) {
  uint32_t page = jet::PointerPage(pointer), row = jet::PointerRow(pointer);
  JET_ASSIGN_OR_RETURN(auto bytes, pager_.Read(page));
  if (bytes[0] != static_cast<uint8_t>(PageType::kData))
    return Status::Corruption(where + ": " + PageText(page) + " is not a data page");
  auto slot = Slot(layout_, bytes, row);
  if (!slot.ok()) return slot.status().WithContext(where + ": " + PageText(page));
  return std::vector<uint8_t>(bytes.begin() + slot->begin, bytes.begin() + slot->end);
}

Status Source::ForEachRow(const SourceTable& t,
                          const std::function<Status(uint32_t, uint32_t, std::span<const uint8_t>)>& fn) {
  const std::string where = path() + ": table " + t.name;
  JET_ASSIGN_OR_RETURN(auto pages, MapPages(t.owned_map, "table " + t.name));
  std::unordered_set<uint32_t> targets_reached;  // a target reached twice would be copied twice
  for (uint32_t p : pages) {
    JET_ASSIGN_OR_RETURN(auto page, pager_.ReadCopy(p));
    // Jet leaves pages of other kinds and other owners in a table's map
    // (long value pages, pages freed and reused); only its own data pages hold rows.
    if (page[0] != static_cast<uint8_t>(PageType::kData) || U32(page, PageLayout::kOwnerOffset) != t.page) continue;
    uint32_t count = RowCount(layout_, page);
    for (uint32_t r = 0; r < count; ++r) {
      auto slot = Slot(layout_, page, r);
      if (!slot.ok()) return slot.status().WithContext(where + ": " + PageText(p));
      if (slot->flags & kRowDeletedFlag) continue;
      if (slot->flags & kRowOverflowFlag) {
        if (slot->end - slot->begin < 4) return Status::Corruption(where + ": " + PageText(p) + ": short overflow pointer");
        // The pointer must lead to a row flagged as its target on a data page
        // of this table; anywhere else it would copy another row's bytes.
        const uint32_t target = U32(page, slot->begin);
        const std::string hop = where + ": overflow pointer at " + PageText(p) + " row " + std::to_string(r) + " leads to " +
                                PageText(jet::PointerPage(target)) + " row " + std::to_string(jet::PointerRow(target));
        if (jet::PointerPage(target) >= pager_.page_count()) return Status::Corruption(hop + ", past the end of the file");
        JET_ASSIGN_OR_RETURN(auto tpage, pager_.Read(jet::PointerPage(target)));
        if (tpage[0] != static_cast<uint8_t>(PageType::kData) || U32(tpage, PageLayout::kOwnerOffset) != t.page)
          return Status::Corruption(hop + ", not a data page of the table");
        auto ts = Slot(layout_, tpage, jet::PointerRow(target));
        if (!ts.ok()) return ts.status().WithContext(hop);
        if ((ts->flags & (kRowDeletedFlag | kRowOverflowFlag)) != kRowDeletedFlag)
          return Status::Corruption(hop + ", which is not flagged as the target of an overflow pointer");
        if (!targets_reached.insert(target).second) return Status::Corruption(hop + ", which an earlier pointer reached");
        const std::vector<uint8_t> bytes(tpage.begin() + ts->begin, tpage.begin() + ts->end);
        JET_RETURN_IF_ERROR(fn(p, r, bytes));
      } else {
        JET_RETURN_IF_ERROR(fn(p, r, std::span<const uint8_t>(page.data() + slot->begin, slot->end - slot->begin)));
      }
    }
  }
  return Status::OK();
}

Status Source::ReadLongValue(std::span<const uint8_t> cell, const std::string& where,
                             const std::function<Status(std::span<const uint8_t>)>& fn) {
  if (cell.size() < 12) return Status::Corruption(where + ": long value cell too short");
  uint32_t head = U32(cell, 0);
  uint32_t length = head & kLongValueLengthMask;
  uint8_t kind = static_cast<uint8_t>(head >> 24) & 0xC0;
  if (kind == 0x80) {
    if (cell.size() - 12 < length) return Status::Corruption(where + ": inline long value runs past its cell");
    return fn(cell.subspan(12, length));
  }
  uint32_t pointer = U32(cell, 4);
  if (kind == 0x40) {
    JET_ASSIGN_OR_RETURN(auto row, ReadRowCopy(pointer, where + ": long value"));
    if (row.size() < length) return Status::Corruption(where + ": long value row shorter than its length");
    return fn(std::span<const uint8_t>(row.data(), length));
  }
  if (kind != 0x00) return Status::Corruption(where + ": unknown long value kind");
  uint64_t left = length;
  // Every piece takes at least a byte, so the length bounds the walk; the
  // set only catches loops early, and stops growing past a million pieces.
  std::unordered_set<uint32_t> seen;
  constexpr size_t kSeenLimit = size_t{1} << 20;
  while (left > 0) {
    if (pointer == 0) return Status::Corruption(where + ": long value chain ends early");
    if (seen.size() < kSeenLimit && !seen.insert(pointer).second)
      return Status::Corruption(where + ": long value chain loops");
    JET_ASSIGN_OR_RETURN(auto row, ReadRowCopy(pointer, where + ": long value"));
    if (row.size() < 4) return Status::Corruption(where + ": long value row too short");
    size_t take = std::min<uint64_t>(left, row.size() - 4);
    if (take == 0) return Status::Corruption(where + ": empty long value chunk");
    JET_RETURN_IF_ERROR(fn(std::span<const uint8_t>(row.data() + 4, take)));
    left -= take;
    pointer = U32(row, 0);
  }
  return Status::OK();
}

Status Source::ForEachIndexEntry(uint32_t root, const std::string& where,
                                 const std::function<Status(std::span<const uint8_t>)>& fn) {
  const auto& L = layout_;
  const size_t limit = pager_.page_count();
  // Down the first entries to the leftmost leaf.
  uint32_t p = root;
  for (size_t depth = 0;; ++depth) {
    if (depth > kMaxIndexDepth) return Status::Corruption(where + ": index tree too deep");
    JET_ASSIGN_OR_RETURN(auto page, pager_.ReadCopy(p));
    if (page[0] == static_cast<uint8_t>(PageType::kIndexLeaf)) break;
    if (page[0] != static_cast<uint8_t>(PageType::kIndexIntermediate))
      return Status::Corruption(where + ": " + PageText(p) + " is not an index page");
    // The first entry ends at the first set mask bit; its last 4 bytes are the child.
    size_t end = 0;
    for (size_t i = L.index_mask_offset(); i < L.index_entries_offset() && end == 0; ++i)
      for (int b = 0; b < 8 && end == 0; ++b)
        if (page[i] >> b & 1) end = (i - L.index_mask_offset()) * 8 + b;
    if (end < 4 || L.index_entries_offset() + end > page.size())
      return Status::Corruption(where + ": " + PageText(p) + ": empty intermediate index page");
    p = U32BE(page, L.index_entries_offset() + end - 4);
    if (p == 0 || p >= limit) return Status::Corruption(where + ": " + PageText(p) + " child page out of range");
  }
  std::unordered_set<uint32_t> seen;
  std::vector<uint8_t> full;
  while (p != 0) {
    if (!seen.insert(p).second || seen.size() > limit) return Status::Corruption(where + ": leaf pages form a loop");
    JET_ASSIGN_OR_RETURN(auto page, pager_.ReadCopy(p));
    if (page[0] != static_cast<uint8_t>(PageType::kIndexLeaf))
      return Status::Corruption(where + ": " + PageText(p) + " is not an index leaf page");
    size_t prefix = L.index_prefix_size() == 2 ? U16(page, L.index_prefix_offset()) : page[L.index_prefix_offset()];
    size_t start = 0;
    std::vector<uint8_t> first;
    for (size_t i = L.index_mask_offset(); i < L.index_entries_offset(); ++i) {
      if (!page[i]) continue;
      for (int b = 0; b < 8; ++b) {
        if (!(page[i] >> b & 1)) continue;
        size_t end = (i - L.index_mask_offset()) * 8 + b;
        if (end <= start || L.index_entries_offset() + end > page.size())
          return Status::Corruption(where + ": " + PageText(p) + ": bad entry mask");
        std::span<const uint8_t> stored(page.data() + L.index_entries_offset() + start, end - start);
        if (first.empty()) {
          if (prefix > stored.size()) return Status::Corruption(where + ": " + PageText(p) + ": prefix longer than entry");
          first.assign(stored.begin(), stored.end());
          full = first;
        } else {
          full.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(prefix));
          full.insert(full.end(), stored.begin(), stored.end());
        }
        JET_RETURN_IF_ERROR(fn(full));
        start = end;
      }
    }
    p = U32(page, L.index_next_offset());
    if (p >= limit) return Status::Corruption(where + ": next leaf page out of range");
  }
  return Status::OK();
}

namespace {

// Offsets of a row's variable cells: entry k is where cell k starts, entry
// var_count is where the variable area ends.
Result<std::vector<size_t>> VarOffsets(const PageLayout& L, std::span<const uint8_t> row, size_t null_len) {
  std::vector<size_t> offs;
  const size_t n = row.size();
  if (L.jet4()) {
    if (n < 2 + null_len + 2) return Status::Corruption("row too short for its offset table");
    size_t count_at = n - null_len - 2;
    size_t count = U16(row, count_at);
    if ((count + 1) * 2 > count_at) return Status::Corruption("row's variable column count too large");
    for (size_t k = 0; k <= count; ++k) offs.push_back(U16(row, count_at - 2 * (k + 1)));
  } else {
    if (n < 1 + null_len + 1) return Status::Corruption("row too short for its offset table");
    size_t count_at = n - null_len - 1;
    size_t count = row[count_at];
    size_t jumps = (n - 1) / 256;
    if (jumps + count + 1 > count_at) return Status::Corruption("row's variable column count too large");
    size_t table_at = count_at - jumps - 1;
    // A last jump entry may be a filler (0xFF) that marks nothing.
    if ((table_at - count) / 256 < jumps) --jumps;
    size_t used = 0;
    for (size_t k = 0; k <= count; ++k) {
      while (used < jumps && row[count_at - 1 - used] == k) ++used;
      offs.push_back(row[table_at - k] + 256 * used);
    }
  }
  return offs;
}

}  // namespace

Result<std::vector<CellSpan>> LongValueCells(const PageLayout& L, const SourceTable& t, std::span<const uint8_t> row) {
  std::vector<CellSpan> cells;
  bool any = false;
  for (const auto& c : t.columns) any = any || (c.long_value() && !c.fixed());
  if (!any) return cells;
  const size_t head = L.row_count_field_size();
  if (row.size() < head) return Status::Corruption("row too short");
  size_t ncols = head == 2 ? U16(row, 0) : row[0];
  size_t null_len = (ncols + 7) / 8;
  if (row.size() < head + null_len) return Status::Corruption("row too short for its null mask");
  JET_ASSIGN_OR_RETURN(auto offs, VarOffsets(L, row, null_len));
  size_t null_at = row.size() - null_len;
  size_t var_end_limit = row.size() - null_len;
  for (const auto& c : t.columns) {
    if (!c.long_value() || c.fixed()) continue;
    if (c.number >= ncols) continue;
    if (!(row[null_at + c.number / 8] >> (c.number % 8) & 1)) continue;  // null
    if (static_cast<size_t>(c.var_index) + 1 >= offs.size()) continue;
    size_t b = offs[c.var_index], e = offs[c.var_index + 1];
    if (b > e || e > var_end_limit) return Status::Corruption("column " + c.name + ": bad variable offset");
    if (e == b) continue;
    if (e - b < 12) return Status::Corruption("column " + c.name + ": long value cell too short");
    cells.push_back({b, e - b, &c});
  }
  return cells;
}

Result<size_t> FixedCellOffset(const PageLayout& L, const SourceColumn& c, std::span<const uint8_t> row) {
  const size_t head = L.row_count_field_size();
  if (row.size() < head) return Status::Corruption("row too short");
  size_t ncols = head == 2 ? U16(row, 0) : row[0];
  size_t null_len = (ncols + 7) / 8;
  if (row.size() < head + null_len) return Status::Corruption("row too short for its null mask");
  if (c.number >= ncols) return kNoCell;
  if (!(row[row.size() - null_len + c.number / 8] >> (c.number % 8) & 1)) return kNoCell;
  size_t at = head + c.fixed_offset;
  if (!CheckedRange(row.size() - null_len, at, c.length)) return Status::Corruption("column " + c.name + ": fixed cell out of row");
  return at;
}

Result<std::pair<size_t, size_t>> VarCell(const PageLayout& L, const SourceColumn& c, std::span<const uint8_t> row) {
  const size_t head = L.row_count_field_size();
  if (row.size() < head) return Status::Corruption("row too short");
  size_t ncols = head == 2 ? U16(row, 0) : row[0];
  size_t null_len = (ncols + 7) / 8;
  if (row.size() < head + null_len) return Status::Corruption("row too short for its null mask");
  std::pair<size_t, size_t> none{kNoCell, 0};
  if (c.number >= ncols || !(row[row.size() - null_len + c.number / 8] >> (c.number % 8) & 1)) return none;
  JET_ASSIGN_OR_RETURN(auto offs, VarOffsets(L, row, null_len));
  if (static_cast<size_t>(c.var_index) + 1 >= offs.size()) return none;
  size_t b = offs[c.var_index], e = offs[c.var_index + 1];
  if (b > e || e > row.size() - null_len) return Status::Corruption("column " + c.name + ": bad variable offset");
  return std::pair<size_t, size_t>{b, e - b};
}

}  // namespace jet::compact
