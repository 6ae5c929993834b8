#include "jet/repair/repair_writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "jet/compact/compact_source.h"
#include "jet/compact/copy_writer.h"
#include "jet/format/long_value.h"
#include "jet/format/page_layout.h"
#include "jet/io/pager.h"
#include "jet/read/long_value_reader.h"
#include "jet/repair/entry_sorter.h"
#include "jet/repair/row_keys.h"
#include "jet/util/bytes.h"

namespace jet::repair {

namespace {

// The damaged file as the definitions are read from it: the pages of system
// tables rebuilt empty read as their new definitions. Both must stay as
// long as this reads them.
using NewDefinitions = std::map<uint32_t, std::vector<uint8_t>>;
class WithNewDefinitions final : public RandomAccessFile {
 public:
  WithNewDefinitions(const RandomAccessFile& base, uint32_t page_size, const NewDefinitions& pages)
      : base_(base), page_size_(page_size), pages_(pages) {}
  // Past the damaged file's whole pages: the definitions appended after it.
  Status Read(uint64_t offset, std::span<uint8_t> out) const override {
    const uint64_t base_end = base_.Size() / page_size_ * page_size_;
    const uint64_t end = offset + out.size();
    if (offset < base_end) JET_RETURN_IF_ERROR(base_.Read(offset, out.first(static_cast<size_t>(std::min(end, base_end) - offset))));
    if (end > base_end) std::fill(out.begin() + static_cast<std::ptrdiff_t>(offset < base_end ? base_end - offset : 0), out.end(), 0);
    for (const auto& [page, bytes] : pages_) {
      const uint64_t from = std::max<uint64_t>(offset, uint64_t{page} * page_size_);
      const uint64_t to = std::min<uint64_t>(end, uint64_t{page} * page_size_ + std::min<size_t>(bytes.size(), page_size_));
      if (from < to)
        std::memcpy(out.data() + (from - offset), bytes.data() + (from - uint64_t{page} * page_size_), to - from);
    }
    return Status::OK();
  }
  uint64_t Size() const override {
    uint64_t size = base_.Size();
    if (!pages_.empty()) size = std::max(size, (uint64_t{pages_.rbegin()->first} + 1) * page_size_);
    return size;
  }
  const std::string& Path() const override { return base_.Path(); }

 private:
  const RandomAccessFile& base_;
  uint32_t page_size_;
  const NewDefinitions& pages_;
};

}  // namespace

class RepairWriterImpl {
 public:
  RepairWriterImpl(const RandomAccessFile& base, JetVersion version, const std::string& path,
                   const Scratch& scratch, const MemoryBudget& budget, WritableFile& out, RepairWriteStats* stats)
      : path_(path),
        L_(PageLayout::For(version)),
        base_(base),
        base_pages_(static_cast<uint32_t>(std::min<uint64_t>(base_.Size() / L_.page_size, UINT32_MAX))),
        keys_(scratch.keys),
        budget_(budget),
        stats_(stats),
        writer_(L_, out, path,
                static_cast<uint32_t>(std::min<size_t>(budget.page_bytes / L_.page_size, compact::CopyWriter::kWindowPages))) {}

  Status Start(const HeaderInfo& header, const std::vector<uint32_t>& kept) {
    header_ = header;
    kept_order_ = kept;
    kept_.insert(kept.begin(), kept.end());
    if (kept_.size() != kept.size()) return Status::Corruption(path_ + ": a table is kept twice");
    return Status::OK();
  }
  // Comes before the first table. A page past the damaged file's end is the
  // next one after it (the salvage numbers them so).
  Status NewDefinition(uint32_t page, std::span<const uint8_t> bytes) {
    const uint32_t next = new_definitions_.empty() ? base_pages_ : std::max(base_pages_, new_definitions_.rbegin()->first + 1);
    if (source_ || bytes.size() != L_.page_size || (page >= base_pages_ && page != next))
      return Status::Corruption(path_ + ": a rebuilt definition for page " + std::to_string(page) +
                                " does not fit the file");
    new_definitions_[page].assign(bytes.begin(), bytes.end());
    return Status::OK();
  }
  Status BeginTable(const TableDef& def);
  Status RestartTable();
  Status Row(const salvage::SalvagedRow& row);
  Status EndTable();
  Status Finish() {
    if (!source_) JET_RETURN_IF_ERROR(Layout());
    if (next_table_ != kept_order_.size())
      return Status::Corruption(path_ + ": " + std::to_string(kept_order_.size() - next_table_) +
                                " kept tables were not written");
    JET_RETURN_IF_ERROR(writer_.Finish());
    if (stats_) stats_->pages = writer_.page_count();
    return Status::OK();
  }

