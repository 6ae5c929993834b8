/*
 * Turns a table definition into a TableDef. ReadTableDefBytes follows the chain of definition
 * pages through the field at the owner offset until it reaches page 0. It joins the first page
 * whole with each later page minus its header. ParseTableDef then reads the joined bytes in one
 * fixed order: header, real index row counts, column entries, column names, real index blocks,
 * logical index blocks, index names and long value usage maps. It can also report the offsets of
 * the fields that are rewritten later.
 */
#include "jet/read/table_def_parser.h"

#include <algorithm>
#include <unordered_set>

#include "jet/format/limits.h"
#include "jet/format/page_layout.h"
#include "jet/util/bytes.h"
#include "jet/format/text_codec.h"

namespace jet {
namespace {

// Bounds checks over the definition bytes that name what ran short; `where_` is held by reference,
// so the string must outlive the Reader.
class Reader {
 public:
  Reader(std::span<const uint8_t> b, const std::string& where) : b_(b), where_(where) {}
  Status Need(size_t at, size_t len, const char* what) const {
    if (!CheckedRange(b_.size(), at, len))
      return Status::Corruption(where_ + ": " + what + " at offset " + std::to_string(at) +
                                " runs past the end of the table definition (" + std::to_string(b_.size()) + " bytes)");
    return Status::OK();
  }
  std::span<const uint8_t> bytes() const { return b_; }

