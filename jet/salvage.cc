/*
 * Recovers what still reads from a damaged database image held in memory: the catalog, the tables
 * it lists whose definitions read, and each table's rows decoded into values. Init detects the
 * version, rejects encrypted pages, reads the catalog definition from page 2 and groups every data
 * page under the owner named in its header. Run salvages the catalog and collects its table
 * entries, reads each entry's definition and salvages its rows, either through its usage map or,
 * when the map fails, through pages that name it as owner. It then removes catalog, permission and
 * relationship rows that name dropped tables. Each failure drops a page, row or table and adds to
 * that table's counts and notes, instead of failing the whole salvage.
 */
#include "jet/salvage.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "jet/compact_source.h"
#include "jet/data_page.h"
#include "jet/header_page.h"
#include "jet/le_bytes.h"
#include "jet/row_layout.h"
#include "jet/table_def_parser.h"
#include "jet/text_codec.h"
#include "jet/usage_map.h"
#include "jet/value_decoder.h"

namespace jet::salvage {

// The test subtracts so that offset plus size cannot wrap around.
Status ImageFile::Read(uint64_t offset, std::span<uint8_t> out) const {
  if (offset > bytes_->size() || out.size() > bytes_->size() - offset)
    return Status::Corruption(path_ + ": read of " + std::to_string(out.size()) + " bytes at offset " +
                              std::to_string(offset) + " past the end of the file");
  std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return Status::OK();
}

namespace {

constexpr uint32_t kCatalogPage = 2;
// Only the note text is capped; the dropped counts keep growing past it.
constexpr size_t kMaxProblems = 20;
// A row can be reached through at most this many overflow pointers after its first slot.
constexpr int kMaxOverflowHops = 16;

std::string PageRow(RowPointer p) { return "page " + std::to_string(p.page) + " row " + std::to_string(p.row); }

// Each byte at or above 0x80 becomes '?', so a two-byte UTF-8 character shows as two question
// marks.
std::string AsciiView(const std::string& utf8) {
  std::string out;
  for (char c : utf8) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
  return out;
}

// A long value as far as it could be read.
struct LongRead {
  std::vector<uint8_t> bytes;
  // Set only when all the bytes the length word promises were read.
  bool complete = false;
};

class Salvager {
 public:
  Salvager(std::shared_ptr<const std::vector<uint8_t>> image, std::string path)
      : image_(std::move(image)), path_(std::move(path)) {}

  Result<SalvageResult> Run();

 private:
  Status Init();
  // There is no bounds check; callers pass only numbers below page_count_, which counts whole
  // pages.
  std::span<const uint8_t> Page(uint32_t n) const {
    return std::span<const uint8_t>(image_->data() + static_cast<size_t>(n) * page_size_, page_size_);
  }
  bool IsDataPage(uint32_t n) const { return n < page_count_ && Page(n)[0] == static_cast<uint8_t>(PageType::kData); }
  // The bytes of the row `start` names, following overflow pointers.
  Result<std::span<const uint8_t>> FollowRow(RowPointer start, bool must_be_live) const;
  LongRead ReadLong(std::span<const uint8_t> cell) const;
  Result<SalvagedRow> DecodeRow(const TableDef& def, std::span<const uint8_t> bytes, TableSalvage& t) const;
  void SalvageTable(TableSalvage& t);
  void SalvagePages(TableSalvage& t, const std::vector<uint32_t>& pages);
  static void Note(TableSalvage& t, std::string problem) {
    if (t.problems.size() < kMaxProblems) t.problems.push_back(std::move(problem));
  }