 private:
  struct IndexState {
    KeyPlan plan;  // carried indexes: entries from the stored tree, row pointers moved
    Status failed;  // a row's key could not be encoded (the first)
    uint64_t expected = 0;  // kept rows that have an entry in this index
    uint64_t fresh = 0;     // ... of them written anew, with no stored entry
    // Rows whose key the encoder refuses (KeyPlan::may_refuse_rows): their
    // stored entries are carried over, the rest is built. Stored pointer ->
    // where the row now lies; `unknown_reason` says why.
    std::unordered_map<uint32_t, uint32_t> unknown_keys;
    Status unknown_reason;
    EntrySorter entries;
  };

  // Reads every kept table's definition and hands them to the writer, which
  // then knows where everything goes. Made at the first table, after the
  // rebuilt definitions.
  Status Layout();
  Status PutLongValues(const salvage::SalvagedRow& r);
  Status SpillEntries();
  Status CarryIndex(size_t i, IndexState& ix, const std::string& iwhere);
  Status CarryUnknownKeys(size_t i, IndexState& ix, const std::string& iwhere);
  // The catalog's rows name every kept table, and no table's new id is
  // another object's.
  Status CheckCatalog();

  std::string path_;
  PageLayout L_;
  HeaderInfo header_;
  const RandomAccessFile& base_;
  uint32_t base_pages_;
  NewDefinitions new_definitions_;
  // The definitions, long values and stored index trees are read from the
  // damaged file as it came, with the rebuilt definitions in their places.
  std::unique_ptr<WithNewDefinitions> def_file_;
  std::unique_ptr<Pager> def_pager_;
  std::unique_ptr<compact::Source> source_;
  std::shared_ptr<ScratchFile> keys_;
  MemoryBudget budget_;
  RepairWriteStats* stats_;
  compact::CopyWriter writer_;
  std::vector<uint32_t> kept_order_;
  std::set<uint32_t> kept_;  // definition pages of the tables kept
  size_t next_table_ = 0;

