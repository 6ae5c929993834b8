// The salvage's own parts, shared by its files and used nowhere else:
// salvage.cc (the run over the whole file), salvage_catalog.cc (the
// catalog, its rebuilt definition and the tables it lost), salvage_pages.cc
// (a table's pages, mapped or not, and the evidence of its indexes) and
// salvage_rows.cc (a row's cells and long values).
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "jet/format/ace_values.h"
#include "jet/format/column_type_codes.h"
#include "jet/format/long_value.h"
#include "jet/format/property_blob.h"
#include "jet/compact/compact_source.h"
#include "jet/format/data_page.h"
#include "jet/format/header_page.h"
#include "jet/format/index_key.h"
#include "jet/format/opaque_column.h"
#include "jet/read/index_page.h"
#include "jet/read/long_value_reader.h"
#include "jet/format/limits.h"
#include "jet/util/bytes.h"
#include "jet/repair/recovered_names.h"
#include "jet/repair/row_filters.h"
#include "jet/write/system_table_layouts.h"
#include "jet/write/table_def_writer.h"
#include "jet/write/row_encoder.h"
#include "jet/format/row_layout.h"
#include "jet/read/table_def_parser.h"
#include "jet/format/text_codec.h"
#include "jet/read/usage_map.h"
#include "jet/format/value_decoder.h"
#include "jet/write/catalog_layout.h"
#include "jet/repair/salvage.h"

namespace jet::salvage {

constexpr size_t kMaxProblems = 20;

// A long value as far as it could be read.
struct LongRead {
  std::vector<uint8_t> bytes;
  bool complete = false;
};

// Passes reads on to the damaged file and keeps the first that failed: the
// readers below take a page that does not read for damage, but a failing
// read is the system's fault, and nothing may be dropped for it. Read by
// one thread; `file` and `latch` must outlive it.
class LatchedFile final : public RandomAccessFile {
 public:
  LatchedFile(const RandomAccessFile& file, Status& latch) : file_(file), latch_(latch) {}
  Status Read(uint64_t offset, std::span<uint8_t> out) const override {
    Status s = file_.Read(offset, out);
    if (!s.ok() && latch_.ok()) latch_ = s;
    return s;
  }
  uint64_t Size() const override { return file_.Size(); }
  const std::string& Path() const override { return file_.Path(); }

 private:
  const RandomAccessFile& file_;
  Status& latch_;
};

// The catalog's table entries (definition page, name), in row order.
class CatalogEntries final : public SalvageSink {
 public:
  CatalogEntries(int i_id, int i_name, int i_type, int i_flags)
      : i_id_(i_id), i_name_(i_name), i_type_(i_type), i_flags_(i_flags) {}
  Status Start(const HeaderInfo&, const std::vector<uint32_t>&) override { return Status::OK(); }
  Status BeginTable(const TableDef&) override { return Status::OK(); }
  Status RestartTable() override {
    entries.clear();
    names.clear();
    table_row.clear();
    return Status::OK();
  }
  Status Row(const SalvagedRow& row) override;
  Status EndTable() override { return Status::OK(); }

  std::vector<std::pair<uint32_t, std::string>> entries;
  std::set<std::string> names;    // of every object, tables or not
  std::vector<Value> table_row;   // the values of a table's row, a user table's where there is one

 private:
  int i_id_, i_name_, i_type_, i_flags_;
  bool user_row_ = false;
};

// The relationship rows, as names.
class RelationshipRows final : public SalvageSink {
 public:
  explicit RelationshipRows(const TableDef& def) {
    for (const char* c : {"szObject", "szColumn", "szReferencedObject", "szReferencedColumn"}) {
      const ColumnDef* col = def.FindColumn(c);
      at_.push_back(col ? static_cast<int>(col - def.columns.data()) : -1);
    }
  }
  Status Start(const HeaderInfo&, const std::vector<uint32_t>&) override { return Status::OK(); }
  Status BeginTable(const TableDef&) override { return Status::OK(); }
  Status RestartTable() override {
    rows.clear();
    return Status::OK();
  }
  Status Row(const SalvagedRow& row) override;
  Status EndTable() override { return Status::OK(); }

  std::vector<Relationship> rows;

 private:
  std::vector<int> at_;
};

class Salvager {
 public:
  Salvager(const RandomAccessFile& file, std::string path, SalvageSink& sink, uint64_t long_values_whole_up_to)
      : file_(file, latch_),
        path_(std::move(path)),
        sink_(sink),
        long_values_whole_up_to_(long_values_whole_up_to) {}