  std::shared_ptr<const std::vector<uint8_t>> image_;
  std::string path_;
  JetVersion version_ = JetVersion::kJet4;
  uint32_t page_size_ = 0;
  uint32_t page_count_ = 0;
  std::unique_ptr<Pager> pager_;
  HeaderInfo header_;
  TableDef catalog_def_;
  // Filled once in Init, so a table with a lost usage map can still find the pages that name it.
  std::map<uint32_t, std::vector<uint32_t>> owned_by_;  // owner in the page header -> data pages
};

Status Salvager::Init() {
  std::span<const uint8_t> all(*image_);
  JET_ASSIGN_OR_RETURN(version_, DetectVersion(all.first(std::min<size_t>(all.size(), kHeaderProbeSize)), all.size(), path_));
  page_size_ = PageSizeOf(version_);
  // A trailing partial page is ignored, and the count is capped to fit a 32-bit page number.
  page_count_ = static_cast<uint32_t>(std::min<uint64_t>(all.size() / page_size_, UINT32_MAX));
  if (page_count_ <= kCatalogPage)
    return Status::Corruption(path_ + ": the file has " + std::to_string(page_count_) +
                              " whole pages, too few to hold the catalog");
  pager_ = std::make_unique<Pager>(std::make_unique<ImageFile>(image_, path_), page_size_);
  JET_ASSIGN_OR_RETURN(header_, DecodeHeaderPage(Page(0), version_, path_));
  if (header_.pages_encrypted)
    return Status::NotSupported(path_ + ": the database is encrypted; repair would have to write it in the clear");
  auto def = ReadTableDefinition(*pager_, kCatalogPage, version_, header_.code_page);
  if (!def.ok()) return def.status().WithContext("the catalog's definition (page 2) cannot be read");
  catalog_def_ = std::move(def).value();
  catalog_def_.name = "MSysObjects";
  if (!catalog_def_.FindColumn("Id") || !catalog_def_.FindColumn("Name") || !catalog_def_.FindColumn("Type"))
    return Status::Corruption(path_ + ": the catalog's definition (page 2) lacks its Id, Name or Type column");
  // The owner word in a data page's header is the table's definition page, which is the key
  // SalvageTable looks up.
  for (uint32_t p = 0; p < page_count_; ++p)
    if (IsDataPage(p)) owned_by_[U32(Page(p), DataPageOwnerOffset())].push_back(p);
  return Status::OK();
}

// Visits at most kMaxOverflowHops + 1 slots. Each overflow slot's first four bytes point to the
// next one. Only the first slot is checked for deletion, and only when must_be_live is set. The
// result is a span into the image, valid while image_ lives.
Result<std::span<const uint8_t>> Salvager::FollowRow(RowPointer start, bool must_be_live) const {
  RowPointer at = start;
  for (int hop = 0; hop <= kMaxOverflowHops; ++hop) {
    if (!IsDataPage(at.page))
      return Status::Corruption(path_ + ": " + PageRow(at) + ": not a data page of the file");
    auto page = Page(at.page);
    JET_ASSIGN_OR_RETURN(RowSlot slot, DataPageSlot(page, version_, at.page, at.row, path_));
    if (slot.deleted() && hop == 0 && must_be_live) return Status::NotFound(path_ + ": " + PageRow(at) + ": deleted");
    if (slot.overflow()) {
      if (slot.size() < 4) return Status::Corruption(path_ + ": " + PageRow(at) + ": short overflow pointer");
      at = RowPointer::FromStored(U32(page, slot.start));
      continue;
    }
    return page.subspan(slot.start, slot.size());
  }
  return Status::Corruption(path_ + ": " + PageRow(start) + ": overflow pointers loop");
}

// The low 30 bits of the first word hold the length, and the top two bits hold the form:
// 0x80000000 stored in the cell after its 12 bytes, 0x40000000 one row, 0 a chain of rows each
// starting with the next pointer. Any other form returns nothing. A short read keeps what it got:
// length 10 with only 6 bytes after the header yields 6 bytes, incomplete.
LongRead Salvager::ReadLong(std::span<const uint8_t> cell) const {
  LongRead out;
  if (cell.size() < 12) return out;
  const uint32_t head = U32(cell, 0);
  const uint32_t length = head & 0x3FFFFFFF;
  const uint32_t kind = head & 0xC0000000;
  const RowPointer first = RowPointer::FromStored(U32(cell, 4));
  if (kind == 0x80000000) {
    size_t have = std::min<size_t>(length, cell.size() - 12);
    out.bytes.assign(cell.begin() + 12, cell.begin() + 12 + static_cast<std::ptrdiff_t>(have));
    out.complete = have == length;
    return out;
  }
  if (kind == 0x40000000) {
    auto row = FollowRow(first, false);
    if (!row.ok()) return out;
    size_t have = std::min<size_t>(length, row->size());
    out.bytes.assign(row->begin(), row->begin() + static_cast<std::ptrdiff_t>(have));
    out.complete = have == length;
    return out;
  }
  if (kind != 0) return out;
  // A pointer seen twice ends the read, so a chain that loops stops instead of running forever.
  std::unordered_set<uint32_t> seen;
  RowPointer at = first;
  while (out.bytes.size() < length) {
    if (at.is_null() || !seen.insert(at.ToStored()).second) return out;
    auto row = FollowRow(at, false);
    if (!row.ok() || row->size() < 4) return out;
    // A chain's last row may hold more than is needed; only the bytes up to the length are taken.
    size_t take = std::min<size_t>(row->size() - 4, length - out.bytes.size());
    out.bytes.insert(out.bytes.end(), row->begin() + 4, row->begin() + 4 + static_cast<std::ptrdiff_t>(take));
    at = RowPointer::FromStored(U32(*row, 0));
  }
  out.complete = true;
  return out;
}

// The raw bytes are copied so that repairs can patch them. A boolean comes from the row layout,
// not from a cell. An absent cell leaves the value at its default. A long value that reads
// completely and decodes becomes the value; anything else turns into a LongValueRepair.
Result<SalvagedRow> Salvager::DecodeRow(const TableDef& def, std::span<const uint8_t> bytes, TableSalvage& t) const {
  SalvagedRow row;
  row.bytes.assign(bytes.begin(), bytes.end());
  JET_ASSIGN_OR_RETURN(RowLayout layout, ParseRowLayout(bytes, version_, def.var_column_count));
  row.values.resize(def.columns.size());
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    JET_ASSIGN_OR_RETURN(CellSlice cell, LocateCell(bytes, layout, c));
    if (c.type() == ColumnType::kBoolean) {
      row.values[i] = cell.bool_value;
      continue;
    }
    if (!cell.present) continue;
    auto cell_bytes = bytes.subspan(cell.offset, cell.length);
    if (!c.is_long_value()) {
      JET_ASSIGN_OR_RETURN(row.values[i], DecodeCellValue(c, cell_bytes, version_, header_.code_page));
      continue;
    }
    LongRead lv = ReadLong(cell_bytes);
    if (lv.complete) {
      auto v = DecodeLongValueContents(c, lv.bytes, version_, header_.code_page);
      if (v.ok()) {
        row.values[i] = std::move(v).value();
        continue;
      }
      // Bytes that read completely but fail to decode are discarded, so no prefix of them is tried
      // below.
      lv.bytes.clear();
    }
    // The chain breaks: Memo text keeps the longest prefix that still reads
    // as text; OLE data is useless in part and becomes null.
    LongValueRepair repair;
    repair.column = i;
    repair.cell_offset = cell.offset;
    repair.nulled = true;
    // Only a cell large enough to hold a reference is tried. Dropping up to three trailing bytes
    // lets a break inside an encoded character still decode as text.
    if (c.type() == ColumnType::kMemo && cell.length >= 12) {
      for (size_t cut = 0; cut <= 3 && cut <= lv.bytes.size(); ++cut) {
        std::span<const uint8_t> prefix(lv.bytes.data(), lv.bytes.size() - cut);
        auto v = DecodeLongValueContents(c, prefix, version_, header_.code_page);
        if (!v.ok()) continue;
        row.values[i] = std::move(v).value();
        repair.contents.assign(prefix.begin(), prefix.end());
        repair.nulled = false;
        break;
      }
    }
    if (repair.nulled) {
      row.values[i] = std::monostate{};
      // Clearing the column's bit in the row's null mask (bit number % 8 of byte number / 8) makes
      // the stored row read as null, matching the value set above.
      const size_t at = layout.null_mask_offset + c.number / 8;
      if (at >= row.bytes.size()) return Status::Corruption("null mask of column \"" + c.name + "\" outside the row");
      row.bytes[at] = static_cast<uint8_t>(row.bytes[at] & ~(1u << (c.number % 8)));
      ++t.nulled_oles;
    } else {
      ++t.truncated_memos;
    }
    row.long_value_repairs.push_back(std::move(repair));
  }
  return row;
}

// The first pass uses only the usage map. If the map reads and the rows kept plus the rows dropped
// reach the definition's row count, that pass stands. For example, with a row count of 100, 90
// kept and 2 dropped make only 92, so owned pages missing from the map join in and the table is
// salvaged again over the union.
void Salvager::SalvageTable(TableSalvage& t) {
  const TableDef& def = t.def;
  const std::string label = "table \"" + def.name + "\"";
  std::vector<uint32_t> pages;
  // The map row must be live; a deleted map row counts as a damaged map.
  auto map_row = FollowRow(def.used_pages, true);
  if (!map_row.ok()) {
    t.map_damaged = true;
    Note(t, "usage map: " + map_row.status().message());
  } else {
    auto map = UsageMap::Decode(*pager_, *map_row, path_ + ": usage map of " + label);
    if (!map.ok()) {
      t.map_damaged = true;
      Note(t, map.status().message());
    } else {
      for (uint32_t p : map->pages()) {
        if (p >= page_count_) {
          t.map_damaged = true;
          continue;
        }
        // Map pages that are not data pages, or that name another owner, are skipped without a
        // note.
        if (IsDataPage(p) && U32(Page(p), DataPageOwnerOffset()) == def.page) pages.push_back(p);
      }
    }
  }
  if (!t.map_damaged) {
    std::sort(pages.begin(), pages.end());
    SalvagePages(t, pages);
    // A map that reads and accounts for every row the definition counts is
    // trusted: pages outside it that still name the table are stale copies
    // Jet left behind, not rows of the table.
    if (t.rows.size() + t.dropped_rows >= def.row_count) return;
  }
  // Data pages that name the table as owner hold its rows even when the map
  // lost them; no other table's page carries this owner.
  auto owned = owned_by_.find(def.page);
  if (owned != owned_by_.end()) {
    size_t before = pages.size();
    std::set<uint32_t> in_map(pages.begin(), pages.end());
    for (uint32_t p : owned->second)
      if (!in_map.count(p)) pages.push_back(p);
    if (pages.size() != before) {
      t.map_damaged = true;
      Note(t, "usage map: " + std::to_string(pages.size() - before) + " of its data pages were missing from it");
    }
  }
  std::sort(pages.begin(), pages.end());
  // Rows and counts from the first pass are discarded so the second pass does not count them
  // twice. The definition, the map flag and the notes are carried over.
  TableSalvage fresh;
  fresh.def = std::move(t.def);
  fresh.map_damaged = t.map_damaged;
  fresh.problems = std::move(t.problems);
  t = std::move(fresh);
  SalvagePages(t, pages);
}

// Pages are visited in sorted order, so rows come out ordered by page, then slot. Deleted slots
// are skipped without counting. Every other failure drops that row or page, counts it, and adds a
// note.
void Salvager::SalvagePages(TableSalvage& t, const std::vector<uint32_t>& pages) {
  const TableDef& def = t.def;
  const std::string label = "table \"" + def.name + "\"";
  t.pages = pages;
  for (uint32_t p : pages) {
    auto page = Page(p);
    auto count = DataPageRowCount(page, version_, p, path_);
    if (!count.ok()) {
      ++t.dropped_pages;
      Note(t, count.status().message());
      continue;
    }
    for (uint32_t r = 0; r < *count; ++r) {
      const RowPointer at{p, static_cast<uint16_t>(r)};
      auto slot = DataPageSlot(page, version_, p, r, path_);
      if (!slot.ok()) {
        ++t.dropped_rows;
        Note(t, slot.status().message());
        continue;
      }
      if (slot->deleted()) continue;
      auto bytes = FollowRow(at, true);
      if (!bytes.ok()) {
        ++t.dropped_rows;
        Note(t, bytes.status().message());
        continue;
      }
      auto row = DecodeRow(def, *bytes, t);
      if (!row.ok()) {
        ++t.dropped_rows;
        Note(t, path_ + ": " + label + ": " + PageRow(at) + ": " + row.status().message());
        continue;
      }
      // The row's place in the damaged file, recorded after decoding.
      row->pointer = at;
      t.rows.push_back(std::move(row).value());
    }
  }
}

// Returns 0 for a missing column or a value that is not an integer.
int64_t IntValue(const std::vector<Value>& values, int column) {
  if (column < 0) return 0;
  const int64_t* v = std::get_if<int64_t>(&values[static_cast<size_t>(column)]);
  return v ? *v : 0;
}

// Returns an empty string for a missing column or a value that is not text.
std::string TextValue(const std::vector<Value>& values, int column) {
  if (column < 0) return {};
  const auto* v = std::get_if<std::u16string>(&values[static_cast<size_t>(column)]);
  return v ? Utf16ToUtf8(*v) : std::string();
}

// Returns the column's position in def.columns, or -1 when the table lacks it.
int ColumnIndex(const TableDef& def, const char* name) {
  const ColumnDef* c = def.FindColumn(name);
  return c ? static_cast<int>(c - def.columns.data()) : -1;
}

// Removes the rows of `t` for which `gone` holds, counting them.
template <typename Pred>
void RemoveRows(TableSalvage& t, Pred gone) {
  auto end = std::remove_if(t.rows.begin(), t.rows.end(), gone);
  // The count adds to what earlier removals on this table recorded.
  t.removed_references += static_cast<uint64_t>(t.rows.end() - end);
  t.rows.erase(end, t.rows.end());
}

// The catalog stays at index 0, and the other tables follow in order of definition page. Table
// entries are collected and read before any table is salvaged.
Result<SalvageResult> Salvager::Run() {
  JET_RETURN_IF_ERROR(Init());
  SalvageResult result;
  result.header = header_;

  TableSalvage catalog;
  catalog.def = catalog_def_;
  SalvageTable(catalog);
  result.tables.push_back(std::move(catalog));

  const TableDef cdef = result.tables.front().def;
  const int i_id = ColumnIndex(cdef, "Id"), i_name = ColumnIndex(cdef, "Name"), i_type = ColumnIndex(cdef, "Type");
  std::set<uint32_t> kept_pages{kCatalogPage};
  std::set<uint32_t> dropped_ids;
  std::set<std::string> dropped_names;
  compact::Source source(*pager_, writer::PageLayout::For(version_));
  // The catalog's table entries first: the loop below adds tables to the
  // vector the catalog's rows live in.
  std::vector<std::pair<uint32_t, std::string>> entries;
  for (const auto& row : result.tables.front().rows) {
    // The type is compared on its low 15 bits, and the low 24 bits of Id give the definition page.
    if ((IntValue(row.values, i_type) & 0x7FFF) != kObjectTypeTable) continue;
    entries.emplace_back(static_cast<uint32_t>(IntValue(row.values, i_id)) & 0x00FFFFFFu, TextValue(row.values, i_name));
  }
  for (const auto& entry : entries) {
    // Named copies rather than a structured binding: clang before 16 does
    // not let the lambda below capture a binding.
    const uint32_t page = entry.first;
    const std::string& name = entry.second;
    // The catalog's own page is skipped. So is a second entry for a page already kept, and a page
    // already dropped, so each dropped page is reported once.
    if (page == kCatalogPage || kept_pages.count(page) || dropped_ids.count(page)) continue;
    auto drop = [&](const std::string& why) {
      result.dropped_tables.push_back({name, page, why});
      dropped_ids.insert(page);
      dropped_names.insert(name);
    };
    // Pages 0 to 2 are never taken as table definitions here.
    if (page < 3 || page >= page_count_) {
      drop("its definition page " + std::to_string(page) + " is outside the file");
      continue;
    }
    auto def = ReadTableDefinition(*pager_, page, version_, header_.code_page);
    if (!def.ok()) {
      drop(def.status().message());
      continue;
    }
    // The writer reads the definition again for the parts it carries over.
    auto carried = source.ReadTable(page, AsciiView(name));
    if (!carried.ok()) {
      drop(carried.status().message());
      continue;
    }
    TableSalvage t;
    t.def = std::move(def).value();
    t.def.name = name;
    // A table is kept only when both the definition parser and the writer's reader accept its
    // definition.
    kept_pages.insert(page);
    result.tables.push_back(std::move(t));
  }
  // Sorting starts after the catalog, which must stay first.
  std::sort(result.tables.begin() + 1, result.tables.end(),
            [](const TableSalvage& a, const TableSalvage& b) { return a.def.page < b.def.page; });
  // Tables are salvaged only once the vector stops growing, so references into it stay valid.
  for (size_t i = 1; i < result.tables.size(); ++i) SalvageTable(result.tables[i]);

  // A table whose definition is lost goes from the catalog, and so do the
  // permissions and relationships that name it. A second catalog entry for a
  // definition already taken would make two tables share pages; it goes too.
  std::set<uint32_t> listed;
  // When several catalog rows name one page, the first in row order stays and the rest are
  // removed.
  RemoveRows(result.tables.front(), [&](const SalvagedRow& r) {
    if ((IntValue(r.values, i_type) & 0x7FFF) != kObjectTypeTable) return false;
    uint32_t page = static_cast<uint32_t>(IntValue(r.values, i_id)) & 0x00FFFFFFu;
    if (dropped_ids.count(page)) return true;
    return !listed.insert(page).second;
  });
  for (auto& t : result.tables) {
    // Permission rows are matched by the definition page in ObjectId. Relationship rows are
    // matched by table name on either side.
    if (t.def.name == "MSysACEs" && !dropped_ids.empty()) {
      const int i_object = ColumnIndex(t.def, "ObjectId");
      RemoveRows(t, [&](const SalvagedRow& r) {
        return dropped_ids.count(static_cast<uint32_t>(IntValue(r.values, i_object)) & 0x00FFFFFFu) != 0;
      });
    }
    if (t.def.name == "MSysRelationships" && !dropped_names.empty()) {
      const int i_object = ColumnIndex(t.def, "szObject"), i_referenced = ColumnIndex(t.def, "szReferencedObject");
      RemoveRows(t, [&](const SalvagedRow& r) {
        return dropped_names.count(TextValue(r.values, i_object)) || dropped_names.count(TextValue(r.values, i_referenced));
      });
    }
  }
  return result;
}

}  // namespace

Result<SalvageResult> SalvageDatabase(std::shared_ptr<const std::vector<uint8_t>> image, const std::string& path) {
  Salvager s(std::move(image), path);
  return s.Run();
}

}  // namespace jet::salvage