  // The table being written.
  TableDef def_;
  const compact::SourceTable* carried_ = nullptr;
  // What each of its long value columns is called in errors, by column
  // index; made at the column's first value.
  std::vector<std::string> long_value_what_;
  std::string where_;
  uint64_t rows_ = 0;
  std::vector<IndexState> indexes_;
  uint64_t keys_end_ = 0;  // where the next run of entries goes in the scratch file
  std::vector<uint8_t> row_buf_;
  std::vector<Value> key_values_;
  // Where each kept row of the table lay in the damaged file (stored
  // pointer) and where it lies now, for the indexes carried over.
  std::unordered_map<uint32_t, uint32_t> moved_;
  bool any_carried_ = false;
  // The catalog's rows: the tables they name, and the ids of other objects.
  std::set<uint32_t> catalog_tables_;
  std::set<uint32_t> other_ids_;
};

Status RepairWriterImpl::Layout() {
  def_file_ = std::make_unique<WithNewDefinitions>(base_, L_.page_size, new_definitions_);
  def_pager_ = std::make_unique<Pager>(*def_file_, L_.page_size);
  source_ = std::make_unique<compact::Source>(*def_pager_, L_);
  if (kept_order_.empty() || kept_order_.front() != kCatalogPage)
    return Status::Corruption(path_ + ": the catalog does not list MSysObjects at page 2");
  std::vector<compact::SourceTable> tables;
  for (uint32_t page : kept_order_) {
    if (!tables.empty() && page <= tables.back().def.page)
      return Status::Corruption(path_ + ": the kept tables are not in the order of their pages");
    JET_ASSIGN_OR_RETURN(auto t, source_->ReadTable(page, "at page " + std::to_string(page)));
    tables.push_back(std::move(t));
  }
  JET_ASSIGN_OR_RETURN(auto page0, def_pager_->ReadCopy(0));
  JET_ASSIGN_OR_RETURN(auto page1, def_pager_->ReadCopy(1));
  return writer_.Begin(std::move(page0), page1, std::move(tables));
}

Status RepairWriterImpl::BeginTable(const TableDef& def) {
  def_ = def;
  where_ = path_ + ": table \"" + def_.name + "\"";
  if (!source_) JET_RETURN_IF_ERROR(Layout());
  if (next_table_ >= kept_order_.size() || kept_order_[next_table_] != def_.page)
    return Status::Corruption(where_ + ": comes out of the order the tables were announced in");
  const size_t table = next_table_++;
  // The tables were laid out before the catalog's rows named them; the
  // name decides which of its columns hold object ids.
  writer_.NameTable(table, def_.name);
  JET_RETURN_IF_ERROR(writer_.BeginTable(table));
  carried_ = &writer_.tables()[table];
  long_value_what_.assign(carried_->def.columns.size(), std::string());
  if (carried_->def.real_indexes.size() != def_.real_indexes.size())
    return Status::Corruption(where_ + ": its definition lists its indexes inconsistently");

  // A relationship with a table that was removed (or with no table at all,
  // in a damaged definition) goes; the index itself stays, as a plain one.
  auto put_byte = [&](size_t def_offset, uint8_t value) -> Status {
    if (!writer_.PatchDefinition(def_offset, value))
      return Status::Corruption(where_ + ": an index entry lies outside the definition");
    return Status::OK();
  };
  if (carried_->positions.related_table_at.size() == def_.indexes.size()) {
    for (size_t k = 0; k < def_.indexes.size(); ++k) {
      const LogicalIndex& li = def_.indexes[k];
      if (li.related_index == -1 || kept_.count(li.related_table_page)) continue;
      // The parser recorded where the related table's page lies; the
      // logical index's other fields lie around it.
      const size_t block = carried_->positions.related_table_at[k] - L_.logical_idx_related_table_at();
      JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_related_type_at(), 0));
      for (size_t b = 0; b < 4; ++b) {
        JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_related_index_at() + b, 0xFF));  // no related index
        JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_related_table_at() + b, 0));     // no related table
      }
      JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_cascade_updates_at(), 0));
      JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_cascade_deletes_at(), 0));
      if (li.is_foreign_key()) JET_RETURN_IF_ERROR(put_byte(block + L_.logical_idx_type_at(), kIndexTypeNormal));
    }
  }

  // What each index needs from a row. An index that cannot be rebuilt fails
  // the repair when its turn comes, after the rows, as if built last.
  indexes_.clear();
  indexes_.resize(def_.real_indexes.size());
  for (size_t i = 0; i < def_.real_indexes.size(); ++i) {
    indexes_[i].plan = PlanKeys(def_, def_.real_indexes[i], header_, where_ + ", index " + std::to_string(i));
    any_carried_ |= indexes_[i].plan.carry;
  }
  return RestartTable();
}

Status RepairWriterImpl::RestartTable() {
  // The table's rows so far are given up: its pages are written again from
  // its first one on.
  JET_RETURN_IF_ERROR(writer_.RestartTable());
  rows_ = 0;
  keys_end_ = 0;
  moved_.clear();
  catalog_tables_.clear();
  other_ids_.clear();
  for (auto& ix : indexes_) {
    ix.failed = Status::OK();
    ix.expected = 0;
    ix.fresh = 0;
    ix.unknown_keys.clear();
    ix.entries.Clear();
  }
  return Status::OK();
}

