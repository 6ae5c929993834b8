#include "jet/compact/copy_writer.h"

#include <algorithm>

#include "jet/format/data_page.h"
#include "jet/format/long_value.h"
#include "jet/util/bytes.h"
#include "jet/write/long_value_chain.h"
#include "jet/write/usage_map_builder.h"

namespace jet::compact {

using writer::DataPageBuilder;

namespace {

// Free space from which a data page is listed in a free-space map: a tenth
// of the largest row, as Jet-compatible writers do.
uint32_t FreeSpaceThreshold(const PageLayout& L) { return (L.page_size - 36) / 10; }

}  // namespace

CopyWriter::CopyWriter(const PageLayout& layout, WritableFile& out, std::string path, uint32_t window_pages)
    : L_(layout), out_(out), path_(std::move(path)), window_pages_(std::min(window_pages, kWindowPages)) {}

CopyWriter::~CopyWriter() = default;

// Pages come mostly in ascending order, but not quite: a data page is
// written when it is full, after the long value pages its rows needed. A
// window of pages is gathered and written a run at a time; a page below the
// window goes out on its own.
Status CopyWriter::WritePage(uint32_t number, std::span<const uint8_t> bytes) {
  high_page_ = std::max(high_page_, number + 1);
  if (window_pages_ == 0 || number < window_first_) return out_.Write(static_cast<uint64_t>(number) * L_.page_size, bytes);
  if (window_.empty()) window_.resize(size_t{window_pages_} * L_.page_size);
  if (number - window_first_ >= window_pages_) {
    JET_RETURN_IF_ERROR(FlushWindow());
    window_first_ = number;
  }
  const uint32_t slot = number - window_first_;
  std::copy(bytes.begin(), bytes.end(), window_.begin() + static_cast<std::ptrdiff_t>(size_t{slot} * L_.page_size));
  filled_[slot] = true;
  return Status::OK();
}

// Writes the gathered pages, one call per unbroken run.
Status CopyWriter::FlushWindow() {
  uint32_t i = 0;
  while (i < window_pages_) {
    if (!filled_[i]) {
      ++i;
      continue;
    }
    uint32_t end = i;
    while (end < window_pages_ && filled_[end]) filled_[end++] = false;
    const size_t at = size_t{i} * L_.page_size, len = size_t{end - i} * L_.page_size;
    JET_RETURN_IF_ERROR(out_.Write(static_cast<uint64_t>(window_first_ + i) * L_.page_size,
                                   std::span<const uint8_t>(window_).subspan(at, len)));
    i = end;
  }
  return Status::OK();
}

Status CopyWriter::Close(OpenPage& p) {
  if (!p.builder || p.builder->empty()) return Status::OK();
  JET_RETURN_IF_ERROR(WritePage(p.number, p.builder->page()));
  p.owned->push_back(p.number);
  if (p.builder->free_space() >= FreeSpaceThreshold(L_)) p.free->push_back(p.number);
  p.builder->Reset();
  return Status::OK();
}

Status CopyWriter::EnsureRoom(OpenPage& p, size_t size, bool long_values, uint32_t owner) {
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

Status CopyWriter::Begin(std::vector<uint8_t> page0, std::span<const uint8_t> page1, std::vector<SourceTable> tables) {
  page0_ = std::move(page0);
  tables_ = std::move(tables);
  if (page1.size() < L_.page_size) return Status::Corruption(path_ + ": page 1 is cut short");
  // Page 1 keeps its header (and the length of the global map row).
  page1_header_.assign(page1.begin(), page1.begin() + L_.data_header_size());
  global_row_size_ = L_.usage_map_row_size();
  if (page1[0] == static_cast<uint8_t>(PageType::kData)) {
    auto s = DataPageSlot(page1, L_.version, 1, 0, path_);
    if (s.ok() && s->size() >= 9 && s->size() <= 1024) global_row_size_ = s->size();
  }
  if (tables_.empty() || tables_.front().def.page != kCatalogPage)
    return Status::Corruption(path_ + ": the catalog does not list MSysObjects at page 2");

  // Page numbers: 0 header, 1 global map, then the first page of every
  // table definition in id order, the further definition pages, the pages
  // of usage map rows, and then the contents of each table in turn.
  next_page_ = 2;
  outs_.assign(tables_.size(), TableOut());
  for (size_t i = 0; i < tables_.size(); ++i) {
    outs_[i].new_page = Allocate();
    outs_[i].chain.push_back(outs_[i].new_page);
    if (tables_[i].def.page != outs_[i].new_page) ids_[tables_[i].def.page] = outs_[i].new_page;
  }
  for (size_t i = 0; i < tables_.size(); ++i)
    for (size_t k = 1; k < tables_[i].def.pages.size(); ++k) outs_[i].chain.push_back(Allocate());
  object_ids_ = ObjectIdMap(std::map<uint32_t, uint32_t>(ids_.begin(), ids_.end()));

  // Usage map rows: how many, and where each goes.
  size_t map_count = 0;
  for (size_t i = 0; i < tables_.size(); ++i) {
    outs_[i].index_maps.resize(tables_[i].def.real_indexes.size());
    outs_[i].col_owned.resize(tables_[i].def.column_maps.size());
    outs_[i].col_free.resize(tables_[i].def.column_maps.size());
    map_count += 2 + tables_[i].def.real_indexes.size() + 2 * tables_[i].def.column_maps.size();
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
  size_t page_index = 0;
  uint32_t row = 1;  // page 1 row 0 is the global map
  auto next_slot = [&]() {
    if (row - (page_index == 0 ? 1 : 0) >= rows_per_map_page_[page_index]) {
      ++page_index;
      row = 0;
    }
    return PackRowPointer(map_pages_[page_index], row++);
  };
  for (auto& o : outs_) {
    o.owned.pointer = next_slot();
    o.free.pointer = next_slot();
    for (auto& m : o.index_maps) m.pointer = next_slot();
    for (size_t k = 0; k < o.col_owned.size(); ++k) {
      o.col_owned[k].pointer = next_slot();
      o.col_free[k].pointer = next_slot();
    }
  }
  return Status::OK();
}

Status CopyWriter::CheckOtherIds(const std::set<uint32_t>& other_ids) const {
  // A moved id must not take the id of another catalog object.
  std::map<uint32_t, uint32_t> moved(ids_.begin(), ids_.end());
  for (const auto& [from, to] : moved)
    if (other_ids.count(to))
      return Status::NotSupported(path_ + ": table id " + std::to_string(to) + " is taken by another object");
  return Status::OK();
}

void CopyWriter::OpenTablePages() {
  TableOut& o = outs_[current_];
  const SourceTable& t = tables_[current_];
  data_ = OpenPage();
  data_.owned = &o.owned.pages;
  data_.free = &o.free.pages;
  // Long values of columns with their own maps go to pages of their own.
  table_lv_ = OpenPage();
  table_lv_.owned = &o.owned.pages;
  table_lv_.free = &o.free.pages;
  column_lv_.clear();
  column_lv_.resize(t.def.column_maps.size());
  for (size_t i = 0; i < column_lv_.size(); ++i) {
    column_lv_[i].owned = &o.col_owned[i].pages;
    column_lv_[i].free = &o.col_free[i].pages;
  }
}

Status CopyWriter::BeginTable(size_t table) {
  if (table >= tables_.size()) return Status::Corruption(path_ + ": a table the copy was not told of");
  current_ = table;
  const SourceTable& t = tables_[table];
  // Ids in the system tables that name objects follow the tables they name.
  id_columns_ = TableIdColumns::Of(t);
  ids_changed_ = false;
  table_first_page_ = next_page_;
  OpenTablePages();
  return Status::OK();
}

Status CopyWriter::RestartTable() {
  // The pages written so far are written again: the table's contents start
  // where they began (Finish marks any page past the new end as free).
  TableOut& o = outs_[current_];
  rows_total_ -= o.rows;
  o.rows = 0;
  o.owned.pages.clear();
  o.free.pages.clear();
  for (auto& m : o.col_owned) m.pages.clear();
  for (auto& m : o.col_free) m.pages.clear();
  next_page_ = table_first_page_;
  OpenTablePages();
  return Status::OK();
}

bool CopyWriter::PatchDefinition(size_t def_offset, uint8_t value) {
  SourceTable& t = tables_[current_];
  auto [chain_index, offset] = t.Locate(def_offset);
  if (chain_index >= t.raw.size() || offset >= t.raw[chain_index].size()) return false;
  t.raw[chain_index][offset] = value;
  return true;
}

CopyWriter::OpenPage& CopyWriter::LongValuePageFor(uint16_t column) {
  const SourceTable& t = tables_[current_];
  for (size_t i = 0; i < t.def.column_maps.size(); ++i)
    if (t.def.column_maps[i].column_number == column) return column_lv_[i];
  return table_lv_;
}

Status CopyWriter::PutLongValue(std::span<uint8_t> cell, uint16_t column, const ValueStream& value,
                                const std::string& what) {
  const std::string where = path_ + ": " + what;
  if (cell.size() < kLongValueCellSize) return Status::Corruption(where + ": a long value cell cut short");
  OpenPage& lv = LongValuePageFor(column);
  const uint32_t head = U32(cell, 0);
  const uint8_t kind = static_cast<uint8_t>(head >> 24) & 0xC0;
  if (kind == 0x80) {
    // Held in the row itself: nothing to place.
    return value([](std::span<const uint8_t>) { return Status::OK(); });
  }
  if (kind == 0x40) {
    // One row on a long value page: at most a page long.
    std::vector<uint8_t> bytes;
    JET_RETURN_IF_ERROR(value([&](std::span<const uint8_t> chunk) {
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
      return Status::OK();
    }));
    JET_RETURN_IF_ERROR(EnsureRoom(lv, bytes.size(), true, 0));
    if (!lv.builder->Fits(bytes.size())) return Status::Corruption(where + ": long value too large for one page");
    uint32_t slot = lv.builder->Add(bytes);
    Put32(cell, 4, PackRowPointer(lv.number, slot));
    return Status::OK();
  }
  // A chain: each piece starts with the pointer to the next one. Where every
  // piece lands is worked out from the length first, so that the value can
  // stream through piece by piece with its pointers known.
  const uint64_t length = head & kLongValueLengthMask;
  const writer::LongValueChainPlan plan = writer::PlanLongValueChain(L_, length, lv.builder.get(), lv.number, next_page_);
  const size_t count = plan.count();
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
  JET_RETURN_IF_ERROR(value([&](std::span<const uint8_t> chunk) -> Status {
    while (!chunk.empty()) {
      if (done >= count) return Status::Corruption(where + ": long value longer than its length");
      size_t take = std::min(chunk.size(), plan.PieceSize(done) - (row.size() - 4));
      row.insert(row.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
      chunk = chunk.subspan(take);
      if (row.size() - 4 == plan.PieceSize(done)) JET_RETURN_IF_ERROR(emit());
    }
    return Status::OK();
  }));
  if (length == 0 && done == 0) JET_RETURN_IF_ERROR(emit());
  if (done != count) return Status::Corruption(where + ": long value shorter than its length");
  Put32(cell, 4, where_to[0]);
  return Status::OK();
}

Status CopyWriter::MapIds(std::span<uint8_t> row) {
  if (id_columns_.empty()) return Status::OK();
  JET_ASSIGN_OR_RETURN(const bool changed, id_columns_.MapInRow(L_, row, [this](uint32_t id) { return MapTableId(id); }));
  ids_changed_ |= changed;
  return Status::OK();
}

Result<uint32_t> CopyWriter::AddRow(std::span<const uint8_t> row) {
  TableOut& o = outs_[current_];
  JET_RETURN_IF_ERROR(EnsureRoom(data_, row.size(), false, o.new_page));
  const uint32_t slot = data_.builder->Add(row);
  ++o.rows;
  ++rows_total_;
  return PackRowPointer(data_.number, slot);
}

Status CopyWriter::EndRows() {
  TableOut& o = outs_[current_];
  JET_RETURN_IF_ERROR(Close(data_));
  JET_RETURN_IF_ERROR(Close(table_lv_));
  for (auto& p : column_lv_) JET_RETURN_IF_ERROR(Close(p));
  for (auto* v : {&o.owned.pages, &o.free.pages}) std::sort(v->begin(), v->end());
  for (auto& m : o.col_owned) std::sort(m.pages.begin(), m.pages.end());
  for (auto& m : o.col_free) std::sort(m.pages.begin(), m.pages.end());
  return Status::OK();
}

Status CopyWriter::BeginIndex(size_t index, const std::string& where) {
  const SourceTable& t = tables_[current_];
  if (index >= t.def.real_indexes.size()) return Status::Corruption(where + ": no such index");
  const auto& ri = t.def.real_indexes[index];
  index_ = IndexOut();
  index_.index = index;
  index_.where = where;
  // Keys holding renumbered ids change, and with them the order of the
  // entries: those are gathered and sorted before they are written.
  if (ids_changed_) {
    index_.id_keys = std::make_unique<ObjectIdKeys>(t.def, ri, id_columns_.numbers(), where);
    if (!index_.id_keys->any()) index_.id_keys.reset();
  }
  index_.first = next_page_;
  index_.tree = std::make_unique<writer::IndexTreeBuilder>(
      L_, outs_[current_].new_page, index_.first,
      [this](uint32_t n, std::span<const uint8_t> p) { return WritePage(n, p); });
  return Status::OK();
}

Status CopyWriter::AddIndexEntry(std::span<uint8_t> e) {
  if (e.size() < 4) return Status::Corruption(index_.where + ": an entry without its row pointer");
  if (index_.id_keys) {
    auto mapped = index_.id_keys->MapInEntry(e, object_ids_);
    if (!mapped.ok()) return mapped.status();
    index_.renumbered.emplace_back(e.begin(), e.end());
    return Status::OK();
  }
  return AddToTree(e);
}

Status CopyWriter::AddToTree(std::span<const uint8_t> e) {
  // Entries with equal keys are neighbours; count each key once.
  auto& last = index_.last_key;
  if (index_.keys == 0 || last.size() != e.size() - 4 || !std::equal(last.begin(), last.end(), e.begin())) {
    ++index_.keys;
    last.assign(e.begin(), e.end() - 4);
  }
  Status added = index_.tree->Add(e);
  return added.ok() ? added : added.WithContext(index_.where);
}

Status CopyWriter::EndIndex() {
  TableOut& o = outs_[current_];
  std::sort(index_.renumbered.begin(), index_.renumbered.end());
  for (const auto& entry : index_.renumbered) JET_RETURN_IF_ERROR(AddToTree(entry));
  index_.renumbered.clear();
  auto finished = index_.tree->Finish();
  if (!finished.ok()) return finished.status().WithContext(index_.where);
  next_page_ = index_.tree->next_page();
  index_.tree.reset();
  o.index_roots.push_back(*finished);
  o.index_keys.push_back(index_.keys);
  for (uint32_t p = index_.first; p < next_page_; ++p) o.index_maps[index_.index].pages.push_back(p);
  return Status::OK();
}

Status CopyWriter::EndTable() {
  const TableOut& o = outs_[current_];
  if (o.index_roots.size() != tables_[current_].def.real_indexes.size())
    return Status::Corruption(path_ + ": table " + tables_[current_].def.name + ": an index was not written");
  JET_RETURN_IF_ERROR(WriteMapRow(o.owned));
  JET_RETURN_IF_ERROR(WriteMapRow(o.free));
  for (const auto& m : o.index_maps) JET_RETURN_IF_ERROR(WriteMapRow(m));
  for (size_t k = 0; k < o.col_owned.size(); ++k) {
    JET_RETURN_IF_ERROR(WriteMapRow(o.col_owned[k]));
    JET_RETURN_IF_ERROR(WriteMapRow(o.col_free[k]));
  }
  return WriteDefinition(tables_[current_], o);
}

Status CopyWriter::WriteMapRow(const MapSlot& slot) {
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
      return Status::NotSupported(path_ + ": a usage map too large for its row");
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

Status CopyWriter::WriteDefinition(const SourceTable& t, const TableOut& o) {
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

Status CopyWriter::Finish() {
  // Pages a restarted table wrote past where the copy now ends are left
  // empty and free.
  std::vector<uint32_t> free_pages;
  if (high_page_ > next_page_) {
    const std::vector<uint8_t> empty(L_.page_size, 0);
    for (uint32_t p = next_page_; p < high_page_; ++p) {
      JET_RETURN_IF_ERROR(WritePage(p, empty));
      free_pages.push_back(p);
    }
    next_page_ = high_page_;
  }

  // The global map: a set bit marks a free page. No page of the copy is
  // free; like Jet, the map marks the pages past the end of the file that it
  // covers as free.
  std::vector<uint8_t> global;
  uint32_t global_bits = (global_row_size_ - 5) * 8;
  if (next_page_ <= global_bits) {
    std::vector<uint32_t> past_end = free_pages;
    for (uint32_t p = next_page_; p < global_bits; ++p) past_end.push_back(p);
    global = writer::BuildInlineMap(past_end, global_row_size_, 0);
  } else {
    const uint32_t per = L_.pages_per_bitmap_page();
    uint32_t n = 0;
    while ((static_cast<uint64_t>(n) * per) < static_cast<uint64_t>(next_page_) + n) ++n;
    if (n > writer::ReferenceMapCapacity(global_row_size_))
      return Status::NotSupported(path_ + ": the copy is too large for the global usage map");
    std::vector<uint32_t> numbers;
    for (uint32_t k = 0; k < n; ++k) numbers.push_back(Allocate());
    std::vector<uint32_t> past_end = free_pages;
    for (uint64_t p = next_page_; p < static_cast<uint64_t>(n) * per; ++p) past_end.push_back(static_cast<uint32_t>(p));
    auto slots = writer::ReferenceMapSlots(L_, {}, n);
    auto image = writer::BuildReferenceMap(L_, past_end, slots, numbers, global_row_size_);
    for (uint32_t k = 0; k < n; ++k) JET_RETURN_IF_ERROR(WritePage(numbers[k], image.bitmap_pages[k]));
    global = std::move(image.row);
  }

  // Row pointers hold three bytes of page number.
  if (next_page_ > 0xFFFFFF) return Status::NotSupported(path_ + ": the copy would have too many pages");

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
  JET_RETURN_IF_ERROR(WritePage(0, page0_));
  return FlushWindow();
}

}  // namespace jet::compact
