/*
 * Builds the page image that a repaired database is copied from, without copying or changing the
 * damaged bytes. OverlayImage answers reads from three places: pages appended after the original
 * end, patched copies of original pages, and the shared original bytes. ImageBuilder takes each
 * salvaged table in turn. It writes the table's kept rows, repaired Memo values, usage map rows
 * and rebuilt index trees onto newly allocated pages. It then patches the table definition in
 * place so that its map pointers, index roots and relationships to dropped tables match. Page
 * numbers come from one counter that starts at the original page count, so new pages never land on
 * old ones.
 */
#include "jet/repair_image.h"

#include <algorithm>
#include <memory>
#include <set>

#include "jet/compact_source.h"
#include "jet/data_page_builder.h"
#include "jet/index_key.h"
#include "jet/index_page_builder.h"
#include "jet/page_writer_bytes.h"
#include "jet/page_writer_layout.h"
#include "jet/usage_map_builder.h"

namespace jet::repair {

// A read may cross page boundaries, so each pass copies at most to the end of the current page.
// For example, with 4096-byte pages, 200 bytes at offset 4000 take 96 bytes from page 0, then 104
// bytes from page 1.
Status OverlayImage::Read(uint64_t offset, std::span<uint8_t> out) const {
  // The test subtracts instead of adding offset and size, so a huge offset cannot wrap around and
  // pass the check.
  if (offset > Size() || out.size() > Size() - offset)
    return Status::Corruption(path_ + ": read of " + std::to_string(out.size()) + " bytes at offset " +
                              std::to_string(offset) + " past the end of the rebuilt image");
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const uint32_t page = static_cast<uint32_t>(at / page_size_);
    const size_t in_page = static_cast<size_t>(at % page_size_);
    const size_t n = std::min<size_t>(page_size_ - in_page, out.size() - done);
    const uint8_t* from;
    // Appended pages sit back to back in appended_, so page base_pages_ + 2 starts at 2 *
    // page_size_ within it.
    if (page >= base_pages_) {
      from = appended_.data() + static_cast<size_t>(page - base_pages_) * page_size_;
    } else if (auto it = patched_.find(page); it != patched_.end()) {
      from = it->second.data();
    } else {
      from = base_->data() + static_cast<size_t>(page) * page_size_;
    }
    std::copy_n(from + in_page, n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  return Status::OK();
}

// An appended page grows appended_ with zeros up to and including that page, so page base_pages_ +
// 3 also creates the two pages before it. A base page is copied into patched_ only once, and later
// calls return the same copy, so changes build up. The resize can move appended_, so a span from
// an earlier call must not be kept across calls.
std::span<uint8_t> OverlayImage::MutablePage(uint32_t number) {
  if (number >= base_pages_) {
    const size_t at = static_cast<size_t>(number - base_pages_) * page_size_;
    if (appended_.size() < at + page_size_) appended_.resize(at + page_size_, 0);
    return std::span<uint8_t>(appended_.data() + at, page_size_);
  }
  auto it = patched_.find(number);
  if (it == patched_.end()) {
    const uint8_t* from = base_->data() + static_cast<size_t>(number) * page_size_;
    it = patched_.emplace(number, std::vector<uint8_t>(from, from + page_size_)).first;
  }
  return std::span<uint8_t>(it->second);
}

namespace {

using writer::DataPageBuilder;
using writer::PackRowPointer;
using writer::PageLayout;
using writer::Put32;

// The state of one rebuild: the overlay being filled, the next free page number, and one open page
// of usage map rows that all tables share.
class ImageBuilder {
 public:
  ImageBuilder(std::shared_ptr<const std::vector<uint8_t>> image, const salvage::SalvageResult& s,
               const std::string& path, ImageStats* stats)
      : s_(s),
        path_(path),
        L_(PageLayout::For(s.header.version)),
        original_(std::move(image)),
        out_(std::make_unique<OverlayImage>(original_, L_.page_size, path)),
        stats_(stats),
        maps_(L_, 0) {
    next_page_ = out_->page_count();
    // A relationship whose related table's definition page is not in this set is removed from the
    // definition.
    for (const auto& t : s.tables) kept_.insert(t.def.page);
  }

  Result<std::unique_ptr<OverlayImage>> Run();

 private:
  // Pages are never freed or reused, so numbers only grow.
  uint32_t Allocate() { return next_page_++; }
  void WritePage(uint32_t number, std::span<const uint8_t> page) {
    auto to = out_->MutablePage(number);
    // At most one page is copied. A shorter source leaves the rest of the target as it was: zeros
    // on a fresh appended page, or the original bytes on a patched one.
    std::copy(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(page.size(), to.size())), to.begin());
  }
  void Put32At(uint32_t page, size_t offset, uint32_t value) { Put32(out_->MutablePage(page), offset, value); }
  // Adds a usage map row to the pages of map rows; returns where it lies.
  uint32_t AddMapRow(std::span<const uint8_t> row);
  void FlushMaps();
  std::vector<uint8_t> MapRowFor(const std::vector<uint32_t>& pages);
  // Writes `contents` as a long value of its own pages; returns the 12-byte
  // reference to store in the row.
  std::vector<uint8_t> WriteLongValue(std::span<const uint8_t> contents);
  Status RebuildTable(const salvage::TableSalvage& t, compact::Source& source);

  const salvage::SalvageResult& s_;
  std::string path_;
  PageLayout L_;
  std::shared_ptr<const std::vector<uint8_t>> original_;
  std::unique_ptr<OverlayImage> out_;
  ImageStats* stats_;
  std::set<uint32_t> kept_;  // definition pages of the tables kept
  uint32_t next_page_ = 0;
  DataPageBuilder maps_;
  uint32_t maps_page_ = 0;
  bool maps_open_ = false;
};

// Map rows from every table are packed onto shared data pages. When the open page lacks room or
// reaches the per-page row limit, it is closed and a new page is allocated. The page is rewritten
// after each row, so the overlay always holds its current state. The result is a packed
// page-and-slot pointer for the definition to store.
uint32_t ImageBuilder::AddMapRow(std::span<const uint8_t> row) {
  if (maps_open_ && (!maps_.Fits(row.size()) || maps_.row_count() >= PageLayout::kMaxRowsPerDataPage)) FlushMaps();
  if (!maps_open_) {
    maps_page_ = Allocate();
    maps_open_ = true;
  }
  uint32_t slot = maps_.Add(row);
  WritePage(maps_page_, maps_.page());
  return PackRowPointer(maps_page_, slot);
}

void ImageBuilder::FlushMaps() {
  if (!maps_open_) return;
  WritePage(maps_page_, maps_.page());
  maps_.Reset();
  maps_open_ = false;
}

// Tries inline maps from Jet's own row size up to 2048 bytes and takes the first that fits the
// room limit and covers every page. Otherwise it builds a reference map: its bitmap pages are
// allocated and written here, and only the row is returned.
std::vector<uint8_t> ImageBuilder::MapRowFor(const std::vector<uint32_t>& pages) {
  // The writer reads any row length, so an inline map may be longer than
  // Jet's own as long as it fits a page with room to spare.
  const uint32_t room = L_.page_size - L_.data_header_size() - 2 - 64;
  for (uint32_t size : {L_.usage_map_row_size(), 256u, 512u, 1024u, 2048u})
    if (size <= room && writer::FitsInlineMap(pages, size)) return writer::BuildInlineMap(pages, size);
  auto slots = writer::ReferenceMapSlots(L_, pages);
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < slots.size(); ++i) numbers.push_back(Allocate());
  // One byte plus four per slot, up to the highest slot used. For example, slots {0, 3} give 1 + 4
  // * 4 = 17 bytes; no slots give 5.
  uint32_t row_size = 1 + 4 * (slots.empty() ? 1 : slots.back() + 1);
  auto image = writer::BuildReferenceMap(L_, pages, slots, numbers, row_size);
  for (size_t i = 0; i < numbers.size(); ++i) WritePage(numbers[i], image.bitmap_pages[i]);
  return image.row;
}

// The returned 12-byte cell holds a length word carrying the form flags, then a row pointer, with
// the rest zero. Values take one of three forms: empty, a single row on its own page, or a chain
// of pages.
std::vector<uint8_t> ImageBuilder::WriteLongValue(std::span<const uint8_t> contents) {
  std::vector<uint8_t> cell(12, 0);
  const uint32_t length = static_cast<uint32_t>(contents.size());
  if (length == 0) {
    Put32(cell, 0, 0x80000000u);  // an empty value held in the row itself
    return cell;
  }
  const size_t max_row = L_.max_long_value_row();
  // A value that fits one long-value row gets a page of its own, and its length word is flagged
  // 0x40000000.
  if (length <= max_row) {
    auto page = DataPageBuilder::MakeLongValuePage(L_);
    uint32_t number = Allocate();
    uint32_t slot = page.Add(contents);
    WritePage(number, page.page());
    Put32(cell, 0, length | 0x40000000u);
    Put32(cell, 4, PackRowPointer(number, slot));
    return cell;
  }
  // A chain, one piece per page; each piece starts with the next one's pointer.
  const size_t piece = max_row - 4;
  // For example, with max_row 4000 and 10000 bytes, each piece is 3996 bytes, giving 3 pieces of
  // 3996, 3996 and 2008 bytes. The last piece keeps a zero next pointer.
  const size_t count = (contents.size() + piece - 1) / piece;
  // The whole run of pages is reserved first, so each piece can name the next page before that
  // page is written.
  uint32_t first = next_page_;
  next_page_ += static_cast<uint32_t>(count);
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> row(4, 0);
    if (i + 1 < count) Put32(row, 0, PackRowPointer(first + static_cast<uint32_t>(i) + 1, 0));
    size_t from = i * piece, n = std::min(piece, contents.size() - from);
    row.insert(row.end(), contents.begin() + static_cast<std::ptrdiff_t>(from),
               contents.begin() + static_cast<std::ptrdiff_t>(from + n));
    auto page = DataPageBuilder::MakeLongValuePage(L_);
    page.Add(row);
    WritePage(first + static_cast<uint32_t>(i), page.page());
  }
  Put32(cell, 0, length);
  Put32(cell, 4, PackRowPointer(first, 0));
  return cell;
}