Status RepairWriterImpl::PutLongValues(const salvage::SalvagedRow& r) {
  // Values the salvage saved in part come from what it kept (a Memo's
  // prefix: its bytes, or the first bytes of its chain in the damaged
  // file); the others as the damaged file holds them.
  struct Fixed {
    const salvage::LongValueRepair* fix;
  };
  std::map<size_t, Fixed> fixed;  // by the cell's offset in the row
  for (const auto& fix : r.long_value_repairs) {
    if (fix.nulled) continue;
    if (fix.cell_offset + kLongValueCellSize > row_buf_.size())
      return Status::Corruption(where_ + ": a long value cell outside its row");
    Fixed f{&fix};
    uint64_t length = fix.contents.size();
    if (!fix.source_cell.empty()) {
      if (fix.source_cell.size() < kLongValueCellSize || fix.kept_length > kLongValueLengthMask)
        return Status::Corruption(where_ + ": a long value to copy is named wrongly");
      length = fix.kept_length;
    }
    if (length > kLongValueLengthMask) return Status::Corruption(where_ + ": a saved long value is too long");
    // Stored as Jet stores a value of its length: empty in the row, up to a
    // long value row's room as one row, longer as a chain.
    const uint32_t head = length == 0 ? kLongValueInline
                          : length <= L_.max_long_value_row() ? static_cast<uint32_t>(length) | kLongValueSingleRow
                                                              : static_cast<uint32_t>(length) | kLongValueChain;
    std::span<uint8_t> cell(row_buf_.data() + fix.cell_offset, kLongValueCellSize);
    std::fill(cell.begin(), cell.end(), 0);
    Put32(cell, 0, head);
    fixed[fix.cell_offset] = std::move(f);
  }
  JET_ASSIGN_OR_RETURN(auto cells, compact::LongValueCells(L_, *carried_, row_buf_));
  for (const auto& c : cells) {
    std::string& what = long_value_what_[static_cast<size_t>(c.column - carried_->def.columns.data())];
    if (what.empty()) what = "table \"" + def_.name + "\": column " + c.column->name;
    std::span<uint8_t> cell(row_buf_.data() + c.offset, c.length);
    compact::CopyWriter::ValueStream value;
    auto it = fixed.find(c.offset);
    if (it == fixed.end()) {
      value = [&](const std::function<Status(std::span<const uint8_t>)>& sink) {
        return source_->ReadLongValue(cell, what, sink);
      };
    } else if (it->second.fix->source_cell.empty()) {
      const std::vector<uint8_t>& contents = it->second.fix->contents;
      value = [&](const std::function<Status(std::span<const uint8_t>)>& sink) {
        return contents.empty() ? Status::OK() : sink(contents);
      };
    } else {
      const salvage::LongValueRepair& fix = *it->second.fix;
      const uint64_t length = fix.kept_length;
      value = [&](const std::function<Status(std::span<const uint8_t>)>& sink) -> Status {
        // Read again as the salvage read it, up to the part it kept (which
        // may end inside a piece, or pass a row flagged deleted).
        uint64_t read = 0;
        auto reach = VisitLongValuePrefix(
            source_->pager(), source_->layout().version, fix.source_cell, salvage::kLongValueRows,
            [&] { return what; }, [&](std::span<const uint8_t> chunk) -> Status {
              const size_t take = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - read));
              read += take;
              return take == 0 ? Status::OK() : sink(chunk.first(take));
            });
        if (!reach.ok()) return reach.status();
        if (read != length)
          return Status::Corruption(where_ + ": long value: read " + std::to_string(read) + " of " +
                                    std::to_string(length) + " bytes again");
        return Status::OK();
      };
    }
    JET_RETURN_IF_ERROR(writer_.PutLongValue(cell, c.column->number, value, what));
  }
  return Status::OK();
}

