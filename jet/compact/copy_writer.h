// The one writer of a dense database: compaction and repair hand it, table
// by table, every row (its long values first), then every index's entries in
// ascending order, and it lays them out as a compacted database: page 0 (the
// header), page 1 (the global usage map), the first page of every table
// definition in id order (MSysObjects stays at 2, ids keep their order), the
// further definition pages, the pages of usage map rows, and then each
// table's data, long value and index pages in turn. It moves table ids
// (in definitions, and wherever a system table names objects by id: rows
// and index keys, see object_id_columns.h), builds the index trees, the usage maps and the global map, and
// patches each definition where it lies in its pages.
//
// Calls come in this order: Begin; then for each table, in the order Begin
// was given them, BeginTable, its rows (PutLongValue for each long value of
// a row, then MapIds and AddRow), EndRows, for each index BeginIndex, its entries,
// EndIndex, and EndTable; then Finish. RestartTable, between BeginTable and
// EndRows, forgets the table's rows: its pages are written again from its
// first one on. Not for use by more than one thread; `out` must outlive
// the writer, and nothing else writes it meanwhile.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/compact/compact_source.h"
#include "jet/compact/compact_verify.h"
#include "jet/compact/object_id_keys.h"
#include "jet/compact/object_id_map.h"
#include "jet/format/page_layout.h"
#include "jet/io/env.h"
#include "jet/util/result.h"
#include "jet/util/status.h"
#include "jet/write/data_page_builder.h"
#include "jet/write/index_page_builder.h"

namespace jet::compact {

class CopyWriter {
 public:
  // Pages wait in a window of this many to be written in runs.
  static constexpr uint32_t kWindowPages = 256;

  // `out` is empty; `path` names the source in errors. `window_pages`
  // (at most kWindowPages; 0 writes each page at once) bounds the pages
  // held back.
  CopyWriter(const PageLayout& layout, WritableFile& out, std::string path, uint32_t window_pages = kWindowPages);
  ~CopyWriter();
  CopyWriter(const CopyWriter&) = delete;
  CopyWriter& operator=(const CopyWriter&) = delete;

  // `page0` is kept whole; of `page1` its header and the length of its
  // global map row. `tables`: MSysObjects (page 2) first, then ascending by
  // page. Every table's id in the copy is known from here on.
  Status Begin(std::vector<uint8_t> page0, std::span<const uint8_t> page1, std::vector<SourceTable> tables);
  // Fails (NotSupported) where a table's new id is taken by another object
  // of the catalog (`other_ids`: the ids of its objects that are not tables).
  Status CheckOtherIds(const std::set<uint32_t>& other_ids) const;

  // An object id of the source as the copy has it (ObjectIdMap: a moved
  // table's new id; other ids as they are, but for those that named
  // nothing and would come to name a moved table).
  uint32_t MapTableId(uint32_t id) const { return object_ids_(id); }
  const std::vector<SourceTable>& tables() const { return tables_; }
  static bool is_catalog(const SourceTable& t) { return t.def.page == kCatalogPage; }

  // Names table `table` (as the catalog does), for a caller that laid the
  // tables out before it knew their names: the name decides which of its
  // columns hold object ids (object_id_columns.h).
  void NameTable(size_t table, std::string name) {
    if (table < tables_.size()) tables_[table].def.name = std::move(name);
  }
  Status BeginTable(size_t table);
  Status RestartTable();
  // Changes byte `def_offset` of the current table's definition (as its
  // pages hold it) before it is written; false where that lies outside.
  bool PatchDefinition(size_t def_offset, uint8_t value);

  // The bytes of a long value, handed to `sink` piece by piece.
  using ValueStream = std::function<Status(const std::function<Status(std::span<const uint8_t>)>& sink)>;
  // Writes a long value of the row about to be added, of column number
  // `column`: `cell` (its 12-byte reference in that row) says how it is
  // stored (in the row itself, as one long value row, or as a chain of
  // them) and how long it is; its pointer is set to where the value now
  // lies. `what` names the table and column.
  Status PutLongValue(std::span<uint8_t> cell, uint16_t column, const ValueStream& value, const std::string& what);
  // Maps the object ids a row of the current table holds, in place.
  Status MapIds(std::span<uint8_t> row);
  // Adds the row (its long value cells written, its ids mapped). Returns
  // where it now lies (a row pointer).
  Result<uint32_t> AddRow(std::span<const uint8_t> row);
  Status EndRows();