  Result<SalvageResult> Run();

 private:
  Status Init();
  // The catalog's definition, lost (`lost` says how), written anew in the
  // layout of Jet's that decodes every row of the catalog's data pages.
  // `old`, where the lost definition still parsed, gives its usage maps and
  // row count. Fails, naming why, where no layout fits.
  Status RebuildCatalogDefinition(const std::string& lost, const TableDef* old);
  // The bytes of the catalog's definition as the repaired file has them.
  Result<std::vector<uint8_t>> CatalogDefinitionBytes();
  // Which data pages name which table as their owner, and which pages are
  // table definitions: one pass over the whole file, made when a table's
  // usage map or the catalog proves incomplete.
  Status ScanOwners();
  // The first read that failed, if any (see LatchedFile).
  const Status& ReadFailure() const { return latch_; }
  // The long value `cell` names, as far as it reads (an I/O error is an error).
  Result<LongRead> ReadLong(const ColumnDef& c, std::span<const uint8_t> cell);
  // Whether the long value `cell` names reads whole (and, for Memo text, is
  // text), checked piece by piece without keeping it: the common case,
  // where ReadLong and the decoding would copy every byte twice only to
  // throw them away.
  Result<bool> LongValueReadsWhole(const ColumnDef& c, std::span<const uint8_t> cell);
  // What ReadLong and the decision after it (DecodeRow) make of a chained
  // value that does not read whole, found by following the chain without
  // keeping it: how many bytes read, whether all of them, and for Memo text
  // the longest prefix, at most 3 bytes shorter, that still decodes.
  struct ChainMeasure {
    uint64_t read = 0;
    bool complete = false;
    bool text_kept = false;   // Memo: a prefix decodes
    uint64_t text_length = 0;  // ... of this many bytes
    bool in_place = true;      // every piece read lies in the row its pointer names
  };
  Result<ChainMeasure> MeasureChain(const ColumnDef& c, std::span<const uint8_t> cell);
  // Columns whose values an index needs (the others' long values are only
  // checked, not decoded).
  const std::vector<bool>& KeyColumns(const TableDef& def);
  // Decodes `bytes` (which must stay put meanwhile) into `row`.
  Status DecodeRow(const TableDef& def, std::span<const uint8_t> bytes, TableSalvage& t, SalvagedRow& row);
  // Adds `repair` to `row` and counts it; a nulled cell loses its bit in the null mask.
  Status CountLongValueRepair(const RowLayout& layout, const ColumnDef& c, TableSalvage& t, SalvagedRow& row,
                              LongValueRepair repair);
  // `before_end`, where given, adds rows of its own before the table ends.
  Status SalvageTable(TableSalvage& t, SalvageSink& sink, RowFilter* filter,
                      const std::function<Status()>& before_end = nullptr);
  // Tables whose definition survives but whose catalog row is lost: kept
  // under a name that a surviving record gives, or one that says they were
  // recovered (see recovered_names.h). `kept_chains` are the definition
  // pages of every table the catalog still names.
  Status RecoverOrphans(const std::set<uint32_t>& kept_chains, const std::set<std::string>& catalog_names,
                        std::vector<TableSalvage>& tables, SalvageResult& result);
  // A system table every database has whose definition (on `page`, inside
  // the file) is lost: a new, empty definition in Jet's own layout for it,
  // kept in `new_definitions_` for the sink. Fails where none can be made.
  Result<TableDef> RebuildSystemTable(const std::string& name, uint32_t page);
  // The catalog row of a recovered table, modelled on `model` (a surviving
  // table's row, or empty).
  Status CatalogRowFor(const RecoveredTable& table, std::vector<Value> model, SalvageSink& sink, TableSalvage& catalog);
  // Hands the rows of `pages` to the sink (only those `only` names, none
  // that `except` names, where given); counts the rows that decoded.
  // `accept`, where given, decides on each decoded row.
  Status SalvagePages(TableSalvage& t, const std::vector<uint32_t>& pages, SalvageSink& sink, RowFilter* filter,
                      uint64_t& decoded, const std::unordered_set<uint32_t>* only,
                      const std::unordered_set<uint32_t>* except,
                      const std::function<bool(const SalvagedRow&)>& accept = nullptr);
  // The rows of data pages that name the table as owner but lie outside its
  // usage map (`mapped`, sorted), where they are proven live; `decoded`
  // rows were found through the map.
  Status SalvageUnmappedPages(TableSalvage& t, const std::vector<uint32_t>& mapped, uint64_t decoded,
                              SalvageSink& sink, RowFilter* filter);
  // Row pointers (as stored) that the table's index trees name.
  struct IndexEvidence {
    std::unordered_set<uint32_t> named;
    bool complete = false;  // an index that names every live row read whole
    // The keys of one such index by row pointer (as stored), and how a
    // row's key is made: a page that swapped places with another keeps its
    // rows' slots and keys, only the pointers name its old place.
    std::unordered_map<uint32_t, std::string> key_of;
    std::vector<IndexKeyColumn> key_columns;
    std::vector<size_t> key_positions;
  };
  Status CollectIndexEvidence(const TableDef& def, IndexEvidence& evidence);
  // The database's map of free pages (page 1), if it reads.
  Status ScanFreePages();
  struct LiveCount {
    uint64_t live = 0, named = 0;
  };
  LiveCount CountLive(std::span<const uint8_t> page, uint32_t number, const std::unordered_set<uint32_t>& named) const;
  void AddLiveSlots(std::span<const uint8_t> page, uint32_t number, std::unordered_set<uint32_t>& out) const;
  static void Note(TableSalvage& t, std::string problem) {
    if (t.problems.size() < kMaxProblems) t.problems.push_back(std::move(problem));
  }