Status RepairWriterImpl::Row(const salvage::SalvagedRow& r) {
  // The row, in its original order, with its long values before it.
  row_buf_.assign(r.bytes.begin(), r.bytes.end());
  JET_RETURN_IF_ERROR(PutLongValues(r));
  JET_RETURN_IF_ERROR(writer_.MapIds(row_buf_));
  auto placed = writer_.AddRow(row_buf_);
  if (!placed.ok()) return placed.status().WithContext(where_);
  const uint32_t pointer = *placed;
  // A row the salvage wrote anew (a recovered catalog row) lay nowhere.
  const bool fresh = r.pointer.is_null();
  if (any_carried_ && !fresh && !moved_.emplace(r.pointer.ToStored(), pointer).second)
    return Status::Corruption(where_ + ": two rows came from page " + std::to_string(r.pointer.page) + " row " +
                              std::to_string(r.pointer.row));

  // The catalog's rows: which tables it names, which ids other objects hold.
  if (def_.page == kCatalogPage) {
    const ColumnDef* id = def_.FindColumn("Id");
    const ColumnDef* type = def_.FindColumn("Type");
    if (id && type) {
      const Value& id_value = r.values[static_cast<size_t>(id - def_.columns.data())];
      const Value& type_value = r.values[static_cast<size_t>(type - def_.columns.data())];
      if (const auto* n = std::get_if<int64_t>(&id_value)) {
        const auto* t = std::get_if<int64_t>(&type_value);
        // Type 1 is a local table.
        (t && *t == 1 ? catalog_tables_ : other_ids_).insert(static_cast<uint32_t>(*n));
      }
    }
  }

  // Its entry in every index: the key from the row's values, worked out
  // on the salvage's thread where the row comes prepared.
  const std::vector<uint8_t>& prepared = r.prepared;
  size_t at = 0;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    IndexState& ix = indexes_[i];
    uint8_t tag = kKeyFailed;  // not prepared: encoded here
    std::span<const uint8_t> prepared_key;
    if (!prepared.empty()) {
      if (at >= prepared.size()) return Status::Corruption(where_ + ": a row's prepared keys are cut short");
      tag = prepared[at++];
      if (tag == kKey) {
        if (prepared.size() - at < 4 || prepared.size() - at - 4 < U32(prepared, at))
          return Status::Corruption(where_ + ": a row's prepared keys are cut short");
        prepared_key = std::span<const uint8_t>(prepared).subspan(at + 4, U32(prepared, at));
        at += 4 + prepared_key.size();
      }
    }
    const KeyPlan& plan = ix.plan;
    if (!plan.unusable.ok() || !ix.failed.ok()) continue;
    std::span<const Value> values;
    if (plan.carry) {
      // The entry comes from the stored tree; count the rows that have one.
      if (KeyValues(plan, r.values, key_values_, values)) {
        ++ix.expected;
        if (fresh) ++ix.fresh;
      }
      continue;
    }
    if (tag == kNoKey) continue;
    if (tag == kKey) {
      ix.entries.Add(prepared_key, pointer);
      continue;
    }
    if (!KeyValues(plan, r.values, key_values_, values)) continue;
    auto key = EncodeIndexKey(plan.columns, values);
    if (!key.ok() && key.status().IsNotSupported() && plan.may_refuse_rows && !fresh) {
      if (ix.unknown_keys.empty()) ix.unknown_reason = key.status();
      ix.unknown_keys.emplace(r.pointer.ToStored(), pointer);
      continue;
    }
    if (!key.ok()) {
      ix.failed = key.status().WithContext(where_ + ", index " + std::to_string(i) + ": row " + std::to_string(rows_));
      continue;
    }
    ix.entries.Add(*key, pointer);
  }
  ++rows_;
  size_t held = 0;
  for (const auto& ix : indexes_) held += ix.entries.memory();
  if (held > budget_.index_entry_bytes) JET_RETURN_IF_ERROR(SpillEntries());
  return Status::OK();
}

Status RepairWriterImpl::SpillEntries() {
  for (auto& ix : indexes_) {
    if (ix.entries.empty()) continue;
    JET_ASSIGN_OR_RETURN(keys_end_, ix.entries.Spill(*keys_, keys_end_));
    if (stats_) ++stats_->sorted_runs;
  }
  return Status::OK();
}

