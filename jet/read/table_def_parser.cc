#include "jet/read/table_def_parser.h"

#include <algorithm>
#include <unordered_set>

#include "jet/util/bytes.h"
#include "jet/format/text_codec.h"

namespace jet {
namespace {

constexpr uint32_t kTableDefHeader = 8;  // type, unknown, id/free space, next page
constexpr uint16_t kUnusedColumn = 0xFFFF;
constexpr uint32_t kMaxIndexColumns = 10;

// Field offsets inside the first definition page, per format.
struct Layout {
  uint32_t row_count, autonumber, table_type, max_cols, var_cols, num_cols, logical_indexes, real_indexes,
      used_pages, free_pages, first_block;
  uint32_t real_index_entry;   // per-real-index block before the columns
  uint32_t column_entry;
  // offsets inside a column entry
  uint32_t c_type, c_number, c_var_index, c_fixed_offset, c_length, c_flags, c_extra_flags, c_precision, c_scale,
      c_sort_order, c_code_page;
  uint32_t name_length_size;
  uint32_t real_index_block;   // columns + usage map + first page + flags
  uint32_t real_index_skip_before, real_index_skip_before_flags;
  uint32_t logical_index_block, logical_index_skip_before;
};

// Offsets from the published format notes (mdbtools HACKING.md) and the
// Jackcess format constants.
constexpr Layout kJet3{12, 16, 20, 21, 23, 25, 27, 31, 35, 39, 43, 8, 18,
                       0, 1, 3, 14, 16, 13, 0xFFFF, 11, 12, 9, 11,
                       1, 39, 0, 0, 20, 0};
constexpr Layout kJet4{16, 20, 40, 41, 43, 45, 47, 51, 55, 59, 63, 12, 25,
                       0, 5, 7, 21, 23, 15, 16, 11, 12, 11, 0xFFFF,
                       2, 52, 4, 4, 28, 4};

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
    // A definition of the largest table Jet allows fits in a few dozen pages.
    if (pages.size() > 256)
      return Status::Corruption(pager.path() + ": table definition chain of page " + std::to_string(page) +
                                " is longer than any table definition can be");
    uint32_t next = U32(p, 4);
    if (out.empty())
      out.insert(out.end(), p.begin(), p.end());
    else
      out.insert(out.end(), p.begin() + kTableDefHeader, p.end());
    current = next;
  }
  return out;
}

