#include "jet/compact/compactor.h"

#include <algorithm>
#include <bitset>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "jet/format/data_page.h"
#include "jet/format/long_value.h"
#include "jet/compact/compact_catalog.h"
#include "jet/compact/compact_header.h"
#include "jet/compact/compact_source.h"
#include "jet/compact/compact_verify.h"
#include "jet/compact/object_id_keys.h"
#include "jet/compact/object_id_map.h"
#include "jet/write/data_page_builder.h"
#include "jet/write/index_page_builder.h"
#include "jet/write/long_value_chain.h"
#include "jet/util/bytes.h"
#include "jet/write/usage_map_builder.h"

namespace jet::compact {

using writer::DataPageBuilder;

namespace {

// Free space from which a data page is listed in a free-space map: a tenth
// of the largest row, as Jet-compatible writers do.
uint32_t FreeSpaceThreshold(const PageLayout& L) { return (L.page_size - 36) / 10; }

class Writer {
 public:
  Writer(Source& src, WritableFile& out, CompactStats* stats)
      : src_(src), L_(src.layout()), out_(out), stats_(stats) {}

  Status Run();

 private:
  struct MapSlot {
    uint32_t pointer = 0;  // where the map row goes in the copy
    std::vector<uint32_t> pages;
  };
  // A page being filled, with the number it will be written under.
  struct OpenPage {
    std::unique_ptr<DataPageBuilder> builder;
    uint32_t number = 0;
    std::vector<uint32_t>* owned = nullptr;  // map the page goes to
    std::vector<uint32_t>* free = nullptr;
  };
  struct TableOut {
    uint32_t new_page = 0;
    std::vector<uint32_t> chain;  // new numbers of its definition pages
    MapSlot owned, free;
    std::vector<MapSlot> index_maps;
    std::vector<uint32_t> index_roots;
    std::vector<uint32_t> index_keys;  // distinct keys of each index
    std::vector<MapSlot> col_owned, col_free;
    uint32_t rows = 0;
  };

  uint32_t Allocate() { return next_page_++; }
  // Pages come mostly in ascending order, but not quite: a data page is
  // written when it is full, after the long value pages its rows needed. A
  // window of pages is gathered and written a run at a time; a page below
  // the window goes out on its own.
  static constexpr uint32_t kWindowPages = 256;
  Status WritePage(uint32_t number, std::span<const uint8_t> bytes) {
    if (window_.empty()) window_.resize(size_t{kWindowPages} * L_.page_size);
    if (number < window_first_) return out_.Write(static_cast<uint64_t>(number) * L_.page_size, bytes);
    if (number - window_first_ >= kWindowPages) {
      JET_RETURN_IF_ERROR(FlushWindow());
      window_first_ = number;
    }
    const uint32_t slot = number - window_first_;
    std::copy(bytes.begin(), bytes.end(), window_.begin() + static_cast<std::ptrdiff_t>(size_t{slot} * L_.page_size));
    filled_[slot] = true;
    return Status::OK();
  }
  // Writes the gathered pages, one call per unbroken run.
  Status FlushWindow() {
    uint32_t i = 0;
    while (i < kWindowPages) {
      if (!filled_[i]) {
        ++i;
        continue;
      }
      uint32_t end = i;
      while (end < kWindowPages && filled_[end]) filled_[end++] = false;
      const size_t at = size_t{i} * L_.page_size, len = size_t{end - i} * L_.page_size;
      JET_RETURN_IF_ERROR(out_.Write(static_cast<uint64_t>(window_first_ + i) * L_.page_size,
                                     std::span<const uint8_t>(window_).subspan(at, len)));
      i = end;
    }
    return Status::OK();
  }
  Status Close(OpenPage& p);
  Status EnsureRoom(OpenPage& p, size_t size, bool long_values, uint32_t owner);
  Status CopyTable(const SourceTable& t, TableOut& o);
  // `digest` (null: none wanted) takes the value's bytes as they are read;
  // `what` names the table and column.
  Status CopyLongValue(std::span<uint8_t> cell, OpenPage& lv, const std::string& what, StreamHash* digest);
  // `ids_changed`: an object id in the table's rows was renumbered.
  Status RebuildIndexes(const SourceTable& t, TableOut& o,
                        const std::unordered_map<uint32_t, std::vector<uint32_t>>& rows, bool ids_changed,
                        TableDigest& digest);
  Status WriteMapRow(const MapSlot& slot);
  Status WriteDefinition(const SourceTable& t, const TableOut& o);
  uint32_t MapTableId(uint32_t id) const { return object_ids_(id); }

