#include "jet/check/check.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "jet/format/long_value.h"
#include "jet/format/data_page.h"
#include "jet/format/index_key.h"
#include "jet/format/opaque_column.h"
#include "jet/read/index_page.h"
#include "jet/util/bytes.h"
#include "jet/write/catalog_layout.h"

namespace jet {
namespace {

// A 64-bit fingerprint of a key, eight bytes at a step. Keys of rows and of
// index entries are hashed the same way and only ever compared in this run.
uint64_t HashBytes(std::span<const uint8_t> b) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ b.size();
  size_t i = 0;
  for (; i + 8 <= b.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, b.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t w = 0;
  if (i < b.size()) std::memcpy(&w, b.data() + i, b.size() - i);
  h = (h ^ w) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

const char* PageTypeName(uint8_t t) {
  switch (t) {
    case 0x00: return "header";
    case 0x01: return "data";
    case 0x02: return "table definition";
    case 0x03: return "intermediate index";
    case 0x04: return "leaf index";
    case 0x05: return "usage map";
  }
  return "unknown";
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// What a finding is about: the text its messages name it by, and the table,
// index and column it names as fields.
struct Subject {
  std::string text;
  std::string table, index, column;
};

Subject TableSubject(const std::string& table) { return {"table " + Quote(table), table, "", ""}; }

// The index `index` of the table `within` names (or of one of its rows).
Subject IndexSubject(const Subject& within, const std::string& index) {
  return {within.text + ", index " + Quote(index), within.table, index, ""};
}

// `column` is null when the definition has no column of that number.
Subject ColumnSubject(const Subject& table, const ColumnDef* column, uint32_t number) {
  return {table.text + ", column " + (column ? Quote(column->name) : "number " + std::to_string(number)), table.table,
          "", column ? column->name : ""};
}

// A subject that continues the text of `s` ("..., row at page 5 row 2").
Subject Within(const Subject& s, const std::string& more) {
  Subject out = s;
  out.text += more;
  return out;
}

template <typename F>
F MakeFinding(DefectKind kind, uint32_t page, const Subject& subject, const std::string& message) {
  F f;
  f.kind = kind;
  f.page = page;
  f.object = subject.text;
  f.message = message;
  f.table = subject.table;
  f.index = subject.index;
  f.column = subject.column;
  return f;
}

// One expected index entry: the row it belongs to and a hash of its key.
struct ExpectedEntry {
  uint32_t row;  // RowPointer::ToStored()
  uint64_t key_hash;
  bool seen = false;
  bool operator<(const ExpectedEntry& o) const { return row < o.row; }
};

// An order-independent digest of a multiset of (row, key) entries. The rows'
// digest is built while the table is scanned and compared with the index's,
// so a sound index costs no memory per row; only an index whose digest
// differs is compared entry by entry to say what is wrong.
struct EntryDigest {
  uint64_t count = 0, sum = 0, mix = 0;
  void Add(uint32_t row, uint64_t key_hash) {
    uint64_t z = key_hash + 0x9E3779B97F4A7C15ull * (uint64_t{row} + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    ++count;
    sum += z;
    mix ^= z * 0x2545F4914F6CDD1Dull;
  }
  void Merge(const EntryDigest& o) {
    count += o.count;
    sum += o.sum;
    mix ^= o.mix;
  }
  bool operator==(const EntryDigest&) const = default;
};

// What walking an index found: its pages and the digest of its entries, or
// why the walk stopped.
struct IndexWalk {
  bool done = false;
  Status status;
  IndexWalkSummary summary;
  EntryDigest digest;
  EntryDigest pointer_digest;  // rows only, for a plan that may fall back
  uint64_t rows_past_end = 0;  // entries naming a row on a page past the end of the file
  uint32_t first_leaf_past_end = 0;  // the leaf holding the first of them
};

struct IndexPlan {
  const RealIndex* index = nullptr;
  std::string name;
  std::vector<IndexKeyColumn> columns;
  std::vector<size_t> value_positions;  // into TableDef::columns
  bool verifiable = false;
  // Keys this engine cannot build (a sort order it does not know): the
  // entries are compared with the rows by row pointer and count only.
  bool pointers_only = false;
  // Keys over text whose sort order gives no key for some characters: when
  // a row holds one, the whole index falls back to the comparison by row
  // pointer and count (`fell_back`), so the row pointers are digested apart
  // too.
  bool may_fall_back = false;
  bool fell_back = false;
  EntryDigest rows_digest;
  EntryDigest rows_pointer_digest;
  IndexWalk walk;  // taken beside the row pass when the file is read on threads
};

// The hash of the key `values` give in `plan`'s index, built in `key`;
// nullopt when the index leaves the row out (ignore-nulls and every key
// column null). Fails when the encoder cannot build the key.
// Whether the index leaves the row out: ignore-nulls, and every key column
// null.
bool LeftOut(const IndexPlan& plan, const std::vector<Value>& values) {
  bool all_null = true;
  for (size_t pos : plan.value_positions) all_null &= IsNull(values[pos]);
  return all_null && plan.index->ignore_nulls();
}

Result<std::optional<uint64_t>> ExpectedKeyHash(const IndexPlan& plan, const std::vector<Value>& values,
                                                std::vector<uint8_t>& key) {
  if (LeftOut(plan, values)) return std::optional<uint64_t>();
  key.clear();
  for (size_t k = 0; k < plan.columns.size(); ++k)
    JET_RETURN_IF_ERROR(AppendKeyColumn(plan.columns[k], values[plan.value_positions[k]], key));
  return std::optional<uint64_t>(HashBytes(key));
}

IndexWalk WalkAndDigest(Database& db, const TableDef& def, const IndexPlan& plan) {
  IndexWalk w;
  w.done = true;
  const IndexRef ref{def.name, plan.name, def.page, plan.index->first_page};
  const uint32_t page_count = db.pager().page_count();
  auto walk = WalkIndex(db.pager(), db.version(), ref, [&](const IndexEntry& e) -> Status {
    w.digest.Add(e.row.ToStored(), plan.pointers_only ? 0 : HashBytes(e.key));
    if (plan.may_fall_back) w.pointer_digest.Add(e.row.ToStored(), 0);
    if (e.row.page >= page_count && w.rows_past_end++ == 0) w.first_leaf_past_end = e.leaf_page;
    return Status::OK();
  });
  if (walk.ok())
    w.summary = std::move(walk).value();
  else
    w.status = walk.status();
  return w;
}

// An overflow pointer of a table: the row it is stored at and the row it
// leads to, both in stored form.
struct OverflowHop {
  uint32_t target;
  uint32_t pointer;
  bool operator<(const OverflowHop& o) const { return std::tie(target, pointer) < std::tie(o.target, o.pointer); }
};

// What the check keeps of one table between its passes.
struct TableState {
  CatalogEntry entry;
  Subject tname;  // "table \"Name\"" for messages
  TableDef def;
  bool map_ok = false;  // the page usage map reads
  std::vector<Subject> column_names;  // per def.column_maps entry, for messages
  std::vector<IndexPlan> plans;
  std::vector<bool> key_columns;  // cells that make index keys
  uint64_t rows = 0;
  bool rows_complete = false;
  std::vector<uint32_t> overflow_targets;  // see RowPass::TablePart
  std::vector<OverflowHop> overflow_hops;
};

// A page a table's maps name, to be read in the pass over the file.
struct PageVisit {
  uint32_t page;
  uint32_t table;      // into Checker::tables_
  int32_t column_map;  // -1: a data page; else the Memo/OLE column map naming it
  bool operator<(const PageVisit& o) const {
    return std::tie(page, table, column_map) < std::tie(o.page, o.table, o.column_map);
  }
};

// The second pass over one run of the sorted page visits: the pages' types
// and owners, and every row on the data pages. Several runs may go at once,
// each with its own reader of the file; what a run finds is merged in page
// order, so the report is the same however the pass was split.
class RowPass {
 public:
  struct TablePart {
    uint64_t rows = 0;
    bool rows_complete = true;
    std::vector<EntryDigest> digests;  // per plan
    std::vector<bool> unverifiable;    // per plan: a key could not be built here
    std::vector<EntryDigest> pointer_digests;  // per plan that may fall back
    std::vector<bool> fell_back;       // per plan: a row's text has no key here
    std::vector<uint32_t> overflow_targets;  // rows flagged as an overflow pointer's target (stored form)
    std::vector<OverflowHop> overflow_hops;  // the overflow pointers followed
  };
  struct PlanNote {
    uint32_t table;
    size_t plan;
    Note note;
    bool fall_back = false;  // the plan falls back to row pointers, else it is unverifiable
  };

  RowPass(Database& db, const std::vector<std::unique_ptr<TableState>>& tables, std::span<const PageVisit> visits,
          PageCounter& counter)
      : db_(db), tables_(tables), visits_(visits), counter_(counter), parts_(tables.size()) {
    for (size_t i = 0; i < tables.size(); ++i) {
      parts_[i].digests.resize(tables[i]->plans.size());
      parts_[i].unverifiable.resize(tables[i]->plans.size(), false);
      parts_[i].pointer_digests.resize(tables[i]->plans.size());
      parts_[i].fell_back.resize(tables[i]->plans.size(), false);
    }
  }

  void Run() {
    for (const PageVisit& v : visits_) {
      status_ = VisitPage(v);
      if (!status_.ok()) return;
      counter_.Add(1);
    }
  }

  const Status& status() const { return status_; }
  std::vector<Defect>& defects() { return defects_; }
  std::vector<PlanNote>& notes() { return notes_; }
  const std::vector<PageVisit>& claimed() const { return claimed_; }
  const std::vector<TablePart>& parts() const { return parts_; }

 private:
  void Add(DefectKind kind, uint32_t page, const Subject& object, const std::string& message) {
    defects_.push_back(MakeFinding<Defect>(kind, page, object, message));
  }

  Status VisitPage(const PageVisit& v) {
    const TableState& t = *tables_[v.table];
    JET_ASSIGN_OR_RETURN(auto page, db_.pager().Read(v.page));
    if (v.column_map >= 0) {
      if (page[0] != static_cast<uint8_t>(PageType::kData) || !IsLongValuePage(page))
        Add(DefectKind::kPage, v.page, t.column_names[static_cast<size_t>(v.column_map)],
            std::string("page in the column's long value map is a ") + PageTypeName(page[0]) +
                " page, not a long value page");
      else
        claimed_.push_back(v);
      return Status::OK();
    }
    const uint32_t owner = U32(page, PageLayout::kOwnerOffset);
    if (page[0] != static_cast<uint8_t>(PageType::kData) || owner != t.def.page) {
      Add(DefectKind::kPage, v.page, t.tname,
          std::string("page in the table's usage map is a ") + PageTypeName(page[0]) + " page of owner " +
              std::to_string(owner) + ", not a data page of this table");
      return Status::OK();
    }
    claimed_.push_back(v);
    NoteOverflowTargets(page, v.table, v.page);
    return ScanRows(v.table, v.page);
  }

  // The rows of a data page flagged as the target of an overflow pointer,
  // for the pointers to be matched with once every page is read. (A page
  // whose row table does not read is reported by the row scan.)
  void NoteOverflowTargets(std::span<const uint8_t> page, uint32_t table, uint32_t page_number) {
    auto count = DataPageRowCount(page, db_.version(), page_number, db_.pager().path());
    if (!count.ok()) return;
    const uint32_t table_at = PageLayout::For(db_.version()).data_row_count_offset() + 2;
    for (uint32_t r = 0; r < *count; ++r) {
      const RowSlot slot{U16(page, table_at + 2 * r)};
      if (slot.overflow_target())
        parts_[table].overflow_targets.push_back(RowPointer{page_number, static_cast<uint16_t>(r)}.ToStored());
    }
  }

  // The rows of one data page: each must decode, its long values must read,
  // and its index keys go into the digests.
  Status ScanRows(uint32_t table, uint32_t page) {
    const TableState& t = *tables_[table];
    TablePart& part = parts_[table];
    const TableDef& def = t.def;
    RowCursorOptions opts;
    opts.decode_values = false;
    auto cursor = db_.OpenRowsOnPages(def, opts, {page});
    while (true) {
      auto more = cursor->Next();
      if (!more.ok()) {
        if (more.status().IsIOError()) return more.status();
        Add(DefectKind::kRow, cursor->current_page(), t.tname, more.status().message());
        part.rows_complete = false;
        continue;
      }
      if (!*more) break;
      ++part.rows;
      const RowData& row = cursor->row();
      if (row.data_pointer.ToStored() != row.pointer.ToStored())
        part.overflow_hops.push_back({row.data_pointer.ToStored(), row.pointer.ToStored()});
      auto where = [&] {
        return Within(t.tname, ", row at page " + std::to_string(row.pointer.page) + " row " +
                                   std::to_string(row.pointer.row));
      };
      Status verified = db_.VerifyRow(def, row.bytes, t.key_columns, values_);
      if (!verified.ok()) {
        if (verified.IsIOError()) return verified;
        // Decode the row in full for the whole message, and to tell a row
        // that does not decode from one whose long value breaks (a long
        // value checked through its pages as decoding it would, not held).
        auto full = db_.DecodeRow(def, row.bytes, true, kLongValuesReadWholeUpTo, unread_);
        // Not expected (VerifyRow fails where DecodeRow does), but the keys
        // then need every value.
        if (full.ok() && !unread_.empty()) full = db_.DecodeRow(def, row.bytes, true);
        if (full.ok()) {
          values_ = std::move(full).value();
        } else {
          if (full.status().IsIOError()) return full.status();
          auto plain = db_.DecodeRow(def, row.bytes, false);
          if (plain.ok())
            Add(DefectKind::kLongValue, row.data_pointer.page, where(), full.status().message());
          else
            Add(DefectKind::kRow, row.data_pointer.page, where(), "row does not decode: " + plain.status().message());
          part.rows_complete = false;
          continue;
        }
      }
      for (size_t i = 0; i < t.plans.size(); ++i) {
        const IndexPlan& plan = t.plans[i];
        if (plan.pointers_only) {
          if (!LeftOut(plan, values_)) part.digests[i].Add(row.pointer.ToStored(), 0);
          continue;
        }
        if (!plan.verifiable || part.unverifiable[i]) continue;
        if (plan.may_fall_back && !LeftOut(plan, values_)) part.pointer_digests[i].Add(row.pointer.ToStored(), 0);
        if (part.fell_back[i]) continue;
        auto key = ExpectedKeyHash(plan, values_, key_);
        if (!key.ok() && plan.may_fall_back && key.status().IsNotSupported()) {
          notes_.push_back({table, i,
                            MakeFinding<Note>(DefectKind::kIndex, row.pointer.page, IndexSubject(where(), plan.name),
                                              "keys not compared with the rows (" + key.status().message() +
                                                  "); the entries are compared with the rows by row pointer and count"),
                            true});
          part.fell_back[i] = true;
          continue;
        }
        if (!key.ok()) {
          notes_.push_back({table, i, MakeFinding<Note>(DefectKind::kIndex, row.pointer.page, IndexSubject(where(), plan.name),
                                                        "key not computed: " + key.status().message())});
          part.unverifiable[i] = true;
          continue;
        }
        if (*key) part.digests[i].Add(row.pointer.ToStored(), **key);
      }
    }
    return Status::OK();
  }

  Database& db_;
  const std::vector<std::unique_ptr<TableState>>& tables_;
  std::span<const PageVisit> visits_;
  PageCounter& counter_;
  std::vector<TablePart> parts_;
  std::vector<Defect> defects_;
  std::vector<PlanNote> notes_;
  std::vector<PageVisit> claimed_;  // pages that are what their map says, to claim in order
  std::vector<Value> values_;       // the key cells of the row being checked
  std::vector<UnreadLongValue> unread_;  // long values the message decoding only followed
  std::vector<uint8_t> key_;        // the key being built
  Status status_;
};

// The check runs in three passes: the tables' definitions and maps; then
// every page the maps name, in file order, so that the file is read once
// from front to back however the tables' pages are interleaved; then the
// indexes and row counts.
class Checker {
 public:
  Checker(Database& db, const CheckOptions& options)
      : db_(db), options_(options), claims_(db.pager().page_count(), 0) {}

  Result<CheckReport> Run() {
    CheckFileEnd();
    auto global = db_.GlobalUsageMap();
    if (!global.ok() && global.status().IsIOError()) return global.status();
    if (!global.ok())
      Add(DefectKind::kUsageMap, 1, Subject{"the database", "", "", ""}, "global page map: " + global.status().message());
    // (The global map marks the pages past the end as free, room for the
    // file to grow into: no damage there.)
    CheckSystemTables();
    CheckCatalogLayout();
    // The catalog's own definition is part of what we check.
    std::unordered_map<uint32_t, std::string> seen;
    for (const auto& entry : TablesToCheck()) {
      auto [it, fresh] = seen.emplace(entry.table_page(), entry.name);
      if (!fresh) {
        Add(DefectKind::kCatalog, entry.table_page(), TableSubject(entry.name),
            "catalog entry names the same table definition as table " + Quote(it->second));
        continue;
      }
      ++report_.tables;
      JET_RETURN_IF_ERROR(PrepareTable(entry));
    }
    std::sort(visits_.begin(), visits_.end());
    JET_RETURN_IF_ERROR(RunRowPasses());
    for (auto& t : tables_) JET_RETURN_IF_ERROR(FinishTable(*t));
    if (global.ok()) JET_RETURN_IF_ERROR(NoteOwnedPagesOutsideMaps(*global));
    return std::move(report_);
  }

 private:
  // A file that does not end on a page boundary was cut short or grown by
  // something other than Jet; the bytes after the last whole page are lost.
  void CheckFileEnd() {
    const uint64_t size = db_.pager().file_size(), page_size = db_.page_size();
    if (size % page_size != 0)
      Add(DefectKind::kPage, db_.pager().page_count(), Subject{"the database", "", "", ""},
          "the file ends in a partial page: " + std::to_string(size % page_size) + " bytes after its last whole page (" +
              std::to_string(page_size) + " bytes each)");
  }

  // Pages a usage map names beyond the end of the file: the file was cut
  // short, or the map is damaged.
  void AddPastEnd(const UsageMap& map, uint32_t where, const Subject& object, const std::string& what) {
    if (map.pages_past_end() == 0) return;
    Add(DefectKind::kUsageMap, where, object,
        what + " names " + std::to_string(map.pages_past_end()) + " pages past the end of the file (" +
            std::to_string(db_.pager().page_count()) + " pages), the first " + std::to_string(map.first_page_past_end()));
  }

  // A catalog that lacks a system table every database has has lost rows,
  // however sound the rest looks (a zeroed catalog page leaves no tables).
  void CheckSystemTables() {
    const std::vector<std::string> missing = db_.MissingSystemTables();
    if (!missing.empty())
      Add(DefectKind::kCatalog, db_.catalog_def().page, Subject{"the catalog (MSysObjects)", "MSysObjects", "", ""},
          MissingSystemTablesMessage(missing));
  }

  // Jet writes the catalog's own definition and nobody alters it: one that
  // is not Jet's layout is damaged, however well it parses (a column number
  // or offset changed reads other bytes as the cell).
  void CheckCatalogLayout() {
    const std::vector<std::string> differences = CatalogLayoutDifferences(db_.catalog_def());
    const Subject catalog = TableSubject(db_.catalog_def().name);
    for (const auto& d : differences) {
      // A difference that begins with a quoted column or index name is
      // about that column or index.
      Subject at = catalog;
      for (const char* kind : {"column", "index"}) {
        const std::string lead = std::string(kind) + " \"";
        if (!d.starts_with(lead)) continue;
        const size_t end = d.find('"', lead.size());
        if (end == std::string::npos) continue;
        const std::string name = d.substr(lead.size(), end - lead.size());
        at.text += ", " + std::string(kind) + " " + Quote(name);
        (kind[0] == 'c' ? at.column : at.index) = name;
      }
      Add(DefectKind::kCatalog, db_.catalog_def().page, at,
          "the catalog's definition is none of Jet's layouts of it: " + d);
    }
  }

  // The catalog's table entries, and the catalog itself where no entry
  // names it: its pages are checked even when its rows are gone.
  std::vector<CatalogEntry> TablesToCheck() const {
    std::vector<CatalogEntry> tables = db_.Tables();
    const uint32_t catalog_page = db_.catalog_def().page;
    for (const auto& e : tables)
      if (e.table_page() == catalog_page) return tables;
    CatalogEntry catalog;
    catalog.id = static_cast<int32_t>(catalog_page);
    catalog.name = db_.catalog_def().name;
    catalog.type = kObjectTypeTable;
    catalog.flags = kCatalogSystemFlags;
    tables.insert(tables.begin(), catalog);
    return tables;
  }

  // Jet leaves the data pages it frees with their old owner and rows; such a
  // page outside every map is no damage, but told, as its rows are not the
  // table's. Only the free pages (of the global map) that no map or index
  // claimed are read for this.
  Status NoteOwnedPagesOutsideMaps(const UsageMap& free_pages) {
    std::unordered_map<uint32_t, size_t> by_definition;
    for (size_t i = 0; i < tables_.size(); ++i) by_definition.emplace(tables_[i]->def.page, i);
    struct Left {
      uint64_t pages = 0;
      uint32_t first = 0;
    };
    std::vector<Left> left(tables_.size());
    for (uint32_t p : free_pages.pages()) {
      if (p == 0 || claims_[p] != 0) continue;
      JET_ASSIGN_OR_RETURN(auto page, db_.pager().Read(p));
      if (page[0] != static_cast<uint8_t>(PageType::kData)) continue;
      auto owner = by_definition.find(U32(page, PageLayout::kOwnerOffset));
      if (owner == by_definition.end()) continue;
      if (left[owner->second].pages++ == 0) left[owner->second].first = p;
    }
    for (size_t i = 0; i < tables_.size(); ++i)
      if (left[i].pages > 0)
        AddNote(DefectKind::kPage, left[i].first, TableSubject(tables_[i]->def.name),
                std::to_string(left[i].pages) +
                    " data pages name the table as their owner but lie outside its usage map (the first " +
                    std::to_string(left[i].first) + "): pages Jet freed and left as they were; their rows are not the table's");
    return Status::OK();
  }

  void Add(DefectKind kind, uint32_t page, const Subject& object, const std::string& message) {
    report_.defects.push_back(MakeFinding<Defect>(kind, page, object, message));
  }

  void AddNote(DefectKind kind, uint32_t page, const Subject& object, const std::string& message) {
    report_.notes.push_back(MakeFinding<Note>(kind, page, object, message));
  }

  // Records that `page` belongs to `owner`; a page claimed twice is a defect.
  void Claim(uint32_t page, uint32_t owner_tag, const Subject& object) {
    if (page >= claims_.size()) return;
    if (claims_[page] != 0 && claims_[page] != owner_tag) {
      Add(DefectKind::kPage, page, object,
          "page is also claimed by the table defined on page " + std::to_string(claims_[page]));
      return;
    }
    claims_[page] = owner_tag;
  }

  Result<std::span<const uint8_t>> Page(uint32_t p) { return db_.pager().Read(p); }

  // First pass: the definition, its maps and what each index should hold.
  Status PrepareTable(const CatalogEntry& entry) {
    const Subject tname = TableSubject(entry.name);
    uint32_t tpage = entry.table_page();
    if (tpage == 0 || tpage >= db_.pager().page_count()) {
      Add(DefectKind::kCatalog, tpage, tname,
          "catalog entry names definition page " + std::to_string(tpage) + ", outside the file");
      return Status::OK();
    }
    auto def_r = db_.ReadTableDef(tpage);
    if (!def_r.ok()) {
      if (def_r.status().IsIOError()) return def_r.status();
      Add(DefectKind::kCatalog, tpage, tname, "table definition is missing or unreadable: " + def_r.status().message());
      return Status::OK();
    }
    auto state = std::make_unique<TableState>();
    TableState& t = *state;
    const uint32_t table_index = static_cast<uint32_t>(tables_.size());
    tables_.push_back(std::move(state));
    t.entry = entry;
    t.tname = tname;
    t.def = std::move(def_r).value();
    TableDef& def = t.def;
    def.name = entry.name;
    for (uint32_t p : def.pages) Claim(p, tpage, tname);

    // Pages of the table's own maps; they are read in the pass over the file.
    auto used = db_.ReadUsageMap(def.used_pages, tname.text);
    if (!used.ok()) {
      if (used.status().IsIOError()) return used.status();
      Add(DefectKind::kUsageMap, def.used_pages.page, tname, "page usage map: " + used.status().message());
    } else {
      t.map_ok = true;
      if (used->pages_past_end() > 0)
        Add(DefectKind::kUsageMap, def.used_pages.page, tname,
            "page usage map names " + std::to_string(used->pages_past_end()) +
                " pages past the end of the file, the first " + std::to_string(used->first_page_past_end()));
      for (uint32_t p : used->pages()) visits_.push_back({p, table_index, -1});
    }
    auto free_map = db_.ReadUsageMap(def.free_pages, tname.text + " (free space)");
    if (!free_map.ok()) {
      if (free_map.status().IsIOError()) return free_map.status();
      Add(DefectKind::kUsageMap, def.free_pages.page, tname, "free space map: " + free_map.status().message());
    } else {
      AddPastEnd(*free_map, def.free_pages.page, tname, "free space map");
    }
    if (free_map.ok() && used.ok()) {
      for (uint32_t p : free_map->pages())
        if (!used->Contains(p))
          Add(DefectKind::kUsageMap, p, tname, "free space map names a page the table does not own");
    }

    // Long value pages of each Memo/OLE column (Jet 4 keeps maps of them).
    for (size_t m = 0; m < def.column_maps.size(); ++m) {
      const auto& cm = def.column_maps[m];
      const ColumnDef* col = def.ColumnByNumber(cm.column_number);
      t.column_names.push_back(ColumnSubject(tname, col, cm.column_number));
      const Subject& cname = t.column_names.back();
      auto lv = db_.ReadUsageMap(cm.used_pages, cname.text);
      if (!lv.ok()) {
        if (lv.status().IsIOError()) return lv.status();
        Add(DefectKind::kUsageMap, cm.used_pages.page, cname, "long value usage map: " + lv.status().message());
        continue;
      }
      AddPastEnd(*lv, cm.used_pages.page, cname, "long value usage map");
      for (uint32_t p : lv->pages()) visits_.push_back({p, table_index, static_cast<int32_t>(m)});
    }

    // A column of a type the engine does not know: its cells are located
    // and bounded like any other, their bytes not interpreted. Jet 3 and
    // Jet 4 files hold only the types Jet writes: there, another type code
    // is a damaged definition.
    for (const auto& c : def.columns) {
      const OpaqueStorage storage = OpaqueStorageOf(c);
      if (storage == OpaqueStorage::kNotOpaque) continue;
      if (!db_.header().ace()) {
        Add(DefectKind::kCatalog, def.page, ColumnSubject(tname, &c, c.number),
            "the definition gives type code " + std::to_string(c.type_code) + ", which Jet does not use");
        continue;
      }
      std::string what =
          "type " + std::to_string(c.type_code) + " is unknown to this engine: its cells are read as the bytes stored ";
      what += storage == OpaqueStorage::kFixedCell ? "(" + std::to_string(c.length) + " bytes in the fixed area)"
                                                   : "(its variable cell)";
      what += ", their values not checked";
      if (storage == OpaqueStorage::kUnknown)
        what += "; declared without a length, its cells may refer to long values elsewhere, so compaction and "
                "repair refuse the table";
      AddNote(DefectKind::kRow, def.page, ColumnSubject(tname, &c, c.number), what);
    }

    // Index plans: what each real index should hold.
    t.plans.resize(def.real_indexes.size());
    for (size_t i = 0; i < def.real_indexes.size(); ++i) {
      IndexPlan& plan = t.plans[i];
      plan.index = &def.real_indexes[i];
      for (const auto& li : def.indexes)
        if (li.real_index == i) plan.name += (plan.name.empty() ? "" : "/") + li.name;
      if (plan.name.empty()) plan.name = "index " + std::to_string(i);
      auto cols = KeyColumnsOf(def, *plan.index, db_.header().sort_order, db_.header().sort_order_version,
                                db_.text_code_page());
      if (!cols.ok()) {
        bool by_pointer = cols.status().IsNotSupported();
        for (const auto& ic : plan.index->columns) {
          const ColumnDef* c = def.ColumnByNumber(ic.column_number);
          if (!c) {
            by_pointer = false;
            break;
          }
          plan.value_positions.push_back(static_cast<size_t>(c - def.columns.data()));
        }
        if (!by_pointer) plan.value_positions.clear();
        plan.pointers_only = by_pointer;
        AddNote(DefectKind::kIndex, plan.index->first_page, IndexSubject(tname, plan.name),
                by_pointer ? "keys not compared with the rows (" + cols.status().message() +
                                 "); the entries are compared with the rows by row pointer and count"
                           : "entries not verified: " + cols.status().message());
        continue;
      }
      plan.columns = std::move(cols).value();
      for (const auto& ic : plan.index->columns) {
        const ColumnDef* c = def.ColumnByNumber(ic.column_number);
        plan.value_positions.push_back(static_cast<size_t>(c - def.columns.data()));
      }
      plan.verifiable = plan.columns.size() == plan.value_positions.size();
      plan.may_fall_back = KeysMayBeRefusedPerRow(plan.columns);
    }
    t.key_columns.assign(def.columns.size(), false);
    for (const auto& plan : t.plans)
      if (plan.verifiable || plan.pointers_only)
        for (size_t pos : plan.value_positions) t.key_columns[pos] = true;
    t.rows_complete = t.map_ok;
    return Status::OK();
  }

  // Second pass: the pages the maps name, in file order. A large file is
  // split in two runs that go at once on their own readers of the file.
  Status RunRowPasses() {
    std::vector<std::unique_ptr<Database>> readers;
    size_t runs = 1;
    if (options_.threads != 1 && visits_.size() >= options_.parallel_min_pages) {
      const size_t wanted = options_.threads != 0 ? options_.threads : std::thread::hardware_concurrency();
      for (size_t i = 1; i < std::min<size_t>(wanted, kMaxRuns); ++i) {
        auto another = db_.OpenAnother();
        // A failed read is told even here, where one reader would do.
        if (!another.ok() && another.status().IsIOError()) return another.status();
        if (!another.ok()) break;  // one reader will do
        readers.push_back(std::move(another).value());
      }
      runs = readers.size() + 1;
    }
    PageCounter counter(options_.progress, options_.progress_step, visits_.size());
    std::vector<std::unique_ptr<RowPass>> passes;
    for (size_t i = 0; i < runs; ++i) {
      const size_t from = visits_.size() * i / runs, to = visits_.size() * (i + 1) / runs;
      Database& reader = i == 0 ? db_ : *readers[i - 1];
      passes.push_back(
          std::make_unique<RowPass>(reader, tables_, std::span<const PageVisit>(visits_).subspan(from, to - from), counter));
    }
    std::vector<std::function<void()>> tasks;
    for (size_t i = 1; i < runs; ++i) tasks.push_back([&pass = *passes[i]] { pass.Run(); });
    // With threads at hand, the index trees are walked beside the rows too.
    std::unique_ptr<Database> index_reader;
    if (runs > 1) {
      auto another = db_.OpenAnother();
      if (!another.ok() && another.status().IsIOError()) return another.status();
      if (another.ok()) index_reader = std::move(another).value();
    }
    if (index_reader)
      tasks.push_back([this, &reader = *index_reader] {
        for (auto& t : tables_)
          for (auto& plan : t->plans) plan.walk = WalkAndDigest(reader, t->def, plan);
      });
    std::vector<std::thread> threads;
    size_t started = 0;
    for (; started < tasks.size(); ++started) {
      try {
        threads.emplace_back(tasks[started]);
      } catch (const std::system_error&) {
        break;  // no thread to be had: the tasks left go on this one
      }
    }
    for (size_t i = started; i < tasks.size(); ++i) tasks[i]();
    passes[0]->Run();
    for (auto& th : threads) th.join();
    counter.Finish();

    for (auto& pass : passes) JET_RETURN_IF_ERROR(pass->status());
    for (auto& pass : passes) {
      for (auto& d : pass->defects()) report_.defects.push_back(std::move(d));
      for (size_t ti = 0; ti < tables_.size(); ++ti) {
        TableState& t = *tables_[ti];
        const RowPass::TablePart& part = pass->parts()[ti];
        t.rows += part.rows;
        t.rows_complete &= part.rows_complete;
        for (size_t i = 0; i < t.plans.size(); ++i) {
          t.plans[i].rows_digest.Merge(part.digests[i]);
          t.plans[i].rows_pointer_digest.Merge(part.pointer_digests[i]);
        }
        t.overflow_targets.insert(t.overflow_targets.end(), part.overflow_targets.begin(), part.overflow_targets.end());
        t.overflow_hops.insert(t.overflow_hops.end(), part.overflow_hops.begin(), part.overflow_hops.end());
      }
      for (auto& note : pass->notes()) {
        IndexPlan& plan = tables_[note.table]->plans[note.plan];
        if (note.fall_back) {
          if (plan.fell_back) continue;  // an earlier run said it first
          report_.notes.push_back(std::move(note.note));
          plan.fell_back = true;
          continue;
        }
        if (!plan.verifiable) continue;  // an earlier run said it first
        report_.notes.push_back(std::move(note.note));
        plan.verifiable = false;
      }
    }
    for (auto& t : tables_)
      for (auto& plan : t->plans)
        if (plan.fell_back) {
          plan.pointers_only = true;
          plan.rows_digest = plan.rows_pointer_digest;
        }
    for (auto& pass : passes)
      for (const PageVisit& v : pass->claimed()) {
        const TableState& t = *tables_[v.table];
        Claim(v.page, t.def.page, v.column_map < 0 ? t.tname : t.column_names[static_cast<size_t>(v.column_map)]);
      }
    return Status::OK();
  }

  // Third pass: row count and indexes.
  Status FinishTable(TableState& t) {
    const TableDef& def = t.def;
    if (t.rows_complete && t.rows != def.row_count) {
      std::string msg = "table definition counts " + std::to_string(def.row_count) + " rows, the table holds " +
                        std::to_string(t.rows);
      // Access keeps the stored count of some system tables (MSysACEs) behind
      // their rows in files it wrote itself; that is not damage.
      if (t.entry.is_system() || def.table_type == kTableTypeSystem)
        AddNote(DefectKind::kRowCount, def.page, t.tname, msg);
      else
        Add(DefectKind::kRowCount, def.page, t.tname, msg);
    }
    report_.rows += t.rows;
    CheckOverflowRows(t);
    for (auto& plan : t.plans) JET_RETURN_IF_ERROR(CheckIndex(def, t.tname, plan, t.rows_complete));
    return Status::OK();
  }

  // Every overflow pointer of a table leads to a row flagged as a target on
  // one of the table's own data pages, and every such row is reached by
  // exactly one pointer. Anything else means a row reads another's bytes or
  // a row is lost: pages swapped or moved, a pointer or a flag damaged.
  void CheckOverflowRows(TableState& t) {
    auto at = [&](uint32_t stored) {
      const RowPointer p = RowPointer::FromStored(stored);
      return Within(t.tname, ", row at page " + std::to_string(p.page) + " row " + std::to_string(p.row));
    };
    auto label = [](uint32_t stored) {
      const RowPointer p = RowPointer::FromStored(stored);
      return "page " + std::to_string(p.page) + " row " + std::to_string(p.row);
    };
    std::sort(t.overflow_targets.begin(), t.overflow_targets.end());
    std::sort(t.overflow_hops.begin(), t.overflow_hops.end());
    auto hop = t.overflow_hops.begin();
    for (uint32_t target : t.overflow_targets) {
      for (; hop != t.overflow_hops.end() && hop->target < target; ++hop)
        Add(DefectKind::kRow, RowPointer::FromStored(hop->pointer).page, at(hop->pointer),
            "overflow pointer leads to " + label(hop->target) +
                ", which is not an overflow target on a data page of this table");
      auto from = hop;
      for (; hop != t.overflow_hops.end() && hop->target == target; ++hop) {}
      const size_t reached = static_cast<size_t>(hop - from);
      if (reached == 0) {
        Add(DefectKind::kRow, RowPointer::FromStored(target).page, at(target),
            "row is flagged as the target of an overflow pointer, but no overflow pointer of the table leads to it");
      } else if (reached > 1) {
        std::string from_text;
        for (auto h = from; h != hop; ++h) from_text += (h == from ? "" : ", ") + label(h->pointer);
        Add(DefectKind::kRow, RowPointer::FromStored(target).page, at(target),
            "overflow row is reached by " + std::to_string(reached) + " overflow pointers (from " + from_text + ")");
      }
    }
    for (; hop != t.overflow_hops.end(); ++hop)
      Add(DefectKind::kRow, RowPointer::FromStored(hop->pointer).page, at(hop->pointer),
          "overflow pointer leads to " + label(hop->target) + ", which is not an overflow target on a data page of this table");
    t.overflow_targets = {};
    t.overflow_hops = {};
  }

  // Every entry the rows call for, sorted by row. Only built for an index
  // whose digest shows a difference.
  Result<std::vector<ExpectedEntry>> CollectExpected(const TableDef& def, IndexPlan& plan) {
    std::vector<ExpectedEntry> out;
    JET_ASSIGN_OR_RETURN(auto cursor, db_.OpenRows(def, RowCursorOptions{true, true}));
    while (true) {
      auto more = cursor->Next();
      if (!more.ok()) {
        if (more.status().IsIOError()) return more.status();
        continue;  // already reported by the scan
      }
      if (!*more) break;
      const RowData& row = cursor->row();
      if (plan.pointers_only) {
        if (!LeftOut(plan, row.values)) out.push_back({row.pointer.ToStored(), 0});
        continue;
      }
      auto key = ExpectedKeyHash(plan, row.values, key_);
      if (!key.ok()) {
        AddNote(DefectKind::kIndex, row.pointer.page, IndexSubject(TableSubject(def.name), plan.name),
                "key not computed: " + key.status().message());
        return key.status();
      }
      if (*key) out.push_back({row.pointer.ToStored(), **key});
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  Status CheckIndex(const TableDef& def, const Subject& tname, IndexPlan& plan, bool rows_complete) {
    const Subject iname = IndexSubject(tname, plan.name);
    const RealIndex& ri = *plan.index;
    auto map = db_.ReadUsageMap(ri.usage_map, iname.text);
    if (!map.ok() && map.status().IsIOError()) return map.status();
    if (!map.ok()) Add(DefectKind::kUsageMap, ri.usage_map.page, iname, "index usage map: " + map.status().message());

    const IndexRef ref{def.name, plan.name, def.page, ri.first_page};
    const IndexWalk walk = plan.walk.done ? std::move(plan.walk) : WalkAndDigest(db_, def, plan);
    if (!walk.status.ok()) {
      if (walk.status.IsIOError()) return walk.status;
      Add(DefectKind::kIndex, ri.first_page, iname, walk.status.message());
      return Status::OK();
    }
    const EntryDigest& index_digest = plan.fell_back ? walk.pointer_digest : walk.digest;
    if (walk.rows_past_end > 0)
      Add(DefectKind::kIndex, walk.first_leaf_past_end, iname,
          std::to_string(walk.rows_past_end) + " entries name rows on pages past the end of the file (" +
              std::to_string(db_.pager().page_count()) + " pages)");
    for (uint32_t p : walk.summary.pages) Claim(p, def.page, iname);
    if (map.ok() && map->pages_past_end() > 0)
      Add(DefectKind::kUsageMap, ri.usage_map.page, iname,
          "index usage map names " + std::to_string(map->pages_past_end()) + " pages past the end of the file");
    if (map.ok())
      for (uint32_t p : walk.summary.pages)
        if (!map->Contains(p)) Add(DefectKind::kUsageMap, p, iname, "index page is missing from the index's usage map");

    if (!(plan.verifiable || plan.pointers_only) || !rows_complete || index_digest == plan.rows_digest)
      return Status::OK();

    // The entries differ from the rows: find out which.
    auto expected_r = CollectExpected(def, plan);
    if (!expected_r.ok() && expected_r.status().IsIOError()) return expected_r.status();
    if (!expected_r.ok()) return Status::OK();  // noted as unverifiable
    std::vector<ExpectedEntry> expected = std::move(expected_r).value();
    uint64_t reported = 0;
    auto note = [&](uint32_t page, const std::string& msg) {
      // One defective index can have thousands of bad entries; a few say enough.
      if (++reported <= 20) Add(DefectKind::kIndex, page, iname, msg);
    };
    auto detail = WalkIndex(db_.pager(), db_.version(), ref, [&](const IndexEntry& e) -> Status {
      std::string at = "entry for page " + std::to_string(e.row.page) + " row " + std::to_string(e.row.row);
      ExpectedEntry probe{e.row.ToStored(), 0};
      auto it = std::lower_bound(expected.begin(), expected.end(), probe);
      if (it == expected.end() || it->row != probe.row) {
        note(e.leaf_page, at + " points at no live row of the table (or at one the index must leave out)");
      } else if (it->seen) {
        note(e.leaf_page, at + " is a second entry for the same row");
      } else {
        it->seen = true;
        if (!plan.pointers_only && it->key_hash != HashBytes(e.key))
          note(e.leaf_page, at + " holds a key that does not match the row");
      }
      return Status::OK();
    });
    if (!detail.ok()) return detail.status().IsIOError() ? detail.status() : Status::OK();
    for (const auto& e : expected)
      if (!e.seen) {
        RowPointer rp = RowPointer::FromStored(e.row);
        note(rp.page, "row at page " + std::to_string(rp.page) + " row " + std::to_string(rp.row) +
                          " has no entry in the index");
      }
    if (reported == 0)
      Add(DefectKind::kIndex, ri.first_page, iname, "the index's entries differ from the table's rows");
    if (reported > 20)
      Add(DefectKind::kIndex, ri.first_page, iname, std::to_string(reported - 20) + " more index defects");
    return Status::OK();
  }

  static constexpr size_t kMaxRuns = 4;

  Database& db_;
  CheckOptions options_;
  std::vector<uint32_t> claims_;  // page -> definition page of the table that uses it
  std::vector<uint8_t> key_;      // the key being built
  std::vector<std::unique_ptr<TableState>> tables_;
  std::vector<PageVisit> visits_;
  CheckReport report_;
};

}  // namespace

const char* DefectKindName(DefectKind kind) {
  switch (kind) {
    case DefectKind::kCatalog: return "catalog";
    case DefectKind::kPage: return "page";
    case DefectKind::kUsageMap: return "usage map";
    case DefectKind::kRow: return "row";
    case DefectKind::kLongValue: return "long value";
    case DefectKind::kIndex: return "index";
    case DefectKind::kRowCount: return "row count";
  }
  return "defect";
}

std::string FormatDefect(const Defect& d) {
  return "page " + std::to_string(d.page) + ": " + DefectKindName(d.kind) + ": " + d.object + ": " + d.message;
}

std::string FormatNote(const Note& n) { return n.object + ": " + n.message; }

Result<CheckReport> CheckDatabase(Database& db, const CheckOptions& options) { return Checker(db, options).Run(); }

}  // namespace jet