Result<TableDef> ParseTableDef(std::span<const uint8_t> b, JetVersion v, uint16_t code_page,
                               const std::string& where) {
  const Layout& L = v == JetVersion::kJet3 ? kJet3 : kJet4;
  Reader r(b, where);
  TableDef t;
  t.version = v;
  JET_RETURN_IF_ERROR(r.Need(0, L.first_block, "table definition header"));
  t.row_count = U32(b, L.row_count);
  t.next_autonumber = U32(b, L.autonumber);
  t.table_type = b[L.table_type];
  t.max_columns = U16(b, L.max_cols);
  t.var_column_count = U16(b, L.var_cols);
  uint16_t num_cols = U16(b, L.num_cols);
  uint32_t num_logical = U32(b, L.logical_indexes);
  uint32_t num_real = U32(b, L.real_indexes);
  t.used_pages = RowPointer::FromStored(U32(b, L.used_pages));
  t.free_pages = RowPointer::FromStored(U32(b, L.free_pages));
  // Jet allows 255 columns and 32 indexes per table; a bigger count is damage.
  if (num_cols > 256 || num_real > 64 || num_logical > 64)
    return Status::Corruption(where + ": implausible counts (" + std::to_string(num_cols) + " columns, " +
                              std::to_string(num_real) + " real and " + std::to_string(num_logical) +
                              " logical indexes)");

  size_t pos = L.first_block;
  JET_RETURN_IF_ERROR(r.Need(pos, size_t{L.real_index_entry} * num_real, "real index counts"));
  std::vector<uint32_t> stored_counts(num_real);
  for (uint32_t i = 0; i < num_real; ++i) stored_counts[i] = U32(b, pos + L.real_index_entry * i + 4);
  pos += size_t{L.real_index_entry} * num_real;

  JET_RETURN_IF_ERROR(r.Need(pos, size_t{L.column_entry} * num_cols, "column entries"));
  t.columns.resize(num_cols);
  for (uint16_t i = 0; i < num_cols; ++i) {
    size_t e = pos + size_t{L.column_entry} * i;
    ColumnDef& c = t.columns[i];
    c.definition_index = i;
    c.type_code = b[e + L.c_type];
    c.number = U16(b, e + L.c_number);
    c.var_index = U16(b, e + L.c_var_index);
    c.fixed_offset = U16(b, e + L.c_fixed_offset);
    c.length = U16(b, e + L.c_length);
    c.flags = b[e + L.c_flags];
    if (L.c_extra_flags != 0xFFFF) c.extra_flags = b[e + L.c_extra_flags];
    if (c.type() == ColumnType::kNumeric) {
      c.precision = b[e + L.c_precision];
      c.scale = b[e + L.c_scale];
    }
    if (c.type() == ColumnType::kText || c.type() == ColumnType::kMemo) {
      c.sort_order = U16(b, e + L.c_sort_order);
      if (v == JetVersion::kJet4) c.sort_order_version = b[e + 14];
      if (L.c_code_page != 0xFFFF) c.code_page = U16(b, e + L.c_code_page);
    }
  }
  pos += size_t{L.column_entry} * num_cols;

  for (auto& c : t.columns) {
    JET_RETURN_IF_ERROR(r.Need(pos, L.name_length_size, "column name length"));
    size_t len = L.name_length_size == 1 ? b[pos] : U16(b, pos);
    pos += L.name_length_size;
    JET_RETURN_IF_ERROR(r.Need(pos, len, "column name"));
    if (v == JetVersion::kJet4 && len % 2 != 0)
      return Status::Corruption(where + ": column name of odd length " + std::to_string(len));
    JET_ASSIGN_OR_RETURN(c.name, DecodeName(b.subspan(pos, len), v, code_page));
    pos += len;
  }

  JET_RETURN_IF_ERROR(r.Need(pos, size_t{L.real_index_block} * num_real, "real index definitions"));
  for (uint32_t i = 0; i < num_real; ++i) {
    size_t e = pos + size_t{L.real_index_block} * i + L.real_index_skip_before;
    RealIndex ri;
    ri.number = i;
    ri.stored_row_count = stored_counts[i];
    for (uint32_t k = 0; k < kMaxIndexColumns; ++k) {
      uint16_t col = U16(b, e + 3 * k);
      if (col == kUnusedColumn) continue;
      ri.columns.push_back({col, b[e + 3 * k + 2] == 0x01});
    }
    e += 3 * kMaxIndexColumns;
    ri.usage_map = RowPointer::FromStored(U32(b, e));
    ri.first_page = U32(b, e + 4);
    ri.flags = b[e + 8 + L.real_index_skip_before_flags];
    t.real_indexes.push_back(std::move(ri));
  }
  pos += size_t{L.real_index_block} * num_real;

  JET_RETURN_IF_ERROR(r.Need(pos, size_t{L.logical_index_block} * num_logical, "logical index definitions"));
  for (uint32_t i = 0; i < num_logical; ++i) {
    size_t e = pos + size_t{L.logical_index_block} * i + L.logical_index_skip_before;
    LogicalIndex li;
    li.number = U32(b, e);
    li.real_index = U32(b, e + 4);
    li.related_table_type = b[e + 8];
    li.related_index = static_cast<int32_t>(U32(b, e + 9));
    li.related_table_page = U32(b, e + 13);
    li.cascade_updates = b[e + 17] != 0;
    li.cascade_deletes = b[e + 18] != 0;
    li.index_type = b[e + 19];
    if (li.real_index >= num_real)
      return Status::Corruption(where + ": logical index " + std::to_string(i) + " names real index " +
                                std::to_string(li.real_index) + " of " + std::to_string(num_real));
    t.indexes.push_back(std::move(li));
  }
  pos += size_t{L.logical_index_block} * num_logical;

  for (auto& li : t.indexes) {
    JET_RETURN_IF_ERROR(r.Need(pos, L.name_length_size, "index name length"));
    size_t len = L.name_length_size == 1 ? b[pos] : U16(b, pos);
    pos += L.name_length_size;
    JET_RETURN_IF_ERROR(r.Need(pos, len, "index name"));
    JET_ASSIGN_OR_RETURN(li.name, DecodeName(b.subspan(pos, len), v, code_page));
    pos += len;
  }

  // Usage maps of long value columns, a list ended by 0xFFFF.
  while (CheckedRange(b.size(), pos, 2)) {
    uint16_t col = U16(b, pos);
    if (col == kUnusedColumn) break;
    if (!CheckedRange(b.size(), pos + 2, 8)) break;
    t.column_maps.push_back({col, RowPointer::FromStored(U32(b, pos + 2)), RowPointer::FromStored(U32(b, pos + 6))});
    pos += 10;
    if (t.column_maps.size() > 256) break;
  }

  // Checks the row decoder relies on.
  for (const auto& c : t.columns) {
    if (c.is_fixed()) continue;
    if (c.var_index >= 256 && c.type() != ColumnType::kBoolean)
      return Status::Corruption(where + ": column \"" + c.name + "\" has variable slot " + std::to_string(c.var_index));
  }
  std::stable_sort(t.columns.begin(), t.columns.end(),
                   [](const ColumnDef& a, const ColumnDef& c) { return a.number < c.number; });
  for (const auto& ri : t.real_indexes)
    for (const auto& ic : ri.columns)
      if (!t.ColumnByNumber(ic.column_number))
        return Status::Corruption(where + ": real index " + std::to_string(ri.number) + " names column number " +
                                  std::to_string(ic.column_number) + ", which the table does not have");
  return t;
}

Result<TableDef> ReadTableDefinition(Pager& pager, uint32_t page, JetVersion version, uint16_t code_page) {
  std::vector<uint32_t> pages;
  JET_ASSIGN_OR_RETURN(auto bytes, ReadTableDefBytes(pager, page, pages));
  std::string where = pager.path() + ": table definition at page " + std::to_string(page);
  JET_ASSIGN_OR_RETURN(TableDef t, ParseTableDef(bytes, version, code_page, where));
  t.page = page;
  t.pages = std::move(pages);
  return t;
}

}  // namespace jet