  Source& src_;
  PageLayout L_;
  WritableFile& out_;
  CompactStats* stats_;
  uint32_t next_page_ = 0;
  std::vector<uint8_t> window_;  // pages waiting to be written, from window_first_ on
  std::bitset<kWindowPages> filled_;
  uint32_t window_first_ = 0;
  std::map<uint32_t, uint32_t> ids_;  // old definition page -> new
  ObjectIdMap object_ids_;             // every catalog id, old -> new
  // Usage map rows, by slot: page 1 first (after the global map), then the
  // reserved map pages.
  std::vector<std::vector<uint8_t>> map_rows_;
  std::vector<uint32_t> map_pages_;
  std::vector<uint32_t> rows_per_map_page_;
  uint32_t global_row_size_ = 0;
  std::vector<uint8_t> page1_header_;
  uint32_t catalog_page_ = 2;
};

Status Writer::Close(OpenPage& p) {
  if (!p.builder || p.builder->empty()) return Status::OK();
  JET_RETURN_IF_ERROR(WritePage(p.number, p.builder->page()));
  p.owned->push_back(p.number);
  if (p.builder->free_space() >= FreeSpaceThreshold(L_)) p.free->push_back(p.number);
  p.builder->Reset();
  return Status::OK();
}

Status Writer::EnsureRoom(OpenPage& p, size_t size, bool long_values, uint32_t owner) {
  if (!p.builder) {
    p.builder = std::make_unique<DataPageBuilder>(long_values ? DataPageBuilder::MakeLongValuePage(L_)
                                                              : DataPageBuilder(L_, owner));
    p.number = Allocate();
    return Status::OK();
  }
  if (p.builder->Fits(size)) return Status::OK();
  if (p.builder->empty()) return Status::Corruption("a row of " + std::to_string(size) + " bytes does not fit a page");
  JET_RETURN_IF_ERROR(Close(p));
  p.number = Allocate();
  return Status::OK();
}

Status Writer::CopyLongValue(std::span<uint8_t> cell, OpenPage& lv, const std::string& what, StreamHash* digest) {
  const std::string where = src_.path() + ": " + what;
  uint32_t head = U32(cell, 0);
  uint8_t kind = static_cast<uint8_t>(head >> 24) & 0xC0;
  if (kind == 0x80) {
    // Held in the row itself; only digested.
    if (!digest) return Status::OK();
    return src_.ReadLongValue(cell, what, [&](std::span<const uint8_t> chunk) {
      digest->Add(chunk);
      return Status::OK();
    });
  }
  if (kind == 0x40) {
    // One row on a long value page: at most a page long.
    std::vector<uint8_t> value;
    JET_RETURN_IF_ERROR(src_.ReadLongValue(cell, what, [&](std::span<const uint8_t> chunk) {
      value.insert(value.end(), chunk.begin(), chunk.end());
      if (digest) digest->Add(chunk);
      return Status::OK();
    }));
    JET_RETURN_IF_ERROR(EnsureRoom(lv, value.size(), true, 0));
    if (!lv.builder->Fits(value.size())) return Status::Corruption(where + ": long value too large for one page");
    uint32_t slot = lv.builder->Add(value);
    Put32(cell, 4, PackRowPointer(lv.number, slot));
    return Status::OK();
  }
  // A chain: each piece starts with the pointer to the next one. Where every
  // piece lands is worked out from the length first, so that the value can
  // stream through piece by piece with its pointers known.
  const uint64_t length = head & kLongValueLengthMask;
  const writer::LongValueChainPlan plan = writer::PlanLongValueChain(L_, length, lv.builder.get(), lv.number, next_page_);
  const size_t count = plan.count();
  auto piece_size = [&](size_t i) { return plan.PieceSize(i); };
  const std::vector<uint32_t>& where_to = plan.where_to;
  size_t done = 0;
  std::vector<uint8_t> row;
  auto emit = [&]() -> Status {
    Status room = EnsureRoom(lv, row.size(), true, 0);
    if (!room.ok()) return room.WithContext(where);
    if (done + 1 < count) Put32(row, 0, where_to[done + 1]);
    uint32_t slot = lv.builder->Add(row);
    if (PackRowPointer(lv.number, slot) != where_to[done]) return Status::Corruption(where + ": long value placement went wrong");
    ++done;
    row.assign(4, 0);
    return Status::OK();
  };
  row.assign(4, 0);
  JET_RETURN_IF_ERROR(src_.ReadLongValue(cell, what, [&](std::span<const uint8_t> chunk) -> Status {
    if (digest) digest->Add(chunk);
    while (!chunk.empty()) {
      if (done >= count) return Status::Corruption(where + ": long value longer than its length");
      size_t take = std::min(chunk.size(), piece_size(done) - (row.size() - 4));
      row.insert(row.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
      chunk = chunk.subspan(take);
      if (row.size() - 4 == piece_size(done)) JET_RETURN_IF_ERROR(emit());
    }
    return Status::OK();
  }));
  if (length == 0 && done == 0) JET_RETURN_IF_ERROR(emit());
  if (done != count) return Status::Corruption(where + ": long value shorter than its length");
  Put32(cell, 4, where_to[0]);
  return Status::OK();
}

Status Writer::CopyTable(const SourceTable& t, TableOut& o) {
  const std::string where = src_.path() + ": table " + t.def.name;
  OpenPage data;
  data.owned = &o.owned.pages;
  data.free = &o.free.pages;
  // Long values of columns with their own maps go to pages of their own.
  OpenPage table_lv;
  table_lv.owned = &o.owned.pages;
  table_lv.free = &o.free.pages;
  std::vector<OpenPage> column_lv(t.def.column_maps.size());
  for (size_t i = 0; i < column_lv.size(); ++i) {
    column_lv[i].owned = &o.col_owned[i].pages;
    column_lv[i].free = &o.col_free[i].pages;
  }
  auto lv_page_for = [&](uint16_t column) -> OpenPage& {
    for (size_t i = 0; i < t.def.column_maps.size(); ++i)
      if (t.def.column_maps[i].column_number == column) return column_lv[i];
    return table_lv;
  };

  // Ids in the system tables that name objects follow the tables they name.
  const TableIdColumns ids = TableIdColumns::Of(t);
  bool ids_changed = false;
  const std::function<uint32_t(uint32_t)> map_id = [this](uint32_t id) { return MapTableId(id); };
  // What the copy must read back as: the rows as read here, ids mapped.
  TableDigest digest;
  digest.name = t.def.name;
  RowDigester digester(L_, t);

  std::unordered_map<uint32_t, std::vector<uint32_t>> moved;  // old page -> new pointer per slot
  std::vector<uint8_t> row;
  JET_RETURN_IF_ERROR(src_.ForEachRow(t, [&](uint32_t page, uint32_t slot, std::span<const uint8_t> bytes) -> Status {
    row.assign(bytes.begin(), bytes.end());
    auto cells = LongValueCells(L_, t, row);
    if (!cells.ok()) return cells.status().WithContext(where + ": page " + std::to_string(page) + " row " + std::to_string(slot));
    const bool digesting = !stats_ || stats_->want_digests;
    if (digesting) JET_RETURN_IF_ERROR(digester.AddRow(digest, row, *cells, map_id));
    for (const auto& c : *cells)
      JET_RETURN_IF_ERROR(CopyLongValue(std::span<uint8_t>(row.data() + c.offset, c.length), lv_page_for(c.column->number),
                                        "table " + t.def.name + ": column " + c.column->name,
                                        digesting ? &digest.hash : nullptr));
    auto mapped = ids.MapInRow(L_, row, map_id);
    if (!mapped.ok()) return mapped.status().WithContext(where + ": page " + std::to_string(page) + " row " + std::to_string(slot));
    ids_changed |= *mapped;
    Status room = EnsureRoom(data, row.size(), false, o.new_page);
    if (!room.ok()) return room.WithContext(where + ": page " + std::to_string(page) + " row " + std::to_string(slot));
    uint32_t new_slot = data.builder->Add(row);
    auto& v = moved[page];
    if (v.size() <= slot) v.resize(slot + 1, 0);
    v[slot] = PackRowPointer(data.number, new_slot);
    ++o.rows;
    return Status::OK();
  }));
  JET_RETURN_IF_ERROR(Close(data));
  JET_RETURN_IF_ERROR(Close(table_lv));
  for (auto& p : column_lv) JET_RETURN_IF_ERROR(Close(p));
  for (auto* v : {&o.owned.pages, &o.free.pages}) std::sort(v->begin(), v->end());
  for (auto& m : o.col_owned) std::sort(m.pages.begin(), m.pages.end());
  for (auto& m : o.col_free) std::sort(m.pages.begin(), m.pages.end());
  JET_RETURN_IF_ERROR(RebuildIndexes(t, o, moved, ids_changed && !ids.empty(), digest));
  if (stats_ && stats_->want_digests) stats_->digests[o.new_page] = std::move(digest);
  return Status::OK();
}

Status Writer::RebuildIndexes(const SourceTable& t, TableOut& o,
                              const std::unordered_map<uint32_t, std::vector<uint32_t>>& moved, bool ids_changed,
                              TableDigest& digest) {
  const std::vector<uint16_t> id_columns = ids_changed ? TableIdColumns::Of(t).numbers() : std::vector<uint16_t>{};
  for (size_t i = 0; i < t.def.real_indexes.size(); ++i) {
    const auto& ri = t.def.real_indexes[i];
    const std::string where = src_.path() + ": table " + t.def.name + ": index " + std::to_string(i);
    // Keys holding renumbered ids change, and with them the order of the
    // entries: those are gathered and sorted before they are written.
    const ObjectIdKeys id_keys(t.def, ri, id_columns, where);
    std::vector<std::vector<uint8_t>> renumbered;
    uint32_t first = next_page_;
    writer::IndexTreeBuilder tree(L_, o.new_page, first, [this](uint32_t n, std::span<const uint8_t> p) {
      return WritePage(n, p);
    });
    std::vector<uint8_t> e;
    std::vector<uint8_t> last_key;
    uint32_t keys = 0;
    const std::vector<uint32_t>* last_slots = nullptr;
    uint32_t last_page = 0;
    uint64_t entries = 0;
    // Entries with equal keys are neighbours; count each key once.
    auto add = [&](std::span<const uint8_t> entry) -> Status {
      if (keys == 0 || last_key.size() != entry.size() - 4 || !std::equal(last_key.begin(), last_key.end(), entry.begin())) {
        ++keys;
        last_key.assign(entry.begin(), entry.end() - 4);
      }
      Status added = tree.Add(entry);
      return added.ok() ? added : added.WithContext(where);
    };
    const IndexRef index{t.def.name, "index " + std::to_string(i), t.def.page, ri.first_page};
    JET_RETURN_IF_ERROR(src_.ForEachIndexEntry(index, [&](std::span<const uint8_t> entry) -> Status {
      ++entries;
      e.assign(entry.begin(), entry.end());
      uint32_t old = U32BE(e, e.size() - 4);
      uint32_t old_page = old >> 8, old_slot = old & 0xFF;
      // Entries of one data page tend to come together: look the page up once.
      if (!last_slots || last_page != old_page) {
        auto found = moved.find(old_page);
        last_slots = found == moved.end() ? nullptr : &found->second;
        last_page = old_page;
      }
      if (!last_slots || old_slot >= last_slots->size() || (*last_slots)[old_slot] == 0)
        return Status::Corruption(where + ": an entry points at page " + std::to_string(old_page) + " row " +
                                  std::to_string(old_slot) + ", which holds no live row");
      uint32_t now = (*last_slots)[old_slot];
      Put32BE(e, e.size() - 4, ((now >> 8) << 8) | (now & 0xFF));
      if (id_keys.any()) {
        auto mapped = id_keys.MapInEntry(e, object_ids_);
        if (!mapped.ok()) return mapped.status();
        renumbered.push_back(e);
        return Status::OK();
      }
      return add(e);
    }));
    std::sort(renumbered.begin(), renumbered.end());
    for (const auto& entry : renumbered) JET_RETURN_IF_ERROR(add(entry));
    auto finished = tree.Finish();
    if (!finished.ok()) return finished.status().WithContext(where);
    uint32_t root = *finished;
    next_page_ = tree.next_page();
    o.index_roots.push_back(root);
    o.index_keys.push_back(keys);
    digest.index_entries.push_back(entries);
    for (uint32_t p = first; p < next_page_; ++p) o.index_maps[i].pages.push_back(p);
  }
  return Status::OK();
}

Status Writer::WriteMapRow(const MapSlot& slot) {
  uint32_t row_size = L_.usage_map_row_size();
  std::vector<uint8_t> row;
  if (slot.pages.empty() || slot.pages.back() < (row_size - 5) * 8) {
    // Jet's own maps start at page 0 while their pages allow.
    row = writer::BuildInlineMap(slot.pages, row_size, 0);
  } else if (writer::FitsInlineMap(slot.pages, row_size)) {
    row = writer::BuildInlineMap(slot.pages, row_size);
  } else {
    auto slots = writer::ReferenceMapSlots(L_, slot.pages);
    if (slots.back() >= writer::ReferenceMapCapacity(row_size))
      return Status::NotSupported(src_.path() + ": a usage map too large for its row");
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < slots.size(); ++i) numbers.push_back(Allocate());
    auto image = writer::BuildReferenceMap(L_, slot.pages, slots, numbers, row_size);
    for (size_t i = 0; i < numbers.size(); ++i) JET_RETURN_IF_ERROR(WritePage(numbers[i], image.bitmap_pages[i]));
    row = std::move(image.row);
  }
  // Slot pointers are (page, row) in the map pages; find the index.
  uint32_t page = jet::PointerPage(slot.pointer), r = jet::PointerRow(slot.pointer);
  size_t index = 0;
  for (size_t i = 0; i < map_pages_.size(); ++i) {
    if (map_pages_[i] == page) {
      index += i == 0 ? r - 1 : r;
      break;
    }
    index += rows_per_map_page_[i];
  }
  map_rows_[index] = std::move(row);
  return Status::OK();
}

Status Writer::WriteDefinition(const SourceTable& t, const TableOut& o) {
  // The definition is patched where it lies in its pages (a field may
  // straddle two of them), so the pages keep their split.
  std::vector<std::vector<uint8_t>> pages = t.raw;
  auto put = [&](size_t def_offset, uint32_t value) {
    for (int k = 0; k < 4; ++k) {
      auto [pi, at] = t.Locate(def_offset + k);
      pages[pi][at] = static_cast<uint8_t>(value >> (8 * k));
    }
  };
  auto get = [&](size_t def_offset) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      auto [pi, at] = t.Locate(def_offset + k);
      v |= static_cast<uint32_t>(pages[pi][at]) << (8 * k);
    }
    return v;
  };
  put(L_.tdef_row_count_offset(), o.rows);
  put(L_.tdef_owned_map_offset(), o.owned.pointer);
  put(L_.tdef_free_map_offset(), o.free.pointer);
  for (size_t i = 0; i < t.positions.real_indexes.size(); ++i) {
    // The count of distinct keys Jet keeps for each index after the header.
    put(t.positions.real_indexes[i].entry_count_at, o.index_keys[i]);
    put(t.positions.real_indexes[i].usage_map_at, o.index_maps[i].pointer);
    put(t.positions.real_indexes[i].first_page_at, o.index_roots[i]);
  }
  // Foreign keys name the other table by its id.
  for (size_t at : t.positions.related_table_at) {
    uint32_t v = get(at);
    if (v != 0) put(at, MapTableId(v));
  }
  for (size_t i = 0; i < t.positions.column_maps.size(); ++i) {
    put(t.positions.column_maps[i].used_pages_at, o.col_owned[i].pointer);
    put(t.positions.column_maps[i].free_pages_at, o.col_free[i].pointer);
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    Put32(pages[i], 4, i + 1 < pages.size() ? o.chain[i + 1] : 0);
    JET_RETURN_IF_ERROR(WritePage(o.chain[i], pages[i]));
  }
  return Status::OK();
}