// Rows are written before indexes, because every index entry needs its row's new pointer.
// Long-value fixes are applied to each row before it is placed, so row sizes are final when pages
// are packed. Definition bytes are patched through the overlay, while `source` reads them from the
// unchanged original.
Status ImageBuilder::RebuildTable(const salvage::TableSalvage& t, compact::Source& source) {
  const TableDef& def = t.def;
  const std::string where = path_ + ": table \"" + def.name + "\"";
  JET_ASSIGN_OR_RETURN(compact::SourceTable carried, source.ReadTable(def.page, def.name));
  // Index root offsets are matched to def.real_indexes by position, so both lists must have the
  // same length.
  if (carried.real_indexes.size() != def.real_indexes.size())
    return Status::Corruption(where + ": its definition lists its indexes inconsistently");

  // A relationship with a table that was removed (or with no table at all,
  // in a damaged definition) goes; the index itself stays, as a plain one.
  auto put_byte = [&](size_t def_offset, uint8_t value) -> Status {
    // A definition can span a chain of pages. Locate maps an offset in the joined definition to a
    // page in that chain and an offset on that page.
    auto [chain_index, offset] = carried.Locate(def_offset);
    if (chain_index >= carried.chain.size() || offset >= L_.page_size)
      return Status::Corruption(where + ": an index entry lies outside the definition");
    out_->MutablePage(carried.chain[chain_index])[offset] = value;
    return Status::OK();
  };
  if (carried.related_table_at.size() == def.indexes.size()) {
    for (size_t k = 0; k < def.indexes.size(); ++k) {
      const LogicalIndex& li = def.indexes[k];
      if (li.related_index == -1 || kept_.count(li.related_table_page)) continue;
      const size_t at = carried.related_table_at[k];  // the related table's page; type and index number lie before it
      // The relationship type becomes 0 and the related index number becomes -1 (all 0xFF). The
      // related page and cascade flags become zero.
      JET_RETURN_IF_ERROR(put_byte(at - 5, 0));
      for (size_t b = 0; b < 4; ++b) JET_RETURN_IF_ERROR(put_byte(at - 4 + b, 0xFF));
      for (size_t b = 0; b < 6; ++b) JET_RETURN_IF_ERROR(put_byte(at + b, 0));  // page, cascade flags
      // A foreign-key index keeps its entries but is marked as a normal index by the type byte
      // that follows the cascade flags.
      if (li.is_foreign_key()) JET_RETURN_IF_ERROR(put_byte(at + 6, kIndexTypeNormal));
    }
  }

  // The rows, in their original order, on pages of their own.
  std::vector<uint32_t> pages;
  std::vector<uint32_t> pointers;  // new place of each kept row
  pointers.reserve(t.rows.size());
  DataPageBuilder data(L_, def.page);
  uint32_t data_page = 0;
  bool open = false;
  for (const auto& r : t.rows) {
    std::vector<uint8_t> row = r.bytes;
    for (const auto& fix : r.long_value_repairs) {
      // Nulled values were already cleared in the row's null mask during salvage. Only truncated
      // Memo text needs a new long value, and its cell is overwritten in place with the new
      // reference.
      if (fix.nulled) continue;
      if (fix.cell_offset + 12 > row.size()) return Status::Corruption(where + ": a long value cell outside its row");
      auto cell = WriteLongValue(fix.contents);
      std::copy(cell.begin(), cell.end(), row.begin() + static_cast<std::ptrdiff_t>(fix.cell_offset));
    }
    // Rows only ever append, so the original row order holds across pages.
    if (open && (!data.Fits(row.size()) || data.row_count() >= PageLayout::kMaxRowsPerDataPage)) {
      WritePage(data_page, data.page());
      data.Reset();
      open = false;
    }
    if (!open) {
      data_page = Allocate();
      pages.push_back(data_page);
      open = true;
    }
    // A row too large for even an empty page is reported, not split.
    if (!data.Fits(row.size()))
      return Status::Corruption(where + ": a row of " + std::to_string(row.size()) + " bytes does not fit a page");
    uint32_t slot = data.Add(row);
    WritePage(data_page, data.page());
    pointers.push_back(PackRowPointer(data_page, slot));
  }
  if (open) WritePage(data_page, data.page());

  // The owned map lists only the new data pages. The free map is built from no pages, so the
  // rebuilt table offers no free space.
  const uint32_t owned = AddMapRow(MapRowFor(pages));
  const uint32_t free = AddMapRow(MapRowFor({}));
  // Both map pointers are written on def.page itself, the first page of the definition.
  Put32At(def.page, L_.tdef_owned_map_offset(), owned);
  Put32At(def.page, L_.tdef_free_map_offset(), free);

  // Every index from the kept rows' values.
  for (size_t i = 0; i < def.real_indexes.size(); ++i) {
    const RealIndex& ri = def.real_indexes[i];
    const std::string iwhere = where + ", index " + std::to_string(i);
    // Text key columns are encoded using the database's sort order and code page.
    auto columns = KeyColumnsOf(def, ri, s_.header.sort_order, s_.header.sort_order_version, s_.header.code_page);
    if (!columns.ok()) return columns.status().WithContext(iwhere + ": cannot rebuild the index");
    std::vector<size_t> positions;
    for (const auto& ic : ri.columns) {
      const ColumnDef* c = def.ColumnByNumber(ic.column_number);
      if (!c) return Status::Corruption(iwhere + ": names column " + std::to_string(ic.column_number) + ", which the table lacks");
      // These are positions in def.columns, which is also the order of each salvaged row's values.
      positions.push_back(static_cast<size_t>(c - def.columns.data()));
    }
    std::vector<std::vector<uint8_t>> entries;
    entries.reserve(t.rows.size());
    std::vector<Value> key_values;
    for (size_t k = 0; k < t.rows.size(); ++k) {
      key_values.clear();
      bool all_null = true;
      for (size_t pos : positions) {
        key_values.push_back(t.rows[k].values[pos]);
        all_null &= IsNull(key_values.back());
      }
      // Only a row whose every key column is null is left out, and only for an index that ignores
      // nulls.
      if (all_null && ri.ignore_nulls()) continue;
      auto key = EncodeIndexKey(*columns, key_values);
      if (!key.ok()) return key.status().WithContext(iwhere + ": row " + std::to_string(k));
      std::vector<uint8_t> e = std::move(key).value();
      // Each entry is the encoded key followed by the row's new pointer in big-endian order.
      // Sorting the byte strings therefore orders entries by key, and rows with equal keys by
      // their location.
      e.resize(e.size() + 4);
      writer::Put32BE(e, e.size() - 4, pointers[k]);
      entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end());
    // The tree builder allocates its own pages starting at next_page_. The counter is taken back
    // from it afterwards, so the next index or table does not reuse its pages.
    writer::IndexTreeBuilder tree(L_, def.page, next_page_, [this](uint32_t n, std::span<const uint8_t> p) {
      WritePage(n, p);
      return Status::OK();
    });
    for (const auto& e : entries) JET_RETURN_IF_ERROR(tree.Add(e).WithContext(iwhere));
    JET_ASSIGN_OR_RETURN(uint32_t root, tree.Finish());
    next_page_ = tree.next_page();
    const size_t at = carried.real_indexes[i].root_at;
    // The root is stored little-endian one byte at a time, because its four bytes may straddle two
    // pages of the definition chain.
    for (int b = 0; b < 4; ++b) {
      auto [chain_index, offset] = carried.Locate(at + static_cast<size_t>(b));
      if (chain_index >= carried.chain.size() || offset >= L_.page_size)
        return Status::Corruption(iwhere + ": its root pointer lies outside the definition");
      out_->MutablePage(carried.chain[chain_index])[offset] = static_cast<uint8_t>(root >> (8 * b));
    }
    if (stats_) {
      ++stats_->indexes;
      stats_->index_entries += entries.size();
    }
  }
  return Status::OK();
}

Result<std::unique_ptr<OverlayImage>> ImageBuilder::Run() {
  // The definitions are read from the file as it came, before any patch.
  Pager pager(std::make_unique<salvage::ImageFile>(original_, path_), L_.page_size);
  compact::Source source(pager, L_);
  for (const auto& t : s_.tables) JET_RETURN_IF_ERROR(RebuildTable(t, source));
  // Closes the last shared map page once every table has added its rows.
  FlushMaps();
  // The builder is used once; after this it no longer holds the overlay.
  return std::move(out_);
}

}  // namespace

Result<std::unique_ptr<OverlayImage>> BuildRebuildImage(std::shared_ptr<const std::vector<uint8_t>> image,
                                                        const salvage::SalvageResult& salvaged, const std::string& path,
                                                        ImageStats* stats) {
  ImageBuilder b(std::move(image), salvaged, path, stats);
  return b.Run();
}

}  // namespace jet::repair