  // The entries of index `index` (position in the table's real indexes),
  // each its key and big-endian row pointer (already where the row now
  // lies), in strictly ascending order; object ids in keys are mapped in
  // place, and where the table's ids changed, the entries of an index over
  // them are sorted again before they are written. `where` names the index
  // in errors.
  Status BeginIndex(size_t index, const std::string& where);
  Status AddIndexEntry(std::span<uint8_t> entry);
  Status EndIndex();

  Status EndTable();
  Status Finish();

  uint32_t page_count() const { return next_page_; }
  uint64_t rows() const { return rows_total_; }
  // Old table id -> new one, for the ids that moved.
  const std::unordered_map<uint32_t, uint32_t>& moved_ids() const { return ids_; }

 private:
  struct MapSlot {
    uint32_t pointer = 0;  // where the map row goes in the copy
    std::vector<uint32_t> pages;
  };
  // A page being filled, with the number it will be written under.
  struct OpenPage {
    std::unique_ptr<writer::DataPageBuilder> builder;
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
  // The index being built.
  struct IndexOut {
    size_t index = 0;
    std::string where;
    std::unique_ptr<ObjectIdKeys> id_keys;  // where the index's keys hold object ids that changed
    std::vector<std::vector<uint8_t>> renumbered;  // its entries, to be sorted
    uint32_t first = 0;
    std::unique_ptr<writer::IndexTreeBuilder> tree;
    std::vector<uint8_t> last_key;
    uint32_t keys = 0;
  };

  uint32_t Allocate() { return next_page_++; }
  Status WritePage(uint32_t number, std::span<const uint8_t> bytes);
  Status FlushWindow();
  Status Close(OpenPage& p);
  Status EnsureRoom(OpenPage& p, size_t size, bool long_values, uint32_t owner);
  OpenPage& LongValuePageFor(uint16_t column);
  void OpenTablePages();
  Status WriteMapRow(const MapSlot& slot);
  Status WriteDefinition(const SourceTable& t, const TableOut& o);
  Status WriteGlobalMapAndHeader();
  // Adds an entry, its ids mapped, to the tree of the current index.
  Status AddToTree(std::span<const uint8_t> entry);

  PageLayout L_;
  WritableFile& out_;
  std::string path_;
  uint32_t window_pages_;
  uint32_t next_page_ = 0;
  uint32_t high_page_ = 0;  // past the highest page written (a restarted table may have written further)
  std::vector<uint8_t> window_;  // pages waiting to be written, from window_first_ on
  std::bitset<kWindowPages> filled_;
  uint32_t window_first_ = 0;

  std::vector<uint8_t> page0_;
  std::vector<uint8_t> page1_header_;
  uint32_t global_row_size_ = 0;
  std::vector<SourceTable> tables_;
  std::vector<TableOut> outs_;
  std::unordered_map<uint32_t, uint32_t> ids_;  // old definition page -> new, where they differ
  ObjectIdMap object_ids_;                      // every catalog id, old -> new
  // Usage map rows, by slot: page 1 first (after the global map), then the
  // reserved map pages.
  std::vector<std::vector<uint8_t>> map_rows_;
  std::vector<uint32_t> map_pages_;
  std::vector<uint32_t> rows_per_map_page_;

  // The table being written.
  size_t current_ = 0;
  uint32_t table_first_page_ = 0;
  TableIdColumns id_columns_;
  bool ids_changed_ = false;  // an object id in the table's rows was renumbered
  OpenPage data_, table_lv_;
  std::vector<OpenPage> column_lv_;
  IndexOut index_;
  uint64_t rows_total_ = 0;
};

}  // namespace jet::compact