Status RepairWriterImpl::CheckCatalog() {
  // Every table the catalog lists is written, and no other.
  for (uint32_t page : catalog_tables_)
    if (!kept_.count(page))
      return Status::Corruption(path_ + ": the catalog names table page " + std::to_string(page) +
                                ", which is not among the tables kept");
  for (uint32_t page : kept_order_)
    if (!catalog_tables_.count(page))
      return Status::Corruption(path_ + ": the catalog has no row for the table at page " + std::to_string(page));
  return writer_.CheckOtherIds(other_ids_);
}

Status RepairWriterImpl::EndTable() {
  JET_RETURN_IF_ERROR(writer_.EndRows());
  if (def_.page == kCatalogPage) JET_RETURN_IF_ERROR(CheckCatalog());

  // Every index from the kept rows' values.
  std::vector<uint8_t> e;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    IndexState& ix = indexes_[i];
    const std::string iwhere = where_ + ", index " + std::to_string(i);
    JET_RETURN_IF_ERROR(ix.plan.unusable);
    JET_RETURN_IF_ERROR(ix.failed);
    if (ix.plan.carry) JET_RETURN_IF_ERROR(CarryIndex(i, ix, iwhere));
    if (!ix.unknown_keys.empty()) JET_RETURN_IF_ERROR(CarryUnknownKeys(i, ix, iwhere));
    JET_RETURN_IF_ERROR(writer_.BeginIndex(i, iwhere));
    const uint64_t entries = ix.entries.count();
    JET_RETURN_IF_ERROR(ix.entries.ForEach(*keys_, keys_end_, budget_.index_entry_bytes, [&](std::span<const uint8_t> entry) {
      e.assign(entry.begin(), entry.end());
      return writer_.AddIndexEntry(e);
    }));
    ix.entries.Clear();
    JET_RETURN_IF_ERROR(writer_.EndIndex());
    if (stats_) {
      ++stats_->indexes;
      stats_->index_entries += entries;
    }
  }
  indexes_.clear();
  moved_.clear();
  return writer_.EndTable();
}

Status RepairWriterImpl::CarryIndex(size_t i, IndexState& ix, const std::string& iwhere) {
  // The stored tree must be whole and agree with the kept rows: every entry
  // names a kept row or a row that was dropped (its entry goes too), and
  // every kept row that belongs in the index has exactly one entry.
  auto refused = [&](const std::string& why) {
    return Status::NotSupported(iwhere + ": " + ix.plan.carry_reason.message() + ", so its keys cannot be built anew, and " +
                                why);
  };
  if (ix.fresh > 0)
    return refused("the repair wrote " + std::to_string(ix.fresh) + " of its rows anew, which have no stored entry");
  // No kept row belongs in it (a table rebuilt empty, say): it is empty,
  // whatever its stored tree held.
  if (ix.expected == 0) {
    if (stats_)
      stats_->carried_indexes.push_back("table \"" + def_.name + "\", index " + std::to_string(i) + " (" +
                                        ix.plan.carry_reason.message() + "): empty, no kept row belongs in it");
    return Status::OK();
  }
  std::unordered_map<uint32_t, bool> seen;
  uint64_t carried = 0, dropped = 0;
  const IndexRef index{def_.name, "index " + std::to_string(i), def_.page, carried_->def.real_indexes[i].first_page};
  Status walked = source_->ForEachIndexEntry(index, [&](std::span<const uint8_t> entry) -> Status {
        const size_t key_size = entry.size() - 4;
        const uint32_t old = U32BE(entry, key_size);
        auto now = moved_.find(old);
        if (now == moved_.end()) {
          ++dropped;
          return Status::OK();
        }
        if (seen[old]) return Status::Corruption(iwhere + ": two entries name page " + std::to_string(old >> 8) +
                                                 " row " + std::to_string(old & 0xFF));
        seen[old] = true;
        ix.entries.Add(entry.first(key_size), now->second);
        ++carried;
        return Status::OK();
      });
  if (walked.IsIOError()) return walked;
  if (!walked.ok()) return refused("its stored tree is damaged (" + walked.message() + ")");
  if (carried != ix.expected)
    return refused("its stored tree has " + std::to_string(carried) + " entries for the " +
                   std::to_string(ix.expected) + " kept rows that belong in it");
  if (stats_)
    stats_->carried_indexes.push_back("table \"" + def_.name + "\", index " + std::to_string(i) + " (" +
                                      ix.plan.carry_reason.message() + "): " + std::to_string(carried) + " entries kept, " +
                                      std::to_string(dropped) + " of dropped rows left out");
  return Status::OK();
}