Status Writer::Run() {
  Pager& pager = src_.pager();
  const uint32_t source_pages = pager.page_count();
  JET_ASSIGN_OR_RETURN(auto page0, pager.ReadCopy(0));
  JET_ASSIGN_OR_RETURN(auto page1, pager.ReadCopy(1));
  // Page 1 keeps its header (and the length of the global map row).
  page1_header_.assign(page1.begin(), page1.begin() + L_.data_header_size());
  global_row_size_ = L_.usage_map_row_size();
  if (page1[0] == static_cast<uint8_t>(PageType::kData)) {
    auto s = DataPageSlot(page1, L_.version, 1, 0, src_.path());
    if (s.ok() && s->size() >= 9 && s->size() <= 1024) global_row_size_ = s->size();
  }

  JET_ASSIGN_OR_RETURN(auto catalog, ReadCatalog(src_));
  std::vector<SourceTable> tables;
  for (const auto& entry : catalog.tables) {
    JET_ASSIGN_OR_RETURN(auto t, src_.ReadTable(entry.page, entry.name));
    tables.push_back(std::move(t));
  }
  if (tables.empty() || tables.front().def.page != catalog_page_)
    return Status::Corruption(src_.path() + ": the catalog does not list MSysObjects at page 2");

  // Page numbers: 0 header, 1 global map, then the first page of every table
  // definition in id order (MSysObjects stays at 2 and ids keep their order),
  // the further definition pages, the pages of usage map rows, and then the
  // contents of each table in turn.
  next_page_ = 2;
  std::vector<TableOut> outs(tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    outs[i].new_page = Allocate();
    outs[i].chain.push_back(outs[i].new_page);
    ids_[tables[i].def.page] = outs[i].new_page;
  }
  for (size_t i = 0; i < tables.size(); ++i)
    for (size_t k = 1; k < tables[i].def.pages.size(); ++k) outs[i].chain.push_back(Allocate());
  // A moved id must not take the id of another catalog object.
  for (const auto& [from, to] : ids_)
    if (from != to && catalog.other_ids.count(to))
      return Status::NotSupported(src_.path() + ": table id " + std::to_string(to) + " is taken by another object");
  for (auto it = ids_.begin(); it != ids_.end();) it = it->first == it->second ? ids_.erase(it) : std::next(it);
  object_ids_ = ObjectIdMap(ids_);

  // Usage map rows: how many, and where each goes.
  size_t map_count = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    outs[i].index_maps.resize(tables[i].def.real_indexes.size());
    outs[i].col_owned.resize(tables[i].def.column_maps.size());
    outs[i].col_free.resize(tables[i].def.column_maps.size());
    map_count += 2 + tables[i].def.real_indexes.size() + 2 * tables[i].def.column_maps.size();
  }
  const uint32_t row_space = static_cast<uint32_t>(DataPageBuilder::SpaceFor(L_.usage_map_row_size()));
  const uint32_t room = L_.page_size - L_.data_header_size();
  uint32_t first_page_rows = std::min<uint32_t>((room - static_cast<uint32_t>(DataPageBuilder::SpaceFor(global_row_size_))) / row_space,
                                                PageLayout::kMaxRowsPerDataPage - 1);
  uint32_t per_page = std::min<uint32_t>(room / row_space, PageLayout::kMaxRowsPerDataPage);
  map_pages_.push_back(1);
  rows_per_map_page_.push_back(static_cast<uint32_t>(std::min<size_t>(first_page_rows, map_count)));
  size_t left = map_count - rows_per_map_page_[0];
  while (left > 0) {
    map_pages_.push_back(Allocate());
    rows_per_map_page_.push_back(static_cast<uint32_t>(std::min<size_t>(per_page, left)));
    left -= rows_per_map_page_.back();
  }
  map_rows_.resize(map_count);
  {
    size_t page_index = 0;
    uint32_t row = 1;  // page 1 row 0 is the global map
    auto next_slot = [&]() {
      if (row - (page_index == 0 ? 1 : 0) >= rows_per_map_page_[page_index]) {
        ++page_index;
        row = 0;
      }
      return PackRowPointer(map_pages_[page_index], row++);
    };
    for (auto& o : outs) {
      o.owned.pointer = next_slot();
      o.free.pointer = next_slot();
      for (auto& m : o.index_maps) m.pointer = next_slot();
      for (size_t k = 0; k < o.col_owned.size(); ++k) {
        o.col_owned[k].pointer = next_slot();
        o.col_free[k].pointer = next_slot();
      }
    }
  }

  for (size_t i = 0; i < tables.size(); ++i) {
    JET_RETURN_IF_ERROR(CopyTable(tables[i], outs[i]));
    JET_RETURN_IF_ERROR(WriteMapRow(outs[i].owned));
    JET_RETURN_IF_ERROR(WriteMapRow(outs[i].free));
    for (const auto& m : outs[i].index_maps) JET_RETURN_IF_ERROR(WriteMapRow(m));
    for (size_t k = 0; k < outs[i].col_owned.size(); ++k) {
      JET_RETURN_IF_ERROR(WriteMapRow(outs[i].col_owned[k]));
      JET_RETURN_IF_ERROR(WriteMapRow(outs[i].col_free[k]));
    }
    JET_RETURN_IF_ERROR(WriteDefinition(tables[i], outs[i]));
    if (stats_) stats_->rows += outs[i].rows;
  }

  // The global map: a set bit marks a free page. No page of the copy is
  // free; like Jet, the map marks the pages past the end of the file that it
  // covers as free.
  std::vector<uint8_t> global;
  uint32_t global_bits = (global_row_size_ - 5) * 8;
  if (next_page_ <= global_bits) {
    std::vector<uint32_t> past_end;
    for (uint32_t p = next_page_; p < global_bits; ++p) past_end.push_back(p);
    global = writer::BuildInlineMap(past_end, global_row_size_, 0);
  } else {
    const uint32_t per = L_.pages_per_bitmap_page();
    uint32_t n = 0;
    while ((static_cast<uint64_t>(n) * per) < static_cast<uint64_t>(next_page_) + n) ++n;
    if (n > writer::ReferenceMapCapacity(global_row_size_))
      return Status::NotSupported(src_.path() + ": the copy is too large for the global usage map");
    std::vector<uint32_t> numbers;
    for (uint32_t k = 0; k < n; ++k) numbers.push_back(Allocate());
    std::vector<uint32_t> past_end;
    for (uint64_t p = next_page_; p < static_cast<uint64_t>(n) * per; ++p) past_end.push_back(static_cast<uint32_t>(p));
    auto slots = writer::ReferenceMapSlots(L_, {}, n);
    auto image = writer::BuildReferenceMap(L_, past_end, slots, numbers, global_row_size_);
    for (uint32_t k = 0; k < n; ++k) JET_RETURN_IF_ERROR(WritePage(numbers[k], image.bitmap_pages[k]));
    global = std::move(image.row);
  }

  // Row pointers hold three bytes of page number.
  if (next_page_ > 0xFFFFFF) return Status::NotSupported(src_.path() + ": the copy would have too many pages");

  // The pages of usage map rows.
  size_t index = 0;
  for (size_t i = 0; i < map_pages_.size(); ++i) {
    DataPageBuilder b(L_, 0);
    if (i == 0) {
      b.Add(global);
    }
    for (uint32_t r = 0; r < rows_per_map_page_[i]; ++r) b.Add(map_rows_[index++]);
    std::vector<uint8_t> page = b.page();
    if (i == 0) std::copy(page1_header_.begin() + 4, page1_header_.begin() + L_.data_row_count_offset(), page.begin() + 4);
    JET_RETURN_IF_ERROR(WritePage(map_pages_[i], page));
  }
  JET_RETURN_IF_ERROR(WritePage(0, page0));
  JET_RETURN_IF_ERROR(FlushWindow());

  if (stats_) {
    stats_->source_pages = source_pages;
    stats_->written_pages = next_page_;
    stats_->tables = static_cast<uint32_t>(tables.size());
    for (const auto& [from, to] : ids_) stats_->table_ids[from] = to;
  }
  return Status::OK();
}

}  // namespace

Status WriteCompactCopy(std::unique_ptr<RandomAccessFile> source, WritableFile& out, CompactStats* stats) {
  JET_ASSIGN_OR_RETURN(auto header, ProbeHeader(*source));
  Pager pager(std::move(source), header.layout.page_size);
  Source src(pager, header.layout);
  Writer w(src, out, stats);
  return w.Run();
}

}  // namespace jet::compact
