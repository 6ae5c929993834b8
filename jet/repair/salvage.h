// Reading what can be saved from a damaged database: the header, the
// catalog, every table whose definition reads, and every row of those tables
// that decodes, handed to a sink table by table and row by row (no table's
// rows are held). Rows are found through the table's usage map. Where the
// map falls short of the table's row count, data pages outside it that name
// the table as their owner are taken only with evidence that they were live:
// Jet leaves freed pages with their old owner and old rows behind, so the
// owner alone proves nothing (see SalvageTable). Nothing here trusts an
// offset, count or chain: a part that does not read is dropped and counted,
// never followed blindly.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/read/database.h"
#include "jet/read/row_locate.h"
#include "jet/io/env.h"
#include "jet/util/result.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"

namespace jet::salvage {

// How the salvage reads the rows of a long value, and the repair's writer
// reads again the part of one it kept: Jet leaves the bytes of a deleted long
// value row in place, and a piece may lie behind an overflow pointer without
// the target flag.
inline constexpr RowReadPolicy kLongValueRows{.deleted_rows_ok = true, .require_target_flag = false};

// A Memo or OLE cell whose value could not be read whole.
struct LongValueRepair {
  size_t column = 0;       // index into TableDef::columns
  size_t cell_offset = 0;  // where its 12-byte reference starts in the row
  bool nulled = false;     // OLE: the cell becomes null
  std::vector<uint8_t> contents;  // Memo: the bytes that could be read (a valid text prefix)
  // A long Memo's prefix is not held: `contents` stays empty, and the first
  // `kept_length` bytes of the chain `source_cell` (the row's 12-byte
  // reference) names in the damaged file are copied page by page instead.
  std::vector<uint8_t> source_cell;
  uint64_t kept_length = 0;
};


// A row as the sink receives it; valid during the call only.
struct SalvagedRow {
  RowPointer pointer;            // its slot in the damaged file
  std::vector<uint8_t> bytes;    // the stored row; an OLE cell that was nulled has its null bit cleared
  std::vector<Value> values;     // one per TableDef::columns entry
  std::vector<LongValueRepair> long_value_repairs;
  // What the receiving sink worked out from the row on the salvage's own
  // thread before the row was handed over (SalvageSink::RowPreparer), for
  // its own use; empty where nothing was.
  std::vector<uint8_t> prepared;
};

struct TableSalvage {
  TableDef def;  // name set from the catalog
  bool map_damaged = false;
  uint64_t rows_kept = 0;         // handed to the sink
  uint64_t dropped_rows = 0;      // rows (or whole pages' rows) that did not decode
  uint32_t dropped_pages = 0;     // pages whose row table did not read
  uint64_t truncated_memos = 0;
  uint64_t nulled_oles = 0;
  uint64_t removed_references = 0;  // rows removed because they named a removed table
  // Rows taken from data pages outside the usage map (with evidence that
  // they were live), and rows on such pages left out for want of it.
  uint64_t rows_from_unmapped_pages = 0;
  uint64_t unproven_rows_left = 0;
  std::vector<std::string> problems;  // the first few, for the report
  // A system table whose definition was lost, written anew without rows.
  bool rebuilt_empty = false;
};

struct DroppedTable {
  std::string name;
  uint32_t page = 0;
  std::string reason;
};

// A table whose definition survived but no catalog row named: it is kept,
// with a catalog row of its own.
struct RecoveredTable {
  std::string name;
  uint32_t page = 0;
  std::string evidence;  // what gave the name
};

struct SalvageResult {
  HeaderInfo header;
  std::vector<TableSalvage> tables;  // MSysObjects first, then by definition page
  std::vector<DroppedTable> dropped_tables;
  std::vector<RecoveredTable> recovered_tables;
  std::vector<DroppedTable> rebuilt_tables;  // system tables written anew, empty (reason: why the old one was lost)
  std::vector<std::string> notes;  // what the salvage could not decide, for the report
  // Why the catalog's own definition (page 2) was written anew in Jet's
  // layout; empty where it was kept.
  std::string catalog_definition_rebuilt;
};

// Receives what is saved. Calls come in this order: Start once, then
// NewDefinition for each system table whose definition is written anew, then for
// each kept table (MSysObjects first, then by definition page) BeginTable,
// its rows, EndTable. RestartTable means the rows given since BeginTable are
// to be forgotten; those that count come again. Rows that name a removed
// table (catalog entries, MSysACEs, MSysRelationships, the navigation
// pane's tables, MSysComplexColumns: row_filters.h) are not handed over. An
// error from the sink ends the salvage with that error.
class SalvageSink {
 public:
  virtual ~SalvageSink() = default;
  // `kept_tables`: the definition pages of every table whose rows follow.
  virtual Status Start(const HeaderInfo& header, const std::vector<uint32_t>& kept_tables) = 0;
  // The definition page `page` is `bytes` (a whole page): a system table
  // rebuilt empty, whose rows (none) follow like any other table's. The page
  // is one of the damaged file, or, numbered on from its last whole page,
  // one appended after it.
  virtual Status NewDefinition(uint32_t /*page*/, std::span<const uint8_t> /*bytes*/) { return Status::OK(); }
  virtual Status BeginTable(const TableDef& def) = 0;
  virtual Status RestartTable() = 0;
  virtual Status Row(const SalvagedRow& row) = 0;
  virtual Status EndTable() = 0;

  // Work on a row that needs nothing of the rows before it (the keys of its
  // index entries, say), which a pipe (SalvagePipe) has done on the
  // salvage's thread, so that the receiving thread has less to do: Start
  // and BeginTable as the sink gets them, then Prepare on each row before
  // it goes over, filling `row.prepared`. A sink must take a row whose
  // `prepared` is empty as well.
  class RowPreparer {
   public:
    virtual ~RowPreparer() = default;
    virtual void Start(const HeaderInfo& header) = 0;
    virtual void BeginTable(const TableDef& def) = 0;
    virtual void Prepare(SalvagedRow& row) = 0;
  };
  virtual RowPreparer* preparer() { return nullptr; }
};

// Reads `file` (a whole database file, its pages in the clear: an
// encrypted one through a DecryptingFile; a partial last page is ignored).
// A catalog definition (page 2) that does not read, or is none of Jet's
// layouts, is written anew in the layout its rows decode with. Fails when
// the header page cannot be read, no layout fits the catalog's rows, the
// file is not a Jet 3/4 database, a read of the file fails (an I/O error is
// never taken for damage), or the sink fails.
// Memo and OLE values longer than `long_values_whole_up_to` (chains of
// pages) are salvaged without being held: followed through their pages to
// decide what is kept, and where a chain breaks, the kept part is read a
// second time by the sink to be copied (LongValueRepair::source_cell).
Result<SalvageResult> SalvageDatabase(const RandomAccessFile& file, const std::string& path, SalvageSink& sink,
                                      uint64_t long_values_whole_up_to);

}  // namespace jet::salvage