 private:
  std::span<const uint8_t> b_;
  const std::string& where_;
};

// Jet 3 names go through the table's code page; Jet 4 names are UTF-16 little-endian, so bytes 41
// 00 42 00 give "AB" and a trailing odd byte is dropped.
Result<std::string> DecodeName(std::span<const uint8_t> raw, JetVersion v, uint16_t code_page) {
  if (v == JetVersion::kJet3) {
    JET_ASSIGN_OR_RETURN(auto name, DecodeCodePageText(raw, code_page));
    return Utf16ToUtf8(name);
  }
  std::u16string s(raw.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  return Utf16ToUtf8(s);
}

}  // namespace

// `pages` is cleared first and holds the chain's pages in order on success; `seen` ends a chain
// that comes back to a page it passed.
Result<std::vector<uint8_t>> ReadTableDefBytes(Pager& pager, uint32_t page, std::vector<uint32_t>& pages) {
  std::vector<uint8_t> out;
  std::unordered_set<uint32_t> seen;
  pages.clear();
  uint32_t current = page;
  while (current != 0) {
    std::string where = pager.path() + ": table definition page " + std::to_string(current);
    if (!seen.insert(current).second)
      return Status::Corruption(pager.path() + ": table definition chain of page " + std::to_string(page) +
                                " loops back to page " + std::to_string(current));
    JET_ASSIGN_OR_RETURN(auto p, pager.Read(current));
    if (p[0] != static_cast<uint8_t>(PageType::kTableDef))
      return Status::Corruption(where + ": page type is " + std::to_string(p[0]) + ", not a table definition");
    pages.push_back(current);
    // The test comes after the push, so a chain of exactly kMaxDefinitionPages pages still reads.
    if (pages.size() > kMaxDefinitionPages)
      return Status::Corruption(pager.path() + ": table definition chain of page " + std::to_string(page) +
                                " is longer than any table definition can be");
    uint32_t next = U32(p, PageLayout::kOwnerOffset);
    // The first page is kept whole so that offsets read from the joined bytes match that page's
    // layout; later pages add only what follows their header.
    if (out.empty())
      out.insert(out.end(), p.begin(), p.end());
    else
      out.insert(out.end(), p.begin() + PageLayout::kTdefPageHeader, p.end());
    current = next;
  }
  return out;
}

Result<TableDef> ParseTableDef(std::span<const uint8_t> b, JetVersion v, uint16_t code_page,
                               const std::string& where, DefinitionPositions* positions) {
  const PageLayout L = PageLayout::For(v);
  DefinitionPositions at;
  Reader r(b, where);
  TableDef t;
  t.version = v;
  // Every header field below is read without its own check, so the whole header must be present.
  JET_RETURN_IF_ERROR(r.Need(0, L.tdef_header_size(), "table definition header"));
  t.row_count = U32(b, L.tdef_row_count_offset());
  t.next_autonumber = U32(b, L.tdef_autonumber_offset());
  t.table_type = b[L.tdef_table_type_offset()];
  t.max_columns = U16(b, L.tdef_max_cols_offset());
  t.var_column_count = U16(b, L.tdef_var_cols_offset());
  uint16_t num_cols = U16(b, L.tdef_num_cols_offset());
  uint32_t num_logical = U32(b, L.tdef_num_idx_offset());
  uint32_t num_real = U32(b, L.tdef_num_real_idx_offset());
  t.used_pages = RowPointer::FromStored(U32(b, L.tdef_owned_map_offset()));
  t.free_pages = RowPointer::FromStored(U32(b, L.tdef_free_map_offset()));
  // The counts are capped before they size buffers and are multiplied into byte ranges, so a
  // damaged count cannot ask for a huge allocation.
  if (num_cols > kMaxColumnsPerTable || num_real > kMaxIndexesPerTable || num_logical > kMaxIndexesPerTable)
    return Status::Corruption(where + ": implausible counts (" + std::to_string(num_cols) + " columns, " +
                              std::to_string(num_real) + " real and " + std::to_string(num_logical) +
                              " logical indexes)");

  size_t pos = L.tdef_header_size();
  const size_t real_entry = L.tdef_real_idx_entry_size();
  JET_RETURN_IF_ERROR(r.Need(pos, real_entry * num_real, "real index counts"));
  std::vector<uint32_t> stored_counts(num_real);
  for (uint32_t i = 0; i < num_real; ++i)
    stored_counts[i] = U32(b, pos + real_entry * i + PageLayout::kRealIdxEntryRowCount);
  pos += real_entry * num_real;

  const size_t column_entry = L.tdef_column_entry_size();
  JET_RETURN_IF_ERROR(r.Need(pos, column_entry * num_cols, "column entries"));
  t.columns.resize(num_cols);
  for (uint16_t i = 0; i < num_cols; ++i) {
    size_t e = pos + column_entry * i;
    ColumnDef& c = t.columns[i];
    c.definition_index = i;
    c.type_code = b[e + PageLayout::kColType];
    c.number = U16(b, e + L.col_number());
    c.var_index = U16(b, e + L.col_var_index());
    c.fixed_offset = U16(b, e + L.col_fixed_offset());
    c.length = U16(b, e + L.col_length());
    c.flags = b[e + L.col_flags()];
    if (L.col_extra_flags() != PageLayout::kNoField) c.extra_flags = b[e + L.col_extra_flags()];
    // Precision and scale are read only for Numeric columns, and sort order and code page only for
    // Text and Memo; other columns keep their defaults.
    if (c.type() == ColumnType::kNumeric) {
      c.precision = b[e + L.col_precision()];
      c.scale = b[e + L.col_scale()];
    }
    if (c.type() == ColumnType::kText || c.type() == ColumnType::kMemo) {
      c.sort_order = U16(b, e + L.col_sort_order());
      if (L.col_sort_order_version() != PageLayout::kNoField) c.sort_order_version = b[e + L.col_sort_order_version()];
      if (L.col_code_page() != PageLayout::kNoField) c.code_page = U16(b, e + L.col_code_page());
    }
  }
  pos += column_entry * num_cols;

  const size_t name_length = L.name_length_size();
  for (auto& c : t.columns) {
    JET_RETURN_IF_ERROR(r.Need(pos, name_length, "column name length"));
    // The length prefix is one or two bytes, as the version's layout gives.
    size_t len = name_length == 1 ? b[pos] : U16(b, pos);
    pos += name_length;
    JET_RETURN_IF_ERROR(r.Need(pos, len, "column name"));
    // A Jet 4 name is UTF-16, so an odd byte count cannot be a whole name.
    if (v == JetVersion::kJet4 && len % 2 != 0)
      return Status::Corruption(where + ": column name of odd length " + std::to_string(len));
    JET_ASSIGN_OR_RETURN(c.name, DecodeName(b.subspan(pos, len), v, code_page));
    pos += len;
  }

  const size_t real_block = L.tdef_real_idx_block_size();
  JET_RETURN_IF_ERROR(r.Need(pos, real_block * num_real, "real index definitions"));
  for (uint32_t i = 0; i < num_real; ++i) {
    const size_t e = pos + real_block * i;
    RealIndex ri;
    ri.number = i;
    ri.stored_row_count = stored_counts[i];
    // Unused slots are skipped, so `columns` holds only the slots in use, in slot order; each pair
    // keeps the column number and whether the byte after it is 0x01.
    for (uint32_t k = 0; k < PageLayout::kIndexColumnSlots; ++k) {
      const size_t slot = e + L.real_idx_columns_at() + PageLayout::kIndexColumnSlotSize * k;
      uint16_t col = U16(b, slot);
      if (col == PageLayout::kUnusedColumnSlot) continue;
      ri.columns.push_back({col, b[slot + 2] == 0x01});
    }
    ri.usage_map = RowPointer::FromStored(U32(b, e + L.real_idx_map_at()));
    ri.first_page = U32(b, e + L.real_idx_first_page_at());
    // Offsets into `b` of the row count, the usage map pointer and the first page of this real
    // index.
    at.real_indexes.push_back({L.tdef_header_size() + real_entry * i + PageLayout::kRealIdxEntryRowCount,
                               e + L.real_idx_map_at(), e + L.real_idx_first_page_at()});
    ri.flags = b[e + L.real_idx_flags_at()];
    t.real_indexes.push_back(std::move(ri));
  }
  pos += real_block * num_real;

  const size_t logical_block = L.tdef_logical_idx_size();
  JET_RETURN_IF_ERROR(r.Need(pos, logical_block * num_logical, "logical index definitions"));
  for (uint32_t i = 0; i < num_logical; ++i) {
    const size_t e = pos + logical_block * i;
    LogicalIndex li;
    li.number = U32(b, e + L.logical_idx_number_at());
    li.real_index = U32(b, e + L.logical_idx_real_index_at());
    li.related_table_type = b[e + L.logical_idx_related_type_at()];
    li.related_index = static_cast<int32_t>(U32(b, e + L.logical_idx_related_index_at()));
    li.related_table_page = U32(b, e + L.logical_idx_related_table_at());
    at.related_table_at.push_back(e + L.logical_idx_related_table_at());
    li.cascade_updates = b[e + L.logical_idx_cascade_updates_at()] != 0;
    li.cascade_deletes = b[e + L.logical_idx_cascade_deletes_at()] != 0;
    li.index_type = b[e + L.logical_idx_type_at()];
    // A logical index must name one of the real indexes parsed above.
    if (li.real_index >= num_real)
      return Status::Corruption(where + ": logical index " + std::to_string(i) + " names real index " +
                                std::to_string(li.real_index) + " of " + std::to_string(num_real));
    t.indexes.push_back(std::move(li));
  }
  pos += logical_block * num_logical;

  for (auto& li : t.indexes) {
    JET_RETURN_IF_ERROR(r.Need(pos, name_length, "index name length"));
    size_t len = name_length == 1 ? b[pos] : U16(b, pos);
    pos += name_length;
    JET_RETURN_IF_ERROR(r.Need(pos, len, "index name"));
    JET_ASSIGN_OR_RETURN(li.name, DecodeName(b.subspan(pos, len), v, code_page));
    pos += len;
  }

  // Usage maps of long value columns, a list ended by 0xFFFF.
  while (CheckedRange(b.size(), pos, 2)) {
    uint16_t col = U16(b, pos);
    if (col == PageLayout::kUnusedColumnSlot) break;
    if (!CheckedRange(b.size(), pos, PageLayout::kColumnMapEntrySize)) break;
    // An entry is the column number, then two stored row pointers at +2 and +6.
    t.column_maps.push_back({col, RowPointer::FromStored(U32(b, pos + 2)), RowPointer::FromStored(U32(b, pos + 6))});
    at.column_maps.push_back({pos + 2, pos + 6});
    pos += PageLayout::kColumnMapEntrySize;
    if (t.column_maps.size() > kMaxColumnMapsPerTable) break;
  }

  // Checks the row decoder relies on.
  for (const auto& c : t.columns) {
    if (c.is_fixed()) continue;
    // Variable columns other than Boolean must have a variable slot below 256.
    if (c.var_index >= 256 && c.type() != ColumnType::kBoolean)
      return Status::Corruption(where + ": column \"" + c.name + "\" has variable slot " + std::to_string(c.var_index));
  }
  // The sort is by column number and is stable, so equal numbers keep definition order;
  // `definition_index` keeps each column's place in the definition.
  std::stable_sort(t.columns.begin(), t.columns.end(),
                   [](const ColumnDef& a, const ColumnDef& c) { return a.number < c.number; });
  // Runs after the sort so that ColumnByNumber sees the columns in their final order.
  for (const auto& ri : t.real_indexes)
    for (const auto& ic : ri.columns)
      if (!t.ColumnByNumber(ic.column_number))
        return Status::Corruption(where + ": real index " + std::to_string(ri.number) + " names column number " +
                                  std::to_string(ic.column_number) + ", which the table does not have");
  // `positions` is written only when the whole parse succeeds.
  if (positions) *positions = std::move(at);
  return t;
}

Result<TableDef> ReadTableDefinition(Pager& pager, uint32_t page, JetVersion version, uint16_t code_page) {
  std::vector<uint32_t> pages;
  JET_ASSIGN_OR_RETURN(auto bytes, ReadTableDefBytes(pager, page, pages));
  std::string where = pager.path() + ": table definition at page " + std::to_string(page);
  // Errors name the chain's first page, and the returned definition records that page and every
  // page of the chain.
  JET_ASSIGN_OR_RETURN(TableDef t, ParseTableDef(bytes, version, code_page, where));
  t.page = page;
  t.pages = std::move(pages);
  return t;
}

}  // namespace jet
