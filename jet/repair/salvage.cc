#include "jet/repair/salvage.h"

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

namespace jet::salvage {

namespace {

constexpr uint32_t kCatalogPage = 2;

Result<TableDef> WithKnownColumnTypes(TableDef def, bool ace);
// The database's own usage map, of the pages Jet considers free.
constexpr RowPointer kGlobalUsageMapRow{1, 0};
constexpr size_t kMaxProblems = 20;

std::string PageRow(RowPointer p) { return "page " + std::to_string(p.page) + " row " + std::to_string(p.row); }

std::string AsciiView(const std::string& utf8) {
  std::string out;
  for (char c : utf8) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
  return out;
}

// How the salvage reads a usage map's row (see RowReadPolicy; long value
// rows: kLongValueRows): it may lie behind an overflow pointer without the
// target flag.
constexpr RowReadPolicy kUsageMapRows{.deleted_rows_ok = false, .require_target_flag = false};

// Names a long value's column in a defect (built only then).
auto ColumnWhere(const ColumnDef& c) {
  return [&c] { return "column \"" + c.name + "\""; };
}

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

Status Salvager::Init() {
  const uint64_t size = file_.Size();
  std::vector<uint8_t> probe(static_cast<size_t>(std::min<uint64_t>(size, kHeaderProbeSize)));
  JET_RETURN_IF_ERROR(file_.Read(0, probe));
  JET_ASSIGN_OR_RETURN(version_, DetectVersion(probe, size, path_));
  page_size_ = PageSizeOf(version_);
  page_count_ = static_cast<uint32_t>(std::min<uint64_t>(size / page_size_, UINT32_MAX));
  if (page_count_ <= kCatalogPage)
    return Status::Corruption(path_ + ": the file has " + std::to_string(page_count_) +
                              " whole pages, too few to hold the catalog");
  // Two pagers: one for definitions and usage maps, one for rows and long
  // values, so that each keeps its own read-ahead.
  pager_ = std::make_unique<Pager>(file_, page_size_);
  row_pager_ = std::make_unique<Pager>(file_, page_size_, 512);
  {
    JET_ASSIGN_OR_RETURN(auto page0, pager_->Read(0));
    JET_ASSIGN_OR_RETURN(header_, DecodeHeaderPage(page0, version_, path_));
  }
  auto def = ReadTableDefinition(*pager_, kCatalogPage, version_, header_.code_page);
  if (!ReadFailure().ok()) return ReadFailure();
  if (def.ok()) def = WithKnownColumnTypes(std::move(def).value(), header_.ace());
  // Jet writes the catalog's definition in one of its own layouts: one that
  // does not read, or reads as none of them, is written anew.
  std::string lost;
  if (!def.ok()) {
    lost = def.status().message();
  } else if (const auto differences = CatalogLayoutDifferences(*def); !differences.empty()) {
    lost = "it is none of Jet's layouts of the catalog: " + differences.front();
  } else {
    // The writer reads the definition again for the parts it carries over.
    compact::Source source(*pager_, PageLayout::For(version_));
    auto carried = source.ReadTable(kCatalogPage, "MSysObjects");
    if (!ReadFailure().ok()) return ReadFailure();
    if (!carried.ok()) lost = carried.status().message();
  }
  if (!lost.empty()) return RebuildCatalogDefinition(lost, def.ok() ? &def.value() : nullptr);
  catalog_def_ = std::move(def).value();
  catalog_def_.name = "MSysObjects";
  if (!catalog_def_.FindColumn("Id") || !catalog_def_.FindColumn("Name") || !catalog_def_.FindColumn("Type"))
    return Status::Corruption(path_ + ": the catalog's definition (page 2) lacks its Id, Name or Type column");
  if (!ReadFailure().ok()) return ReadFailure();
  return Status::OK();
}

// Counts the rows a trial salvage hands over.
class CountRows final : public SalvageSink {
 public:
  Status Start(const HeaderInfo&, const std::vector<uint32_t>&) override { return Status::OK(); }
  Status BeginTable(const TableDef&) override { return Status::OK(); }
  Status RestartTable() override { return Status::OK(); }
  Status Row(const SalvagedRow&) override { return Status::OK(); }
  Status EndTable() override { return Status::OK(); }
};

Status Salvager::RebuildCatalogDefinition(const std::string& lost, const TableDef* old) {
  const std::string where = path_ + ": the catalog's definition (MSysObjects, page 2) is lost (" + lost + ")";
  JET_RETURN_IF_ERROR(ScanOwners());
  JET_RETURN_IF_ERROR(ScanFreePages());
  // Without the lost definition's usage map, the catalog's rows are those
  // on its data pages that the database does not count as free (Jet leaves
  // freed pages with their old owner and rows); without the map of free
  // pages they cannot be told apart.
  uint64_t live_rows = 0;
  if (!old) {
    if (!free_known_)
      return Status::Corruption(where + ", and the database's map of free pages does not read: the catalog's data "
                                "pages cannot be told from pages Jet freed");
    auto owned = owned_by_.find(kCatalogPage);
    if (owned != owned_by_.end())
      for (uint32_t p : owned->second) {
        if (std::binary_search(free_pages_.begin(), free_pages_.end(), p)) continue;
        JET_ASSIGN_OR_RETURN(auto page, row_pager_->Read(p));
        live_rows += CountLive(page, p, {}).live;
      }
  }
  // Each of Jet's layouts is tried on the catalog's rows: one fits when
  // every row decodes with it; of those that fit, the one that decodes the
  // most rows, then the most columns, is taken.
  struct Fit {
    TableDef def;
    std::vector<uint8_t> bytes;
    uint64_t rows = 0;
  };
  std::optional<Fit> best;
  std::string misfits;
  for (const writer::NewTable& layout : CatalogLayouts(version_)) {
    auto bytes = BuildCatalogDefinition(header_, layout);
    if (!bytes.ok()) return bytes.status().WithContext(where);
    auto parsed = ParseTableDef(*bytes, version_, header_.code_page, where);
    if (parsed.ok()) parsed = WithKnownColumnTypes(std::move(parsed).value(), header_.ace());
    if (!parsed.ok()) return parsed.status();
    TableSalvage trial;
    trial.def = std::move(parsed).value();
    trial.def.page = kCatalogPage;
    trial.def.pages = {kCatalogPage};
    trial.def.name = "MSysObjects";
    if (old) {
      trial.def.used_pages = old->used_pages;
      trial.def.free_pages = old->free_pages;
      trial.def.row_count = old->row_count;
    } else {
      trial.def.row_count = static_cast<uint32_t>(std::min<uint64_t>(live_rows, UINT32_MAX));
    }
    CountRows count;
    Status tried = SalvageTable(trial, count, nullptr);
    key_columns_of_ = nullptr;  // the trial's definition goes
    JET_RETURN_IF_ERROR(tried);
    // A read that failed is no row that does not decode.
    if (!ReadFailure().ok()) return ReadFailure();
    if (trial.rows_kept == 0 || trial.dropped_rows != 0) {
      misfits += (misfits.empty() ? "" : "; ") + std::to_string(trial.def.columns.size()) + " columns: " +
                 std::to_string(trial.rows_kept) + " rows decode, " + std::to_string(trial.dropped_rows) + " do not";
      continue;
    }
    if (!best || trial.rows_kept > best->rows ||
        (trial.rows_kept == best->rows && trial.def.columns.size() > best->def.columns.size())) {
      TableDef chosen = trial.def;
      // The rows are found as for any table: through the lost definition's
      // map where it parsed, else on the pages found above.
      best = Fit{std::move(chosen), std::move(bytes).value(), trial.rows_kept};
    }
  }
  if (!best)
    return Status::Corruption(where + ", and none of Jet's layouts of it decodes every row of the catalog's data pages (" +
                              (misfits.empty() ? std::string("no layout known") : misfits) + ")");
  catalog_def_ = std::move(best->def);
  new_definitions_[kCatalogPage] = std::move(best->bytes);
  catalog_lost_ = lost;
  return Status::OK();
}

Result<std::vector<uint8_t>> Salvager::CatalogDefinitionBytes() {
  auto rebuilt = new_definitions_.find(kCatalogPage);
  if (rebuilt != new_definitions_.end()) return rebuilt->second;
  std::vector<uint32_t> pages;
  return ReadTableDefBytes(*pager_, kCatalogPage, pages);
}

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

Result<LongRead> Salvager::ReadLong(const ColumnDef& c, std::span<const uint8_t> cell) {
  LongRead out;
  JET_ASSIGN_OR_RETURN(LongValueReach reach,
                       VisitLongValuePrefix(*row_pager_, version_, cell, kLongValueRows, ColumnWhere(c),
                                            [&](std::span<const uint8_t> chunk) {
                                              out.bytes.insert(out.bytes.end(), chunk.begin(), chunk.end());
                                            }));
  out.complete = reach.complete;
  return out;
}

Result<bool> Salvager::LongValueReadsWhole(const ColumnDef& c, std::span<const uint8_t> cell) {
  const bool memo = c.type() == ColumnType::kMemo;
  TextValidator text(version_, c.code_page ? c.code_page : header_.code_page);
  JET_ASSIGN_OR_RETURN(LongValueReach reach,
                       VisitLongValuePrefix(*row_pager_, version_, cell, kLongValueRows, ColumnWhere(c),
                                            [&](std::span<const uint8_t> chunk) {
                                              if (memo) text.Add(chunk);
                                            }));
  return reach.complete && (!memo || text.Finish().ok());
}

Result<Salvager::ChainMeasure> Salvager::MeasureChain(const ColumnDef& c, std::span<const uint8_t> cell) {
  ChainMeasure m;
  const bool memo = c.type() == ColumnType::kMemo;
  // The text is checked up to its last 3 bytes, which wait in `tail`: the
  // prefixes ReadLong's caller tries end there.
  TextValidator text(version_, c.code_page ? c.code_page : header_.code_page);
  std::array<uint8_t, 3> tail{};
  size_t tail_size = 0;
  auto add = [&](std::span<const uint8_t> piece) {
    if (piece.size() >= tail.size()) {
      text.Add(std::span<const uint8_t>(tail.data(), tail_size));
      text.Add(piece.first(piece.size() - tail.size()));
      std::copy(piece.end() - static_cast<std::ptrdiff_t>(tail.size()), piece.end(), tail.begin());
      tail_size = tail.size();
      return;
    }
    for (uint8_t b : piece) {
      if (tail_size == tail.size()) {
        text.Add(std::span<const uint8_t>(tail.data(), 1));
        std::copy(tail.begin() + 1, tail.end(), tail.begin());
        --tail_size;
      }
      tail[tail_size++] = b;
    }
  };
  // The same walk as ReadLong's (the writer's copy reads it again so). A
  // value with a piece reached through an overflow pointer (Jet writes
  // none) is left to ReadLong: it is held, not copied.
  JET_ASSIGN_OR_RETURN(LongValueReach reach,
                       VisitLongValuePrefix(*row_pager_, version_, cell, kLongValueRows, ColumnWhere(c),
                                            [&](std::span<const uint8_t> chunk) {
                                              if (memo) add(chunk);
                                            }));
  m.read = reach.bytes;
  m.complete = reach.complete;
  m.in_place = reach.in_place;
  if (!memo) return m;
  if (m.complete) {
    TextValidator whole = text;
    whole.Add(std::span<const uint8_t>(tail.data(), tail_size));
    m.text_kept = true;
    // Read whole but no text: nothing of it is kept.
    m.text_length = whole.Finish().ok() ? m.read : 0;
    return m;
  }
  // Fewer than 3 bytes wait only when fewer were read.
  for (size_t cut = 0; cut <= 3 && cut <= tail_size; ++cut) {
    TextValidator prefix = text;
    prefix.Add(std::span<const uint8_t>(tail.data(), tail_size - cut));
    if (!prefix.Finish().ok()) continue;
    m.text_kept = true;
    m.text_length = m.read - cut;
    break;
  }
  return m;
}

const std::vector<bool>& Salvager::KeyColumns(const TableDef& def) {
  if (key_columns_of_ != &def || key_columns_.size() != def.columns.size()) {
    key_columns_.assign(def.columns.size(), false);
    for (const auto& ri : def.real_indexes)
      for (const auto& ic : ri.columns)
        if (const ColumnDef* c = def.ColumnByNumber(ic.column_number))
          key_columns_[static_cast<size_t>(c - def.columns.data())] = true;
    key_columns_of_ = &def;
  }
  return key_columns_;
}

Status Salvager::DecodeRow(const TableDef& def, std::span<const uint8_t> bytes, TableSalvage& t, SalvagedRow& row) {
  row.bytes.assign(bytes.begin(), bytes.end());
  row.long_value_repairs.clear();
  JET_ASSIGN_OR_RETURN(RowLayout layout, ParseRowLayout(bytes, version_, def.var_column_count));
  row.values.resize(def.columns.size());
  for (size_t i = 0; i < def.columns.size(); ++i) {
    row.values[i] = std::monostate{};
    const ColumnDef& c = def.columns[i];
    JET_ASSIGN_OR_RETURN(CellSlice cell, LocateCell(bytes, layout, c));
    if (c.type() == ColumnType::kBoolean) {
      row.values[i] = cell.bool_value;
      continue;
    }
    if (!cell.present) continue;
    auto cell_bytes = bytes.subspan(cell.offset, cell.length);
    if (!c.is_long_value()) {
      // A calculated value is stored in the type of its expression's
      // result, which the catalog's properties name; the row keeps its
      // bytes, so only the wrapper is checked where no index needs the value.
      if (c.calculated() && !KeyColumns(def)[i]) {
        auto inner = UnwrapCalculatedValue(cell_bytes);
        if (!inner.ok()) return inner.status().WithContext("column \"" + c.name + "\"");
        continue;
      }
      JET_ASSIGN_OR_RETURN(row.values[i], DecodeCellValue(c, cell_bytes, version_, header_.code_page));
      continue;
    }
    // The properties of a table with calculated columns name the types of
    // their values; a blob that does not parse would leave the table
    // unreadable. It goes (null): the values are then read as the bytes
    // stored, which stay.
    if (def.page == kCatalogPage && c.name == "LvProp" && !calculated_tables_.empty()) {
      const ColumnDef* id = def.FindColumn("Id");
      const int64_t* table = id ? std::get_if<int64_t>(&row.values[static_cast<size_t>(id - def.columns.data())]) : nullptr;
      if (table && calculated_tables_.count(static_cast<uint32_t>(*table))) {
        JET_ASSIGN_OR_RETURN(LongRead lv, ReadLong(c, cell_bytes));
        if (lv.complete && !ParsePropertyBlob(lv.bytes).ok()) {
          LongValueRepair repair;
          repair.column = i;
          repair.cell_offset = cell.offset;
          repair.nulled = true;
          row.values[i] = std::monostate{};
          JET_RETURN_IF_ERROR(CountLongValueRepair(layout, c, t, row, std::move(repair)));
          continue;
        }
      }
    }
    // A value that reads whole stays where it is; only an index needs it
    // decoded.
    if (!KeyColumns(def)[i]) {
      JET_ASSIGN_OR_RETURN(bool whole, LongValueReadsWhole(c, cell_bytes));
      if (whole) continue;
    }
    if (!KeyColumns(def)[i] && cell_bytes.size() >= kLongValueCellSize &&
        (U32(cell_bytes, 0) & kLongValueKindMask) == kLongValueChain &&
        (U32(cell_bytes, 0) & kLongValueLengthMask) > long_values_whole_up_to_) {
      // A long chain that breaks: decided by following it, copied later.
      JET_ASSIGN_OR_RETURN(const ChainMeasure m, MeasureChain(c, cell_bytes));
      // Whole after all (LongValueReadsWhole follows the same rules): kept as it is.
      if (m.complete && (c.type() != ColumnType::kMemo || m.text_length == m.read)) continue;
      if (m.in_place) {
        LongValueRepair repair;
        repair.column = i;
        repair.cell_offset = cell.offset;
        repair.nulled = !(c.type() == ColumnType::kMemo && m.text_kept);
        if (!repair.nulled) {
          repair.kept_length = m.text_length;
          repair.source_cell.assign(cell_bytes.begin(), cell_bytes.begin() + kLongValueCellSize);
        }
        JET_RETURN_IF_ERROR(CountLongValueRepair(layout, c, t, row, std::move(repair)));
        continue;
      }
    }
    JET_ASSIGN_OR_RETURN(LongRead lv, ReadLong(c, cell_bytes));
    if (lv.complete) {
      auto v = DecodeLongValueContents(c, lv.bytes, version_, header_.code_page);
      if (v.ok()) {
        row.values[i] = std::move(v).value();
        continue;
      }
      lv.bytes.clear();
    }
    // The chain breaks: Memo text keeps the longest prefix that still reads
    // as text; OLE data is useless in part and becomes null.
    LongValueRepair repair;
    repair.column = i;
    repair.cell_offset = cell.offset;
    repair.nulled = true;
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
    if (repair.nulled) row.values[i] = std::monostate{};
    JET_RETURN_IF_ERROR(CountLongValueRepair(layout, c, t, row, std::move(repair)));
  }
  return Status::OK();
}

Status Salvager::CountLongValueRepair(const RowLayout& layout, const ColumnDef& c, TableSalvage& t, SalvagedRow& row,
                                      LongValueRepair repair) {
  if (repair.nulled) {
    const size_t at = layout.null_mask_offset + c.number / 8;
    if (at >= row.bytes.size()) return Status::Corruption("null mask of column \"" + c.name + "\" outside the row");
    row.bytes[at] = static_cast<uint8_t>(row.bytes[at] & ~(1u << (c.number % 8)));
    ++t.nulled_oles;
  } else {
    ++t.truncated_memos;
  }
  row.long_value_repairs.push_back(std::move(repair));
  return Status::OK();
}

int64_t IntValue(const std::vector<Value>& values, int column) {
  if (column < 0) return 0;
  const int64_t* v = std::get_if<int64_t>(&values[static_cast<size_t>(column)]);
  return v ? *v : 0;
}

std::string TextValue(const std::vector<Value>& values, int column) {
  if (column < 0) return {};
  const auto* v = std::get_if<std::u16string>(&values[static_cast<size_t>(column)]);
  return v ? Utf16ToUtf8(*v) : std::string();
}

int ColumnIndex(const TableDef& def, const char* name) {
  const ColumnDef* c = def.FindColumn(name);
  return c ? static_cast<int>(c - def.columns.data()) : -1;
}

Status CatalogEntries::Row(const SalvagedRow& row) {
  const std::string name = TextValue(row.values, i_name_);
  names.insert(name);
  if ((IntValue(row.values, i_type_) & 0x7FFF) != kObjectTypeTable) return Status::OK();
  entries.emplace_back(static_cast<uint32_t>(IntValue(row.values, i_id_)) & 0x00FFFFFFu, name);
  const bool user = (static_cast<uint32_t>(IntValue(row.values, i_flags_)) & 0x80000002u) == 0;
  if (table_row.empty() || (user && !user_row_)) {
    table_row = row.values;
    user_row_ = user;
  }
  return Status::OK();
}

Status RelationshipRows::Row(const SalvagedRow& row) {
  rows.push_back({TextValue(row.values, at_[0]), TextValue(row.values, at_[1]), TextValue(row.values, at_[2]),
                  TextValue(row.values, at_[3])});
  return Status::OK();
}

// A definition whose columns share a number or a variable slot is damaged
// (a changed byte there makes every row read differently), and no other
// reader could read the table kept with it. So is a type code Jet 3 and
// Jet 4 never write, in their files. In an ACE file, a type code the engine
// does not know is no damage (later versions of Access write new ones): its
// cells are kept as stored where the definition says where they lie; where
// it cannot (a variable column without a length, perhaps pointing at long
// values) the repair is refused rather than guessed at.
Result<TableDef> WithKnownColumnTypes(TableDef def, bool ace) {
  const std::string where = "table definition page " + std::to_string(def.page) + ": column \"";
  std::set<uint16_t> numbers, slots;
  for (const auto& c : def.columns) {
    const uint8_t t = c.type_code;
    if (!ace && !IsWrittenColumnType(t, ace))
      return Status::Corruption(where + c.name + "\" has type code " + std::to_string(t) + ", which Jet does not use");
    if (std::string why = OpaqueStorageRefusal(c); !why.empty())
      return Status::NotSupported("table definition page " + std::to_string(def.page) + ": " + why);
    if (!numbers.insert(c.number).second)
      return Status::Corruption(where + c.name + "\" has the number " + std::to_string(c.number) + " of another column");
    if (!c.is_fixed() && !slots.insert(c.var_index).second)
      return Status::Corruption(where + c.name + "\" has the variable slot " + std::to_string(c.var_index) +
                                " of another column");
  }
  return def;
}

// What a definition tells about its table, for naming it.
TableShape ShapeOf(const TableDef& def) {
  TableShape shape;
  shape.page = def.page;
  for (const auto& c : def.columns) {
    shape.columns.push_back(c.name);
    shape.types.push_back(c.type_code);
  }
  for (const auto& li : def.indexes) {
    if (li.related_index == -1 || li.real_index >= def.real_indexes.size()) continue;
    const auto& columns = def.real_indexes[li.real_index].columns;
    if (columns.size() != 1) continue;
    if (const ColumnDef* c = def.ColumnByNumber(columns[0].column_number)) shape.links.emplace_back(c->name, li.related_table_page);
  }
  return shape;
}

// UTF-8 (as the catalog's names are kept here) back to the UTF-16 of a
// Text value.
std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp = b;
    size_t n = 1;
    if (b >= 0xF0 && i + 3 < s.size()) {
      cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (b >= 0xE0 && i + 2 < s.size()) {
      cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (b >= 0xC0 && i + 1 < s.size()) {
      cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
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
  auto row = LocateRow(*row_pager_, version_, kGlobalUsageMapRow, kUsageMapRows,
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
class CatalogFilter final : public RowFilter {
 public:
  CatalogFilter(const std::set<uint32_t>& dropped, int i_id, int i_type) : dropped_(dropped), i_id_(i_id), i_type_(i_type) {}
  bool Removes(const SalvagedRow& r) override {
    if ((IntValue(r.values, i_type_) & 0x7FFF) != kObjectTypeTable) return false;
    uint32_t page = static_cast<uint32_t>(IntValue(r.values, i_id_)) & 0x00FFFFFFu;
    if (dropped_.count(page)) return true;
    return !listed_.insert(page).second;
  }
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
  bool Removes(const SalvagedRow& r) override {
    for (int at : {i_object_, i_referenced_}) {
      const std::string name = TextValue(r.values, at);
      if (dropped_.count(name) || !known_.count(name)) return true;
    }
    return false;
  }

 private:
  const std::set<std::string>& dropped_;
  const std::set<std::string>& known_;
  int i_object_, i_referenced_;
};

Status Salvager::RecoverOrphans(const std::set<uint32_t>& kept_chains, const std::set<std::string>& catalog_names,
                                std::vector<TableSalvage>& tables, SalvageResult& result) {
  JET_RETURN_IF_ERROR(ScanOwners());
  JET_RETURN_IF_ERROR(ScanFreePages());
  // Jet leaves the definition of a deleted table behind on a freed page:
  // without the map of free pages a lost table cannot be told from one
  // deleted long ago.
  std::vector<uint32_t> heads;
  for (uint32_t p : definition_pages_)
    if (p > kCatalogPage && !kept_chains.count(p)) heads.push_back(p);
  if (heads.empty()) return Status::OK();
  if (!free_known_) {
    result.notes.push_back(std::to_string(heads.size()) +
                           " table definition pages that no catalog row names were left out: the database's map of "
                           "free pages does not read, so they cannot be told from tables deleted long ago");
    return Status::OK();
  }
  compact::Source source(*pager_, PageLayout::For(version_));
  std::map<uint32_t, TableDef> parsed;
  std::set<uint32_t> continued;  // pages that continue another definition
  for (uint32_t p : heads) {
    if (std::binary_search(free_pages_.begin(), free_pages_.end(), p)) continue;
    auto def = ReadTableDefinition(*pager_, p, version_, header_.code_page);
    if (!ReadFailure().ok()) return ReadFailure();
    if (def.ok()) def = WithKnownColumnTypes(std::move(def).value(), header_.ace());
    if (!def.ok()) continue;
    auto carried = source.ReadTable(p, "recovered table");
    if (!ReadFailure().ok()) return ReadFailure();
    if (!carried.ok()) continue;
    for (size_t k = 1; k < def->pages.size(); ++k) continued.insert(def->pages[k]);
    parsed.emplace(p, std::move(def).value());
  }
  // A definition whose usage map is another table's is a copy (two tables
  // would share their rows): the table the catalog names wins, and of two
  // copies neither is taken.
  std::map<uint32_t, int> map_users;  // stored pointer of the usage map row -> definitions naming it
  for (const auto& t : tables) map_users[t.def.used_pages.ToStored()] += 2;
  for (const auto& [p, def] : parsed)
    if (!continued.count(p)) ++map_users[def.used_pages.ToStored()];
  std::vector<TableShape> orphans;
  std::vector<uint32_t> copies;
  for (const auto& [p, def] : parsed) {
    if (continued.count(p)) continue;
    if (map_users[def.used_pages.ToStored()] > 1) {
      copies.push_back(p);
      continue;
    }
    orphans.push_back(ShapeOf(def));
  }
  if (!copies.empty())
    result.notes.push_back(std::to_string(copies.size()) + " table definitions that no catalog row names (the first on page " +
                           std::to_string(copies.front()) +
                           ") share their usage map with another table's: copies, left out");
  if (orphans.empty()) return Status::OK();

  std::map<std::string, TableShape> known;
  for (const auto& n : catalog_names) known[n];
  for (const auto& t : tables) known[t.def.name] = ShapeOf(t.def);
  // Relationship rows name tables with their columns.
  std::vector<Relationship> relationships;
  {
    const TableDef* rel = nullptr;
    for (const auto& t : tables)
      if (t.def.name == "MSysRelationships") rel = &t.def;
    if (!rel)
      for (const auto& o : orphans)
        if (HasSystemTableColumns("MSysRelationships", o)) {
          rel = &parsed.at(o.page);
          break;
        }
    if (rel) {
      TableSalvage read;
      read.def = *rel;
      read.def.name = "MSysRelationships";
      RelationshipRows rows(read.def);
      JET_RETURN_IF_ERROR(SalvageTable(read, rows, nullptr));
      relationships = std::move(rows.rows);
    }
  }
  for (const auto& n : NameRecoveredTables(orphans, known, relationships)) {
    TableSalvage t;
    t.def = std::move(parsed.at(n.page));
    t.def.name = n.name;
    tables.push_back(std::move(t));
    result.recovered_tables.push_back({n.name, n.page, n.evidence});
  }
  return Status::OK();
}

Result<TableDef> Salvager::RebuildSystemTable(const std::string& name, uint32_t page) {
  const std::string where = path_ + ": system table \"" + name + "\" rebuilt on page " + std::to_string(page);
  auto shape = writer::StandardSystemTable(version_, name);
  if (!shape) return Status::NotSupported(where + ": no standard layout");
  // The catalog's own definition (which read) gives the bytes this writer
  // has no opinion on, as Jet wrote them in this file.
  const PageLayout layout = PageLayout::For(version_);
  auto catalog_bytes = CatalogDefinitionBytes();
  if (!ReadFailure().ok()) return ReadFailure();
  if (!catalog_bytes.ok()) return catalog_bytes.status().WithContext(where);
  auto tpl = writer::TemplateFrom(layout, *catalog_bytes, catalog_def_);
  if (!tpl.ok()) return tpl.status().WithContext(where);
  auto bytes = writer::BuildTableDefPage(layout, *tpl, *shape);
  if (!bytes.ok()) return bytes.status().WithContext(where);
  JET_ASSIGN_OR_RETURN(TableDef def, ParseTableDef(*bytes, version_, header_.code_page, where));
  def.page = page;
  def.pages = {page};
  def.name = name;
  new_definitions_[page] = std::move(bytes).value();
  return def;
}

Status Salvager::CatalogRowFor(const RecoveredTable& table, std::vector<Value> model, SalvageSink& sink,
                               TableSalvage& catalog) {
  // The Tables container every table row hangs under.
  constexpr int64_t kTablesContainerId = 0x0F000001;
  const TableDef& cdef = catalog_def_;
  model.resize(cdef.columns.size());
  for (size_t i = 0; i < cdef.columns.size(); ++i)
    if (cdef.columns[i].is_long_value()) model[i] = std::monostate{};  // properties of another table
  auto set = [&](const char* name, Value v) {
    if (const ColumnDef* c = cdef.FindColumn(name)) model[static_cast<size_t>(c - cdef.columns.data())] = std::move(v);
  };
  const auto& system = CoreSystemTables();
  const bool core = std::find(system.begin(), system.end(), table.name) != system.end();
  // Jet's own tables carry the flag of a system object; Access's (MSys...
  // beyond the core) the one Access gives them.
  constexpr int64_t kAccessSystemObject = 2;
  const int64_t flags = core || table.page == kCatalogPage ? int64_t{INT32_MIN}
                        : table.name.starts_with("MSys")  ? kAccessSystemObject
                                                          : 0;
  set("Id", int64_t{table.page});
  set("ParentId", kTablesContainerId);
  set("Name", Utf8ToUtf16(table.name));
  set("Type", int64_t{kObjectTypeTable});
  set("Flags", flags);
  SalvagedRow row;
  auto bytes = writer::EncodeRow(cdef, model, nullptr, header_.code_page);
  if (!bytes.ok()) {
    // A model row that does not encode again (a value of a kind the writer
    // does not write) gives way to one with the essentials only.
    std::vector<Value> bare(cdef.columns.size());
    model.swap(bare);
    set("Id", int64_t{table.page});
    set("ParentId", kTablesContainerId);
    set("Name", Utf8ToUtf16(table.name));
    set("Type", int64_t{kObjectTypeTable});
    set("Flags", flags);
    bytes = writer::EncodeRow(cdef, model, nullptr, header_.code_page);
  }
  if (!bytes.ok()) return bytes.status().WithContext(path_ + ": the catalog row of recovered table \"" + table.name + "\"");
  row.bytes = std::move(bytes).value();
  row.values = std::move(model);
  ++catalog.rows_kept;
  return sink.Row(row);
}

Result<SalvageResult> Salvager::Run() {
  JET_RETURN_IF_ERROR(Init());
  SalvageResult result;
  result.header = header_;
  result.catalog_definition_rebuilt = catalog_lost_;

  // The catalog is read twice: first for its table entries, which decide
  // the tables kept, then for its rows, without the entries of tables that
  // were removed.
  const TableDef& cdef = catalog_def_;
  const int i_id = ColumnIndex(cdef, "Id"), i_name = ColumnIndex(cdef, "Name"), i_type = ColumnIndex(cdef, "Type");
  std::vector<std::pair<uint32_t, std::string>> entries;
  std::set<std::string> catalog_names;
  std::vector<Value> model_row;
  bool catalog_incomplete = false;
  {
    TableSalvage catalog;
    catalog.def = catalog_def_;
    CatalogEntries collect(i_id, i_name, i_type, ColumnIndex(cdef, "Flags"));
    JET_RETURN_IF_ERROR(SalvageTable(catalog, collect, nullptr));
    entries = std::move(collect.entries);
    catalog_names = std::move(collect.names);
    model_row = std::move(collect.table_row);
    catalog_incomplete = catalog.map_damaged || catalog.dropped_rows != 0 || catalog.dropped_pages != 0 ||
                         catalog.unproven_rows_left != 0 || catalog.rows_kept < catalog.def.row_count;
    if (catalog.rows_kept < catalog.def.row_count)
      result.notes.push_back("the catalog counts " + std::to_string(catalog.def.row_count) + " rows, " +
                             std::to_string(catalog.rows_kept) +
                             " of them read: the objects the others named are lost with them, unless they are "
                             "tables recovered from their definitions (below)");
  }

  std::set<uint32_t> kept_pages{kCatalogPage};
  std::set<uint32_t> kept_chains(catalog_def_.pages.begin(), catalog_def_.pages.end());
  kept_chains.insert(kCatalogPage);
  std::set<uint32_t> dropped_ids;
  std::set<std::string> dropped_names;
  std::map<std::string, std::string> lost_system_tables;  // name -> why its catalog row's page was not taken
  std::vector<TableSalvage> tables;
  compact::Source source(*pager_, PageLayout::For(version_));
  for (const auto& entry : entries) {
    // Named copies rather than a structured binding: clang before 16 does
    // not let the lambda below capture a binding.
    const uint32_t page = entry.first;
    const std::string& name = entry.second;
    if (page == kCatalogPage || kept_pages.count(page) || dropped_ids.count(page)) continue;
    auto drop = [&](const std::string& why) {
      // The system tables every database has come back empty rather than
      // go (a database without them is no sound database).
      const auto& system = CoreSystemTables();
      const bool core = std::find(system.begin(), system.end(), name) != system.end();
      if (core && (page < 3 || page >= page_count_) && !lost_system_tables.count(name)) {
        // Its catalog row names no page of the file: the row goes, and the
        // table comes back from a definition that no row names (recognised
        // by its columns, so the name is free for it), or else empty on a
        // page of its own (below).
        lost_system_tables[name] = why;
        catalog_names.erase(name);
        dropped_ids.insert(page);
        kept_chains.insert(page);
        return;
      }
      if (core && page >= 3 && page < page_count_) {
        auto rebuilt = RebuildSystemTable(name, page);
        if (rebuilt.ok()) {
          TableSalvage t;
          t.def = std::move(rebuilt).value();
          t.rebuilt_empty = true;
          kept_pages.insert(page);
          kept_chains.insert(page);
          tables.push_back(std::move(t));
          result.rebuilt_tables.push_back({name, page, why});
          return;
        }
      }
      result.dropped_tables.push_back({name, page, why});
      dropped_ids.insert(page);
      dropped_names.insert(name);
      kept_chains.insert(page);  // not to be recovered under another name
    };
    if (page < 3 || page >= page_count_) {
      drop("its definition page " + std::to_string(page) + " is outside the file");
      continue;
    }
    auto def = ReadTableDefinition(*pager_, page, version_, header_.code_page);
    if (!ReadFailure().ok()) return ReadFailure();
    if (def.ok()) def = WithKnownColumnTypes(std::move(def).value(), header_.ace());
    // A table the repair cannot carry whole is no reason to drop it.
    if (!def.ok() && def.status().IsNotSupported()) return def.status().WithContext(path_ + ": table \"" + name + "\"");
    if (!def.ok()) {
      drop(def.status().message());
      continue;
    }
    // The writer reads the definition again for the parts it carries over.
    auto carried = source.ReadTable(page, AsciiView(name));
    if (!ReadFailure().ok()) return ReadFailure();
    if (!carried.ok() && carried.status().IsNotSupported()) return carried.status();
    if (!carried.ok()) {
      drop(carried.status().message());
      continue;
    }
    TableSalvage t;
    t.def = std::move(def).value();
    t.def.name = name;
    kept_pages.insert(page);
    kept_chains.insert(t.def.pages.begin(), t.def.pages.end());
    tables.push_back(std::move(t));
  }
  // Where catalog rows are lost, the tables they named are looked for among
  // the definitions no catalog row names.
  for (const auto& system : CoreSystemTables()) {
    bool found = false;
    for (const auto& t : tables) found |= t.def.name == system;
    catalog_incomplete |= !found && !dropped_names.count(system);
  }
  if (catalog_incomplete) {
    // The catalog's own row, if lost, comes back first: its definition is
    // always page 2.
    bool listed = false;
    for (const auto& entry : entries) listed |= entry.first == kCatalogPage;
    if (!listed) result.recovered_tables.push_back({"MSysObjects", kCatalogPage, "the catalog's definition is page 2"});
    JET_RETURN_IF_ERROR(RecoverOrphans(kept_chains, catalog_names, tables, result));
    for (const auto& r : result.recovered_tables) kept_pages.insert(r.page);
  }
  // A system table every database has that no catalog row and no
  // surviving definition gives comes back empty on a page appended after
  // the file, with a catalog row of its own.
  std::vector<RecoveredTable> new_catalog_rows;
  uint32_t next_new_page = page_count_;
  for (const auto& system : CoreSystemTables()) {
    bool have = dropped_names.count(system) != 0;
    for (const auto& t : tables) have |= t.def.name == system;
    if (have) continue;
    auto rebuilt = RebuildSystemTable(system, next_new_page);
    if (!ReadFailure().ok()) return ReadFailure();
    if (!rebuilt.ok()) continue;  // the check of the repaired file will miss it
    TableSalvage t;
    t.def = std::move(rebuilt).value();
    t.rebuilt_empty = true;
    tables.push_back(std::move(t));
    auto lost = lost_system_tables.find(system);
    result.rebuilt_tables.push_back({system, next_new_page,
                                     lost != lost_system_tables.end() ? lost->second
                                                                      : "neither a catalog row nor a table definition of it is left"});
    new_catalog_rows.push_back({system, next_new_page, ""});
    ++next_new_page;
  }
  std::sort(tables.begin(), tables.end(), [](const TableSalvage& a, const TableSalvage& b) { return a.def.page < b.def.page; });

  std::vector<uint32_t> kept{kCatalogPage};
  for (const auto& t : tables) kept.push_back(t.def.page);
  std::map<uint32_t, std::string> kept_names{{kCatalogPage, catalog_def_.name}};
  std::map<uint32_t, std::vector<std::string>> complex_columns;
  for (const auto& t : tables) {
    kept_names[t.def.page] = t.def.name;
    for (const auto& c : t.def.columns)
      if (c.type() == ColumnType::kComplex) complex_columns[t.def.page].push_back(c.name);
  }
  const KeptTables kept_tables{dropped_ids, kept_names, complex_columns};
  JET_RETURN_IF_ERROR(ComplexColumnsStayFound(kept_tables, path_));
  JET_RETURN_IF_ERROR(sink_.Start(header_, kept));
  for (const auto& [page, bytes] : new_definitions_) JET_RETURN_IF_ERROR(sink_.NewDefinition(page, bytes));

  std::set<std::string> known_names;  // of the objects the repaired catalog lists
  for (const auto& n : catalog_names)
    if (!dropped_names.count(n)) known_names.insert(n);
  for (const auto& r : result.recovered_tables) known_names.insert(r.name);
  for (const auto& r : new_catalog_rows) known_names.insert(r.name);
  for (const auto& t : tables)
    if (std::any_of(t.def.columns.begin(), t.def.columns.end(), [](const ColumnDef& c) { return c.calculated(); }))
      calculated_tables_.insert(t.def.page);
  {
    TableSalvage catalog;
    catalog.def = catalog_def_;
    CatalogFilter filter(dropped_ids, i_id, i_type);
    auto recovered_rows = [&]() -> Status {
      for (const auto& r : result.recovered_tables) JET_RETURN_IF_ERROR(CatalogRowFor(r, model_row, sink_, catalog));
      for (const auto& r : new_catalog_rows) JET_RETURN_IF_ERROR(CatalogRowFor(r, model_row, sink_, catalog));
      return Status::OK();
    };
    JET_RETURN_IF_ERROR(SalvageTable(catalog, sink_, &filter, recovered_rows));
    result.tables.push_back(std::move(catalog));
  }
  for (auto& t : tables) {
    if (t.rebuilt_empty) {
      JET_RETURN_IF_ERROR(sink_.BeginTable(t.def));
      JET_RETURN_IF_ERROR(sink_.EndTable());
      result.tables.push_back(std::move(t));
      continue;
    }
    // Permissions, navigation-pane entries and complex columns of a table
    // that is not kept.
    std::unique_ptr<RowFilter> filter = ObjectIdFilterFor(t.def, kept_tables, path_);
    if (t.def.name == "MSysRelationships")
      filter = std::make_unique<RelationshipsFilter>(dropped_names, known_names, ColumnIndex(t.def, "szObject"),
                                                     ColumnIndex(t.def, "szReferencedObject"));
    JET_RETURN_IF_ERROR(SalvageTable(t, sink_, filter.get()));
    if (filter) JET_RETURN_IF_ERROR(filter->problem());
    result.tables.push_back(std::move(t));
  }
  return result;
}

}  // namespace

Result<SalvageResult> SalvageDatabase(const RandomAccessFile& file, const std::string& path, SalvageSink& sink,
                                      uint64_t long_values_whole_up_to) {
  Salvager s(file, path, sink, long_values_whole_up_to);
  return s.Run();
}

}  // namespace jet::salvage
