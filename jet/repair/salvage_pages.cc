// The salvage of a table's pages: those its usage map names, those that
// name it as their owner outside the map (kept where its indexes or the
// free page map prove them live), and the evidence its index trees give.

#include "jet/repair/salvager.h"

namespace jet::salvage {

namespace {

// How the salvage reads a usage map's row (see RowReadPolicy; long value
// rows: kLongValueRows): it may lie behind an overflow pointer without the
// target flag.
constexpr RowReadPolicy kUsageMapRows{.deleted_rows_ok = false, .require_target_flag = false};

std::string PageRow(RowPointer p) { return "page " + std::to_string(p.page) + " row " + std::to_string(p.row); }

}  // namespace

Status Salvager::ScanOwners() {
  if (scanned_) return Status::OK();
  constexpr size_t kScanBytes = size_t{1} << 20;
  const uint32_t per_read = static_cast<uint32_t>(kScanBytes / page_size_);
  std::vector<uint8_t> block(static_cast<size_t>(per_read) * page_size_);
  for (uint32_t first = 0; first < page_count_; first += per_read) {
    const uint32_t n = std::min(per_read, page_count_ - first);
    std::span<uint8_t> part(block.data(), static_cast<size_t>(n) * page_size_);
    JET_RETURN_IF_ERROR(file_.Read(static_cast<uint64_t>(first) * page_size_, part));
    for (uint32_t i = 0; i < n; ++i) {
      auto page = part.subspan(static_cast<size_t>(i) * page_size_, page_size_);
      if (page[0] == static_cast<uint8_t>(PageType::kData)) owned_by_[U32(page, PageLayout::kOwnerOffset)].push_back(first + i);
      if (page[0] == static_cast<uint8_t>(PageType::kTableDef)) definition_pages_.push_back(first + i);
    }
  }
  scanned_ = true;
  return Status::OK();
}

Status Salvager::SalvageTable(TableSalvage& t, SalvageSink& sink, RowFilter* filter,
                              const std::function<Status()>& before_end) {
  auto end = [&]() -> Status {
    if (before_end) JET_RETURN_IF_ERROR(before_end());
    return sink.EndTable();
  };
  const TableDef& def = t.def;
  const std::string label = "table \"" + def.name + "\"";
  JET_RETURN_IF_ERROR(sink.BeginTable(def));
  std::vector<uint32_t> pages;
  std::vector<uint8_t> map_row;
  {
    auto found = LocateRow(*row_pager_, version_, def.used_pages, kUsageMapRows, [&] { return "usage map of " + label; });
    if (found.ok()) map_row.assign(found->bytes.begin(), found->bytes.end());
    if (!ReadFailure().ok()) return ReadFailure();
    if (!found.ok()) {
      t.map_damaged = true;
      Note(t, "usage map: " + found.status().message());
    }
  }
  bool map_reads = !t.map_damaged;
  if (map_reads) {
    auto map = UsageMap::Decode(*pager_, map_row, path_ + ": usage map of " + label);
    if (!ReadFailure().ok()) return ReadFailure();
    if (!map.ok()) {
      map_reads = false;
      t.map_damaged = true;
      Note(t, map.status().message());
    } else {
      for (uint32_t p : map->pages()) pages.push_back(p);  // whether it is one of the table's data pages is seen when it is read
      if (map->pages_past_end() != 0) {
        t.map_damaged = true;
        Note(t, "usage map: names " + std::to_string(map->pages_past_end()) + " pages past the end of the file");
      }
    }
  }
  std::sort(pages.begin(), pages.end());
  uint64_t decoded = 0;
  JET_RETURN_IF_ERROR(SalvagePages(t, pages, sink, filter, decoded, nullptr, nullptr));
  // A map that reads and accounts for every row the definition counts is
  // trusted: pages outside it that still name the table are stale copies
  // Jet left behind, not rows of the table.
  if (map_reads && decoded + t.dropped_rows >= def.row_count) return end();
  JET_RETURN_IF_ERROR(SalvageUnmappedPages(t, pages, decoded, sink, filter));
  return end();
}

Status Salvager::ScanFreePages() {
  if (free_scanned_) return Status::OK();
  free_scanned_ = true;
  auto row = LocateRow(*row_pager_, version_, kFreePagesMapRow, kUsageMapRows,
                       [] { return std::string("the database's map of free pages"); });
  if (!ReadFailure().ok()) return ReadFailure();
  if (!row.ok()) return Status::OK();
  std::vector<uint8_t> bytes(row->bytes.begin(), row->bytes.end());
  auto map = UsageMap::Decode(*pager_, bytes, path_ + ": the database's map of free pages");
  if (!ReadFailure().ok()) return ReadFailure();
  if (!map.ok()) return Status::OK();
  free_pages_ = map->pages();
  free_known_ = true;
  return Status::OK();
}

Status Salvager::CollectIndexEvidence(const TableDef& def, IndexEvidence& evidence) {
  for (size_t i = 0; i < def.real_indexes.size(); ++i) {
    const RealIndex& ri = def.real_indexes[i];
    IndexRef ref{def.name, "index " + std::to_string(i), def.page, ri.first_page};
    // The keys are kept of the first index that can name every row and
    // whose keys the encoder can make.
    std::vector<size_t> positions;
    auto columns = KeyColumnsOf(def, ri, header_.sort_order, header_.sort_order_version, header_.code_page);
    bool keyed = evidence.key_columns.empty() && !ri.ignore_nulls() && columns.ok();
    for (const auto& ic : ri.columns) {
      const ColumnDef* c = def.ColumnByNumber(ic.column_number);
      if (!c) keyed = false;
      else positions.push_back(static_cast<size_t>(c - def.columns.data()));
    }
    std::unordered_map<uint32_t, std::string> keys;
    // What a walk that breaks off saw before it broke is still evidence:
    // every entry it yielded lies on a page of this table's tree.
    auto walk = WalkIndex(*pager_, version_, ref, [&](const IndexEntry& e) -> Status {
      evidence.named.insert(e.row.ToStored());
      if (keyed) keys.emplace(e.row.ToStored(), std::string(e.key.begin(), e.key.end()));
      return Status::OK();
    });
    if (!ReadFailure().ok()) return ReadFailure();
    // An index that reads whole and leaves no row out names every live row.
    if (walk.ok() && !ri.ignore_nulls()) evidence.complete = true;
    if (walk.ok() && keyed) {
      evidence.key_of = std::move(keys);
      evidence.key_columns = std::move(columns).value();
      evidence.key_positions = std::move(positions);
    }
  }
  return Status::OK();
}

Status Salvager::SalvageUnmappedPages(TableSalvage& t, const std::vector<uint32_t>& mapped, uint64_t decoded,
                                      SalvageSink& sink, RowFilter* filter) {
  const TableDef& def = t.def;
  JET_RETURN_IF_ERROR(ScanOwners());
  auto owned = owned_by_.find(def.page);
  if (owned == owned_by_.end()) return Status::OK();
  std::vector<uint32_t> candidates;
  for (uint32_t p : owned->second)
    if (!std::binary_search(mapped.begin(), mapped.end(), p)) candidates.push_back(p);
  if (candidates.empty()) return Status::OK();

  // Evidence that a row outside the map was live: one of the table's
  // indexes names it. Where no index names every row, a whole page counts
  // as live when the database's map of free pages does not list it and its
  // rows fit within the row count together with those already found.
  IndexEvidence evidence;
  JET_RETURN_IF_ERROR(CollectIndexEvidence(def, evidence));
  JET_RETURN_IF_ERROR(ScanFreePages());
  std::vector<uint32_t> in_use;
  uint64_t live = 0, named_live = 0, unnamed_in_use = 0;
  for (uint32_t p : candidates) {
    auto read = row_pager_->Read(p);
    if (!read.ok()) return read.status();
    const LiveCount n = CountLive(*read, p, evidence.named);
    live += n.live;
    named_live += n.named;
    const bool free = !free_known_ || std::binary_search(free_pages_.begin(), free_pages_.end(), p);
    if (!evidence.complete && !free && n.live > n.named) {
      in_use.push_back(p);
      unnamed_in_use += n.live - n.named;
    }
  }
  const uint64_t kept_before = t.rows_kept;
  uint64_t taken = 0;
  if (named_live != 0) JET_RETURN_IF_ERROR(SalvagePages(t, candidates, sink, filter, taken, &evidence.named, nullptr));
  // Pages that moved: rows whose slot and key match an index entry that
  // names the same slot of a page where no such row was found. Freed pages
  // (which may hold older copies of the same rows) are not considered.
  if (evidence.complete && !evidence.key_of.empty() && free_known_) {
    // Entries that name no live row of the table where they point.
    std::unordered_set<uint32_t> live_slots;
    auto add_live = [&](const std::vector<uint32_t>& pages) -> Status {
      for (uint32_t p : pages) {
        auto read = row_pager_->Read(p);
        if (!read.ok()) return read.status();
        if ((*read)[0] != static_cast<uint8_t>(PageType::kData) || U32(*read, PageLayout::kOwnerOffset) != def.page) continue;
        AddLiveSlots(*read, p, live_slots);
      }
      return Status::OK();
    };
    JET_RETURN_IF_ERROR(add_live(mapped));
    JET_RETURN_IF_ERROR(add_live(candidates));
    std::multiset<std::pair<uint16_t, std::string>> dangling;
    for (const auto& [pointer, key] : evidence.key_of)
      if (!live_slots.count(pointer)) dangling.emplace(static_cast<uint16_t>(pointer & 0xFF), key);
    std::vector<uint32_t> not_free;
    for (uint32_t p : candidates)
      if (!std::binary_search(free_pages_.begin(), free_pages_.end(), p)) not_free.push_back(p);
    if (!dangling.empty() && !not_free.empty()) {
      std::vector<Value> key_values(evidence.key_positions.size());
      auto moved = [&](const SalvagedRow& r) {
        for (size_t k = 0; k < evidence.key_positions.size(); ++k) key_values[k] = r.values[evidence.key_positions[k]];
        auto key = EncodeIndexKey(evidence.key_columns, key_values);
        if (!key.ok()) return false;
        auto it = dangling.find({static_cast<uint16_t>(r.pointer.row & 0xFF), std::string(key->begin(), key->end())});
        if (it == dangling.end()) return false;
        dangling.erase(it);
        return true;
      };
      JET_RETURN_IF_ERROR(SalvagePages(t, not_free, sink, filter, taken, nullptr, &evidence.named, moved));
    }
  }
  if (!in_use.empty()) {
    if (decoded + taken + unnamed_in_use <= def.row_count) {
      JET_RETURN_IF_ERROR(SalvagePages(t, in_use, sink, filter, taken, nullptr, &evidence.named));
    } else {
      Note(t, path_ + ": table \"" + def.name + "\": " + std::to_string(in_use.size()) +
                  " data pages outside its usage map hold more rows than its row count leaves room for; left out");
    }
  }
  t.rows_from_unmapped_pages += t.rows_kept - kept_before;
  t.unproven_rows_left += live - std::min(live, taken);
  t.map_damaged = true;
  Note(t, "usage map: " + std::to_string(t.rows_kept - kept_before) + " of " + std::to_string(live) +
              " rows on data pages outside it taken (with evidence that they were live)");
  return Status::OK();
}

void Salvager::AddLiveSlots(std::span<const uint8_t> page, uint32_t number, std::unordered_set<uint32_t>& out) const {
  auto count = DataPageRowCount(page, version_, number, path_);
  if (!count.ok()) return;
  for (uint32_t r = 0; r < *count; ++r) {
    auto slot = DataPageSlot(page, version_, number, r, path_);
    if (slot.ok() && !slot->deleted()) out.insert(RowPointer{number, static_cast<uint16_t>(r)}.ToStored());
  }
}

Salvager::LiveCount Salvager::CountLive(std::span<const uint8_t> page, uint32_t number,
                                        const std::unordered_set<uint32_t>& named) const {
  LiveCount n;
  auto count = DataPageRowCount(page, version_, number, path_);
  if (!count.ok()) return n;
  for (uint32_t r = 0; r < *count; ++r) {
    auto slot = DataPageSlot(page, version_, number, r, path_);
    if (!slot.ok() || slot->deleted()) continue;
    ++n.live;
    if (named.count(RowPointer{number, static_cast<uint16_t>(r)}.ToStored())) ++n.named;
  }
  return n;
}

Status Salvager::SalvagePages(TableSalvage& t, const std::vector<uint32_t>& pages, SalvageSink& sink,
                              RowFilter* filter, uint64_t& decoded, const std::unordered_set<uint32_t>* only,
                              const std::unordered_set<uint32_t>* except,
                              const std::function<bool(const SalvagedRow&)>& accept) {
  const TableDef& def = t.def;
  const std::string label = "table \"" + def.name + "\"";
  std::unordered_set<uint32_t> reached_targets;  // overflow targets the rows so far led to
  for (uint32_t p : pages) {
    {
      auto read = row_pager_->Read(p);
      if (!read.ok()) return read.status();
      page_copy_.assign(read->begin(), read->end());
    }
    std::span<const uint8_t> page(page_copy_);
    // A page the map names that holds no rows of the table is passed over.
    if (page[0] != static_cast<uint8_t>(PageType::kData) || U32(page, PageLayout::kOwnerOffset) != def.page) continue;
    auto count = DataPageRowCount(page, version_, p, path_);
    if (!count.ok()) {
      ++t.dropped_pages;
      Note(t, count.status().message());
      continue;
    }
    for (uint32_t r = 0; r < *count; ++r) {
      const RowPointer at{p, static_cast<uint16_t>(r)};
      if (only && !only->count(at.ToStored())) continue;
      if (except && except->count(at.ToStored())) continue;
      auto slot = DataPageSlot(page, version_, p, r, path_);
      if (!slot.ok()) {
        ++t.dropped_rows;
        Note(t, slot.status().message());
        continue;
      }
      if (slot->deleted()) continue;
      // Two pointers that lead to one row would make it twice: the first keeps it.
      if (slot->overflow() && slot->size() >= 4 && !reached_targets.insert(U32(page, slot->start)).second) {
        ++t.dropped_rows;
        Note(t, path_ + ": " + label + ": " + PageRow(at) + ": overflow pointer leads to " +
                    PageRow(RowPointer::FromStored(U32(page, slot->start))) + ", which an earlier pointer reached");
        continue;
      }
      // Only through a pointer to a row flagged as its target on a data page
      // of the same table.
      auto bytes = LocateRowOnPage(*row_pager_, version_, page, at, RowReadPolicy{.owner = def.page}, [&] { return label; });
      if (!ReadFailure().ok()) return ReadFailure();
      if (!bytes.ok()) {
        ++t.dropped_rows;
        Note(t, bytes.status().message());
        continue;
      }
      row_copy_.assign(bytes->bytes.begin(), bytes->bytes.end());
      Status row = DecodeRow(def, row_copy_, t, row_);
      if (!ReadFailure().ok()) return ReadFailure();
      if (!row.ok()) {
        ++t.dropped_rows;
        Note(t, path_ + ": " + label + ": " + PageRow(at) + ": " + row.message());
        continue;
      }
      row_.pointer = at;
      if (accept && !accept(row_)) continue;
      ++decoded;
      if (filter && filter->Removes(row_)) {
        ++t.removed_references;
        continue;
      }
      ++t.rows_kept;
      JET_RETURN_IF_ERROR(sink.Row(row_));
    }
  }
  return Status::OK();
}

// A table whose definition is lost goes from the catalog, and so does a
// second catalog entry for a definition already taken (it would make two
// tables share pages).

}  // namespace jet::salvage