  Status latch_;
  LatchedFile file_;
  const TableDef* key_columns_of_ = nullptr;
  std::vector<bool> key_columns_;
  std::string path_;
  SalvageSink& sink_;
  uint64_t long_values_whole_up_to_;  // longer chains are followed, not held
  JetVersion version_ = JetVersion::kJet4;
  uint32_t page_size_ = 0;
  uint32_t page_count_ = 0;
  std::unique_ptr<Pager> pager_;       // definitions, usage maps
  std::unique_ptr<Pager> row_pager_;   // rows, long values
  HeaderInfo header_;
  TableDef catalog_def_;
  bool scanned_ = false;
  std::map<uint32_t, std::vector<uint32_t>> owned_by_;  // owner in the page header -> data pages (once scanned)
  std::vector<uint32_t> definition_pages_;  // pages of type 0x02 (once scanned)
  bool free_scanned_ = false;
  bool free_known_ = false;          // the map of free pages read
  std::vector<uint32_t> free_pages_;  // sorted
  // Tables with calculated columns, whose catalog rows' properties name the
  // types of their values (set before the catalog's rows are handed over).
  std::set<uint32_t> calculated_tables_;
  std::map<uint32_t, std::vector<uint8_t>> new_definitions_;  // by page: system tables rebuilt empty, the catalog's rebuilt
  std::string catalog_lost_;  // why the catalog's definition was written anew; empty where it was kept
  std::vector<uint8_t> page_copy_;  // the data page whose rows are being read
  std::vector<uint8_t> row_copy_;   // the bytes of the row being decoded
  SalvagedRow row_;
};

// Where column `name` is in `def.columns`, -1 where it has none.
int ColumnIndex(const TableDef& def, const char* name);

// `def` where its columns are sound: none shares a number or a variable
// slot with another, and (in Jet 3 and Jet 4 files) each has a type Jet
// writes. Fails naming the column otherwise (salvage_catalog.cc).
Result<TableDef> WithKnownColumnTypes(TableDef def, bool ace);

class CatalogFilter final : public RowFilter {
 public:
  CatalogFilter(const std::set<uint32_t>& dropped, int i_id, int i_type) : dropped_(dropped), i_id_(i_id), i_type_(i_type) {}
  bool Removes(const SalvagedRow& r) override;
  void Reset() override { listed_.clear(); }

 private:
  const std::set<uint32_t>& dropped_;
  int i_id_, i_type_;
  std::set<uint32_t> listed_;
};

// Relationships with a table that is not kept: one that was removed, or
// one whose catalog row is lost (and that was not recovered under its name).
class RelationshipsFilter final : public RowFilter {
 public:
  RelationshipsFilter(const std::set<std::string>& dropped, const std::set<std::string>& known, int i_object,
                      int i_referenced)
      : dropped_(dropped), known_(known), i_object_(i_object), i_referenced_(i_referenced) {}
  bool Removes(const SalvagedRow& r) override;

 private:
  const std::set<std::string>& dropped_;
  const std::set<std::string>& known_;
  int i_object_, i_referenced_;
};

}  // namespace jet::salvage
