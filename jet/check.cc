/*
 * Checks a whole database by walking its catalog and, for each table, its definition, usage maps,
 * long value maps, rows and real indexes, collecting every problem as a Defect instead of
 * stopping. The Checker shares one vector, claims_, across all tables, mapping each page to the
 * definition page of its first claimant so that a page used twice is caught wherever the second
 * use turns up. Within a table the order matters: index plans are built first, the row scan feeds
 * each plan's digest, and only then is each index walked and its digest compared. A failed Status
 * leaves the check only on an I/O error; other failures become defects or notes.
 */
#include "jet/check.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "jet/index_key.h"
#include "jet/index_page.h"
#include "jet/le_bytes.h"

namespace jet {
namespace {

// 64-bit FNV-1a over the bytes; keys are compared by this hash, so neither the rows' keys nor the
// index's keys need to be kept.
uint64_t HashBytes(std::span<const uint8_t> b) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (uint8_t c : b) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Names the page type byte (a page's first byte) for messages; any other value reads "unknown".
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

// One expected index entry: the row it belongs to and a hash of its key.
struct ExpectedEntry {
  // The 32-bit packed row pointer that is also the sort key of the expected entries.
  uint32_t row;  // RowPointer::ToStored()
  uint64_t key_hash;
  bool seen = false;
  // Orders by row alone, so std::lower_bound in CheckIndex can find an entry from its row pointer;
  // key_hash and seen play no part.
  bool operator<(const ExpectedEntry& o) const { return row < o.row; }
};

// An order-independent digest of a multiset of (row, key) entries. The rows'
// digest is built while the table is scanned and compared with the index's,
// so a sound index costs no memory per row; only an index whose digest
// differs is compared entry by entry to say what is wrong.
struct EntryDigest {
  // Both the wrapping sum and the XOR are commutative, so the result does not depend on the order
  // in which entries are added; count catches entries that cancel out in the XOR.
  uint64_t count = 0, sum = 0, mix = 0;
  void Add(uint32_t row, uint64_t key_hash) {
    // The row term makes the same key in two rows give different values; the +1 lets row 0 add its
    // own term. The shifts and multiplications then spread the bits before they are summed.
    uint64_t z = key_hash + 0x9E3779B97F4A7C15ull * (uint64_t{row} + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    ++count;
    sum += z;
    mix ^= z * 0x2545F4914F6CDD1Dull;
  }
  // Defaulted equality: all three accumulators must match.
  bool operator==(const EntryDigest&) const = default;
};

// One plan per real index. verifiable starts false, becomes true once the key columns are known,
// and goes back to false as soon as one row's key cannot be encoded.
struct IndexPlan {
  const RealIndex* index = nullptr;
  std::string name;
  std::vector<IndexKeyColumn> columns;
  // In the same order as index->columns, so kv in ExpectedKeyHash lines up with columns.
  std::vector<size_t> value_positions;  // into TableDef::columns
  bool verifiable = false;
  EntryDigest rows_digest;
};

class Checker {
 public:
  // claims_ starts at zero for every page, meaning unclaimed; owner tags are definition page
  // numbers, never 0 because CheckTable rejects a table on page 0.
  explicit Checker(Database& db) : db_(db), claims_(db.pager().page_count(), 0) {}

  Result<CheckReport> Run() {
    auto global = db_.GlobalUsageMap();
    // Only an I/O error ends the check; any other failure of the global map is a defect on page 1
    // and the tables are still checked.
    if (!global.ok() && global.status().IsIOError()) return global.status();
    if (!global.ok()) Add(DefectKind::kUsageMap, 1, "the database", "global page map: " + global.status().message());
    // The catalog's own definition is part of what we check.
    std::unordered_map<uint32_t, std::string> seen;
    for (const auto& entry : db_.Tables()) {
      // seen maps a definition page to the first catalog name that used it; a later entry for the
      // same page is reported and skipped, so no table is checked twice.
      auto [it, fresh] = seen.emplace(entry.table_page(), entry.name);
      if (!fresh) {
        Add(DefectKind::kCatalog, entry.table_page(), "table " + Quote(entry.name),
            "catalog entry names the same table definition as table " + Quote(it->second));
        continue;
      }
      ++report_.tables;
      JET_RETURN_IF_ERROR(CheckTable(entry));
    }
    return std::move(report_);
  }

 private:
  void Add(DefectKind kind, uint32_t page, const std::string& object, const std::string& message) {
    report_.defects.push_back({kind, page, object, message});
  }

  // Records that `page` belongs to `owner`; a page claimed twice is a defect.
  void Claim(uint32_t page, uint32_t owner_tag, const std::string& object) {
    // Pages past the end of the file are not recorded here; the usage map checks report them.
    if (page >= claims_.size()) return;
    // The first owner keeps the page, so the message names the earlier table; a repeated claim by
    // the same owner is allowed.
    if (claims_[page] != 0 && claims_[page] != owner_tag) {
      Add(DefectKind::kPage, page, object,
          "page is also claimed by the table defined on page " + std::to_string(claims_[page]));
      return;
    }
    claims_[page] = owner_tag;
  }

  Result<std::span<const uint8_t>> Page(uint32_t p) { return db_.pager().Read(p); }

  Status CheckTable(const CatalogEntry& entry) {
    std::string tname = "table " + Quote(entry.name);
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
    TableDef def = std::move(def_r).value();
    def.name = entry.name;
    // The definition's own pages are claimed first, before its data, long value and index pages.
    for (uint32_t p : def.pages) Claim(p, tpage, tname);

    // Pages of the table's own maps.
    std::vector<uint32_t> data_pages;
    // If this map cannot be read, no rows are scanned and rows_complete stays false, which also
    // turns off the row count and the index entry comparison.
    auto used = db_.ReadUsageMap(def.used_pages, tname);
    if (!used.ok()) {
      if (used.status().IsIOError()) return used.status();
      Add(DefectKind::kUsageMap, def.used_pages.page, tname, "page usage map: " + used.status().message());
    } else {
      if (used->pages_past_end() > 0)
        Add(DefectKind::kUsageMap, def.used_pages.page, tname,
            "page usage map names " + std::to_string(used->pages_past_end()) +
                " pages past the end of the file, the first " + std::to_string(used->first_page_past_end()));
      for (uint32_t p : used->pages()) {
        JET_ASSIGN_OR_RETURN(auto page, Page(p));
        // Bytes 4..7 of a data page hold the definition page of its owner; a page of the wrong
        // type or owner is reported and neither claimed nor scanned.
        uint32_t owner = U32(page, 4);
        if (page[0] != static_cast<uint8_t>(PageType::kData) || owner != tpage) {
          Add(DefectKind::kPage, p, tname,
              std::string("page in the table's usage map is a ") + PageTypeName(page[0]) + " page of owner " +
                  std::to_string(owner) + ", not a data page of this table");
          continue;
        }
        Claim(p, tpage, tname);
        data_pages.push_back(p);
      }
    }
    auto free_map = db_.ReadUsageMap(def.free_pages, tname + " (free space)");
    if (!free_map.ok()) {
      if (free_map.status().IsIOError()) return free_map.status();
      Add(DefectKind::kUsageMap, def.free_pages.page, tname, "free space map: " + free_map.status().message());
    } else if (used.ok()) {
      for (uint32_t p : free_map->pages())
        if (!used->Contains(p))
          Add(DefectKind::kUsageMap, p, tname, "free space map names a page the table does not own");
    }

    // Long value pages of each Memo/OLE column (Jet 4 keeps maps of them).
    for (const auto& cm : def.column_maps) {
      const ColumnDef* col = def.ColumnByNumber(cm.column_number);
      // A column map whose column number has no ColumnDef is named by its number.
      std::string cname = tname + ", column " + (col ? Quote(col->name) : "number " + std::to_string(cm.column_number));
      auto lv = db_.ReadUsageMap(cm.used_pages, cname);
      if (!lv.ok()) {
        if (lv.status().IsIOError()) return lv.status();
        Add(DefectKind::kUsageMap, cm.used_pages.page, cname, "long value usage map: " + lv.status().message());
        continue;
      }
      for (uint32_t p : lv->pages()) {
        JET_ASSIGN_OR_RETURN(auto page, Page(p));
        // A long value page must be a data page with "LVAL" at offset 4.
        if (page[0] != static_cast<uint8_t>(PageType::kData) || std::memcmp(page.data() + 4, "LVAL", 4) != 0)
          Add(DefectKind::kPage, p, cname,
              std::string("page in the column's long value map is a ") + PageTypeName(page[0]) +
                  " page, not a long value page");
        else
          Claim(p, tpage, cname);
      }
    }

    // Index plans: what each real index should hold.
    std::vector<IndexPlan> plans(def.real_indexes.size());
    for (size_t i = 0; i < def.real_indexes.size(); ++i) {
      IndexPlan& plan = plans[i];
      plan.index = &def.real_indexes[i];
      for (const auto& li : def.indexes)
        if (li.real_index == i) plan.name += (plan.name.empty() ? "" : "/") + li.name;
      if (plan.name.empty()) plan.name = "index " + std::to_string(i);
      auto cols = KeyColumnsOf(def, *plan.index, db_.header().sort_order, db_.header().sort_order_version,
                                db_.header().code_page);
      // A key the encoder cannot describe, such as one on an unknown collation, leaves the plan
      // unverifiable with a note, not a defect.
      if (!cols.ok()) {
        report_.notes.push_back(tname + ", index " + Quote(plan.name) + ": entries not verified: " +
                                cols.status().message());
        continue;
      }
      plan.columns = std::move(cols).value();
      for (const auto& ic : plan.index->columns) {
        const ColumnDef* c = def.ColumnByNumber(ic.column_number);
        // The column's position in def.columns, found by pointer difference.
        plan.value_positions.push_back(static_cast<size_t>(c - def.columns.data()));
      }
      plan.verifiable = true;
    }

    // Rows.
    uint64_t rows = 0;
    bool rows_complete = used.ok();
    if (used.ok()) {
      RowCursorOptions opts;
      // The cursor yields raw bytes only; DecodeRow below decodes them, once with long values and,
      // if that fails, once without.
      opts.decode_values = false;
      JET_ASSIGN_OR_RETURN(auto cursor, db_.OpenRows(def, opts));
      while (true) {
        auto more = cursor->Next();
        if (!more.ok()) {
          if (more.status().IsIOError()) return more.status();
          // A non-I/O error from Next is recorded against the current page and the scan goes on;
          // the scan counts as incomplete.
          Add(DefectKind::kRow, cursor->current_page(), tname, more.status().message());
          rows_complete = false;
          continue;
        }
        if (!*more) break;
        ++rows;
        const RowData& row = cursor->row();
        std::string where = tname + ", row at page " + std::to_string(row.pointer.page) + " row " +
                            std::to_string(row.pointer.row);
        auto values = db_.DecodeRow(def, row.bytes, true);
        if (!values.ok()) {
          if (values.status().IsIOError()) return values.status();
          // Tell a row that does not decode from one whose long value breaks.
          auto plain = db_.DecodeRow(def, row.bytes, false);
          if (plain.ok())
            Add(DefectKind::kLongValue, row.data_pointer.page, where, values.status().message());
          else
            Add(DefectKind::kRow, row.data_pointer.page, where, "row does not decode: " + plain.status().message());
          rows_complete = false;
          continue;
        }
        for (auto& plan : plans) {
          if (!plan.verifiable) continue;
          auto key = ExpectedKeyHash(plan, *values, where);
          if (!key.ok()) continue;
          // A key that failed has already made the plan unverifiable, so later rows skip it; a
          // nullopt key adds nothing to the digest.
          if (*key) plan.rows_digest.Add(row.pointer.ToStored(), **key);
        }
      }
    }
    // Counts are compared only after a complete scan, because a partial scan would always fall
    // short.
    if (rows_complete && rows != def.row_count) {
      std::string msg = "table definition counts " + std::to_string(def.row_count) + " rows, the table holds " +
                        std::to_string(rows);
      // Access keeps the stored count of some system tables (MSysACEs) behind
      // their rows in files it wrote itself; that is not damage.
      if (entry.is_system() || def.table_type == kTableTypeSystem)
        report_.notes.push_back(tname + ": " + msg);
      else
        Add(DefectKind::kRowCount, tpage, tname, msg);
    }
    report_.rows += rows;

    // Indexes are checked after the scan, when every plan's rows_digest is complete.
    for (auto& plan : plans) JET_RETURN_IF_ERROR(CheckIndex(def, tname, plan, rows_complete));
    return Status::OK();
  }

  // The hash of the key `values` give in `plan`'s index; nullopt when the
  // index leaves the row out (ignore-nulls and every key column null). A key
  // the encoder cannot build makes the index unverifiable (a note).
  Result<std::optional<uint64_t>> ExpectedKeyHash(IndexPlan& plan, const std::vector<Value>& values,
                                                  const std::string& where) {
    bool all_null = true;
    std::vector<Value> kv;
    kv.reserve(plan.value_positions.size());
    for (size_t pos : plan.value_positions) {
      kv.push_back(values[pos]);
      all_null &= IsNull(kv.back());
    }
    // A row is left out only if the index ignores nulls and every key column is null; one null
    // among several columns still gives an entry.
    if (all_null && plan.index->ignore_nulls()) return std::optional<uint64_t>();
    auto k = EncodeIndexKey(plan.columns, kv);
    if (!k.ok()) {
      report_.notes.push_back(where + ", index " + Quote(plan.name) + ": key not computed: " + k.status().message());
      // Marks the plan unverifiable for the rest of the table; the error is ignored by the row
      // scan but passed on by CollectExpected.
      plan.verifiable = false;
      return k.status();
    }
    return std::optional<uint64_t>(HashBytes(*k));
  }

  // Every entry the rows call for, sorted by row. Only built for an index
  // whose digest shows a difference.
  Result<std::vector<ExpectedEntry>> CollectExpected(const TableDef& def, IndexPlan& plan) {
    std::vector<ExpectedEntry> out;
    // A second full scan, this time with decoded values in row.values; read errors are skipped
    // because the first scan already reported them.
    JET_ASSIGN_OR_RETURN(auto cursor, db_.OpenRows(def, RowCursorOptions{true, true}));
    while (true) {
      auto more = cursor->Next();
      if (!more.ok()) {
        if (more.status().IsIOError()) return more.status();
        continue;  // already reported by the scan
      }
      if (!*more) break;
      const RowData& row = cursor->row();
      auto key = ExpectedKeyHash(plan, row.values, "table " + Quote(def.name));
      if (!key.ok()) return key.status();
      if (*key) out.push_back({row.pointer.ToStored(), **key});
    }
    // Sorted by row so the detailed walk can binary-search it.
    std::sort(out.begin(), out.end());
    return out;
  }

  Status CheckIndex(const TableDef& def, const std::string& tname, IndexPlan& plan, bool rows_complete) {
    std::string iname = tname + ", index " + Quote(plan.name);
    const RealIndex& ri = *plan.index;
    auto map = db_.ReadUsageMap(ri.usage_map, iname);
    if (!map.ok() && map.status().IsIOError()) return map.status();
    // An unreadable index map is a defect, but the tree is still walked.
    if (!map.ok()) Add(DefectKind::kUsageMap, ri.usage_map.page, iname, "index usage map: " + map.status().message());

    const IndexRef ref{def.name, plan.name, def.page, ri.first_page};
    EntryDigest index_digest;
    // The first walk only builds the index's digest; if it fails, one defect is reported and the
    // rest of this index is not checked.
    auto walk = WalkIndex(db_.pager(), db_.version(), ref, [&](const IndexEntry& e) -> Status {
      index_digest.Add(e.row.ToStored(), HashBytes(e.key));
      return Status::OK();
    });
    if (!walk.ok()) {
      if (walk.status().IsIOError()) return walk.status();
      Add(DefectKind::kIndex, ri.first_page, iname, walk.status().message());
      return Status::OK();
    }
    // Walked index pages are claimed for the table, so an index page shared with another table is
    // reported.
    for (uint32_t p : walk->pages) Claim(p, def.page, iname);
    if (map.ok() && map->pages_past_end() > 0)
      Add(DefectKind::kUsageMap, ri.usage_map.page, iname,
          "index usage map names " + std::to_string(map->pages_past_end()) + " pages past the end of the file");
    if (map.ok())
      for (uint32_t p : walk->pages)
        if (!map->Contains(p)) Add(DefectKind::kUsageMap, p, iname, "index page is missing from the index's usage map");

    // The detailed comparison needs a verifiable plan and a complete scan (otherwise the rows'
    // digest lacks rows) and runs only when the digests differ.
    if (!plan.verifiable || !rows_complete || index_digest == plan.rows_digest) return Status::OK();

    // The entries differ from the rows: find out which.
    auto expected_r = CollectExpected(def, plan);
    // A failure here ends this index's check without a defect.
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
      // An entry with no matching row is extra, one whose row was already seen is a duplicate, and
      // one whose hash differs has the wrong key.
      auto it = std::lower_bound(expected.begin(), expected.end(), probe);
      if (it == expected.end() || it->row != probe.row) {
        note(e.leaf_page, at + " points at no live row of the table (or at one the index must leave out)");
      } else if (it->seen) {
        note(e.leaf_page, at + " is a second entry for the same row");
      } else {
        it->seen = true;
        if (it->key_hash != HashBytes(e.key)) note(e.leaf_page, at + " holds a key that does not match the row");
      }
      return Status::OK();
    });
    if (!detail.ok()) return detail.status().IsIOError() ? detail.status() : Status::OK();
    // Expected entries that no index entry marked as seen are rows missing from the index.
    for (const auto& e : expected)
      if (!e.seen) {
        RowPointer rp = RowPointer::FromStored(e.row);
        note(rp.page, "row at page " + std::to_string(rp.page) + " row " + std::to_string(rp.row) +
                          " has no entry in the index");
      }
    // The digests differed, so at least one defect is always reported, even if no single entry
    // could be blamed.
    if (reported == 0)
      Add(DefectKind::kIndex, ri.first_page, iname, "the index's entries differ from the table's rows");
    // E.g. 25 problems give 20 single defects and then "5 more index defects".
    if (reported > 20)
      Add(DefectKind::kIndex, ri.first_page, iname, std::to_string(reported - 20) + " more index defects");
    return Status::OK();
  }

  Database& db_;
  std::vector<uint32_t> claims_;  // page -> definition page of the table that uses it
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
  // Reached only for a value outside the enumerators.
  return "defect";
}

std::string FormatDefect(const Defect& d) {
  return "page " + std::to_string(d.page) + ": " + DefectKindName(d.kind) + ": " + d.object + ": " + d.message;
}

// A fresh Checker per call, so claims_ and the report never carry over between databases.
Result<CheckReport> CheckDatabase(Database& db) { return Checker(db).Run(); }

}  // namespace jet
