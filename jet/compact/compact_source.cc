#include "jet/compact/compact_source.h"

#include <algorithm>
#include <unordered_set>

#include "jet/format/data_page.h"
#include "jet/format/limits.h"
#include "jet/format/long_value.h"
#include "jet/format/opaque_column.h"
#include "jet/format/row_layout.h"
#include "jet/read/long_value_reader.h"
#include "jet/read/table_def_parser.h"
#include "jet/read/usage_map.h"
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
  const std::string where = path() + ": table " + name + " (definition " + PageText(page) + ")";
  std::vector<uint32_t> chain;
  auto bytes = ReadTableDefBytes(pager_, page, chain);
  if (!bytes.ok()) return bytes.status().WithMessage(bytes.status().message() + " (table " + name + ")");
  // The copy keeps the definition's pages and their split; the length it
  // stores must fit them.
  const auto& L = layout_;
  if (bytes->size() < L.tdef_header_size()) return Status::Corruption(where + ": definition too short");
  const uint32_t def_len = U32(*bytes, PageLayout::kTdefLengthOffset);
  if (def_len < L.tdef_header_size() || def_len > bytes->size())
    return Status::Corruption(where + ": definition length " + std::to_string(def_len) + " does not fit its pages");
  // Names are only looked up by their ASCII letters here: any single-byte
  // code page reads them.
  JET_ASSIGN_OR_RETURN(t.def, ParseTableDef(*bytes, L.version, 0, where, &t.positions));
  // Rows are copied as stored; a column whose cells may point at long
  // values the copy does not know to carry is refused, not guessed at.
  for (const auto& c : t.def.columns)
    if (std::string why = OpaqueStorageRefusal(c); !why.empty()) return Status::NotSupported(where + ": " + why);
  t.def.page = page;
  t.def.pages = std::move(chain);
  t.def.name = name;
  for (uint32_t p : t.def.pages) {
    JET_ASSIGN_OR_RETURN(auto raw, pager_.ReadCopy(p));
    t.raw.push_back(std::move(raw));
  }
  std::vector<size_t> order(t.def.columns.size());
  for (size_t i = 0; i < order.size(); ++i) order[t.def.columns[i].definition_index] = i;
  for (size_t i : order)
    if (t.def.columns[i].is_long_value() && !t.def.columns[i].is_fixed()) t.long_value_columns.push_back(i);
  return t;
}

Result<std::vector<uint32_t>> Source::MapPages(uint32_t pointer, const std::string& what) {
  const std::string where = path() + ": usage map of " + what;
  uint32_t page = jet::PointerPage(pointer), row = jet::PointerRow(pointer);
  JET_ASSIGN_OR_RETURN(auto bytes, pager_.ReadCopy(page));
  if (bytes[0] != static_cast<uint8_t>(PageType::kData))
    return Status::Corruption(where + ": " + PageText(page) + " is not a data page");
  JET_ASSIGN_OR_RETURN(RowSlot slot, DataPageSlot(bytes, layout_.version, page, row, where));
  if (slot.deleted()) return Status::Corruption(where + ": " + PageText(page) + " row " + std::to_string(row) + " is deleted");
  JET_ASSIGN_OR_RETURN(UsageMap map, UsageMap::Decode(pager_, std::span<const uint8_t>(bytes).subspan(slot.start, slot.size()), where));
  // A page past the end would be copied from nowhere.
  if (map.pages_past_end() > 0)
    return Status::Corruption(where + ": names " + PageText(map.first_page_past_end()) + " past the end of the file");
  return map.pages();
}

Status Source::ForEachRow(const SourceTable& t,
                          const std::function<Status(uint32_t, uint32_t, std::span<const uint8_t>)>& fn) {
  const std::string where = path() + ": table " + t.def.name;
  JET_ASSIGN_OR_RETURN(auto pages, MapPages(t.def.used_pages.ToStored(), "table " + t.def.name));
  std::unordered_set<uint32_t> targets_reached;  // a target reached twice would be copied twice
  std::vector<uint8_t> page;  // a copy: reading the rows' long values reuses the pager's buffers
  for (uint32_t p : pages) {
    JET_ASSIGN_OR_RETURN(auto read, pager_.Read(p));
    page.assign(read.begin(), read.end());
    // Jet leaves pages of other kinds and other owners in a table's map
    // (long value pages, pages freed and reused); only its own data pages hold rows.
    if (page[0] != static_cast<uint8_t>(PageType::kData) || U32(page, PageLayout::kOwnerOffset) != t.def.page) continue;
    JET_ASSIGN_OR_RETURN(uint16_t count, DataPageRowCount(page, layout_.version, p, where));
    for (uint32_t r = 0; r < count; ++r) {
      JET_ASSIGN_OR_RETURN(RowSlot slot, DataPageSlot(page, layout_.version, p, r, where));
      if (slot.deleted()) continue;
      if (slot.overflow()) {
        // The reader follows the pointer to a row flagged as its target on a
        // data page of this table. The target must also be reached once;
        // anywhere else it would copy another row's bytes.
        const RowReadPolicy own_rows{.owner = t.def.page};
        JET_ASSIGN_OR_RETURN(RowSpan moved, LocateRowOnPage(pager_, layout_.version, page,
                                                            RowPointer{p, static_cast<uint16_t>(r)}, own_rows,
                                                            [&] { return "table " + t.def.name; }));
        if (!targets_reached.insert(moved.data_pointer.ToStored()).second)
          return Status::Corruption(where + ": overflow pointer at " + PageText(p) + " row " + std::to_string(r) +
                                    " leads to " + RowLabel(moved.data_pointer) + ", which an earlier pointer reached");
        // A copy: the row's long values are read through the same pager.
        const std::vector<uint8_t> bytes(moved.bytes.begin(), moved.bytes.end());
        JET_RETURN_IF_ERROR(fn(p, r, bytes));
      } else {
        JET_RETURN_IF_ERROR(fn(p, r, std::span<const uint8_t>(page.data() + slot.start, slot.size())));
      }
    }
  }
  return Status::OK();
}

Status Source::ReadLongValue(std::span<const uint8_t> cell, const std::string& what,
                             const std::function<Status(std::span<const uint8_t>)>& fn) {
  return VisitLongValue(pager_, layout_.version, cell, [&] { return what; }, fn);
}

Status Source::ForEachIndexEntry(const IndexRef& index, const std::function<Status(std::span<const uint8_t>)>& fn) {
  std::vector<uint8_t> entry;
  auto walked = WalkIndex(pager_, layout_.version, index, [&](const IndexEntry& e) -> Status {
    entry.assign(e.key.begin(), e.key.end());
    entry.resize(entry.size() + kIndexRowPointerSize);
    Put32BE(entry, e.key.size(), e.row.ToStored());
    return fn(entry);
  });
  return walked.status();
}

Result<std::vector<CellSpan>> LongValueCells(const PageLayout& L, const SourceTable& t, std::span<const uint8_t> row) {
  std::vector<CellSpan> cells;
  if (t.long_value_columns.empty()) return cells;
  JET_ASSIGN_OR_RETURN(RowLayout layout, ParseRowLayout(row, L.version, t.def.var_column_count));
  for (size_t i : t.long_value_columns) {
    const ColumnDef& c = t.def.columns[i];
    JET_ASSIGN_OR_RETURN(CellSlice cell, LocateCell(row, layout, c));
    if (!cell.present || cell.length == 0) continue;
    if (cell.length < kLongValueCellSize) return Status::Corruption("column " + c.name + ": long value cell too short");
    cells.push_back({cell.offset, cell.length, &c});
  }
  return cells;
}

}  // namespace jet::compact