Status RepairWriterImpl::CarryUnknownKeys(size_t i, IndexState& ix, const std::string& iwhere) {
  // Each such row keeps the one entry the stored tree holds for it, moved
  // to where the row now lies; a row without one cannot be keyed at all.
  const size_t unknown = ix.unknown_keys.size();
  const IndexRef index{def_.name, "index " + std::to_string(i), def_.page, carried_->def.real_indexes[i].first_page};
  Status walked = source_->ForEachIndexEntry(index, [&](std::span<const uint8_t> entry) -> Status {
    const size_t key_size = entry.size() - 4;
    auto it = ix.unknown_keys.find(U32BE(entry, key_size));
    if (it == ix.unknown_keys.end()) return Status::OK();
    ix.entries.Add(entry.first(key_size), it->second);
    ix.unknown_keys.erase(it);
    return Status::OK();
  });
  if (walked.IsIOError()) return walked;
  auto refused = [&](const std::string& why) {
    return Status::NotSupported(iwhere + ": " + ix.unknown_reason.message() + "; " + why);
  };
  if (!walked.ok()) return refused("its stored tree, which holds the key, is damaged (" + walked.message() + ")");
  if (!ix.unknown_keys.empty()) {
    const RowPointer row = RowPointer::FromStored(ix.unknown_keys.begin()->first);
    return refused("the stored tree has no entry for " + std::to_string(ix.unknown_keys.size()) +
                   " such rows (the first at page " + std::to_string(row.page) + " row " + std::to_string(row.row) +
                   ")");
  }
  if (stats_)
    stats_->carried_indexes.push_back("table \"" + def_.name + "\", index " + std::to_string(i) + " (" +
                                      ix.unknown_reason.message() + "): the stored entries of " +
                                      std::to_string(unknown) + " rows whose keys are unknown kept, the rest built");
  return Status::OK();
}

// ---------------------------------------------------------------------------

RepairWriter::RepairWriter(const RandomAccessFile& base, JetVersion version, const std::string& path,
                           const Scratch& scratch, const MemoryBudget& budget, WritableFile& out,
                           RepairWriteStats* stats)
    : w_(std::make_unique<RepairWriterImpl>(base, version, path, scratch, budget, out, stats)),
      preparer_(std::make_unique<KeyPreparer>()) {}

RepairWriter::~RepairWriter() = default;

Status RepairWriter::Keep(Status s) {
  // What the damaged file's contents make impossible waits for the end;
  // a failing system does not.
  if (s.IsCorruption() || s.IsNotSupported()) {
    failed_ = std::move(s);
    return Status::OK();
  }
  return s;
}

Status RepairWriter::Start(const HeaderInfo& header, const std::vector<uint32_t>& kept_tables) {
  return failed_.ok() ? Keep(w_->Start(header, kept_tables)) : Status::OK();
}
Status RepairWriter::NewDefinition(uint32_t page, std::span<const uint8_t> bytes) {
  return failed_.ok() ? Keep(w_->NewDefinition(page, bytes)) : Status::OK();
}
Status RepairWriter::BeginTable(const TableDef& def) { return failed_.ok() ? Keep(w_->BeginTable(def)) : Status::OK(); }
Status RepairWriter::RestartTable() { return failed_.ok() ? Keep(w_->RestartTable()) : Status::OK(); }
Status RepairWriter::Row(const salvage::SalvagedRow& row) { return failed_.ok() ? Keep(w_->Row(row)) : Status::OK(); }
Status RepairWriter::EndTable() { return failed_.ok() ? Keep(w_->EndTable()) : Status::OK(); }

Status RepairWriter::Finish() {
  if (!failed_.ok()) return failed_;
  return w_->Finish();
}

}  // namespace jet::repair
