// The consistency check of a whole database: page types and owners, usage
// maps, rows, long values, index entries, row counts and the catalog. It
// reports every defect it finds rather than stopping at the first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/result.h"

namespace jet {

enum class DefectKind {
  kCatalog,    // a catalog entry whose table definition is missing or unreadable
  kPage,       // a page of the wrong type or owner, or claimed twice
  kUsageMap,   // a usage map that cannot be read or names pages it should not
  kRow,        // a row that does not decode
  kLongValue,  // a Memo/OLE value whose chain breaks or loops
  kIndex,      // index entries missing, extra, unsorted or not matching their rows
  kRowCount,   // the table definition's row count differs from the rows found
};

const char* DefectKindName(DefectKind kind);

struct Defect {
  DefectKind kind = DefectKind::kPage;
  uint32_t page = 0;     // where it was found (0 when no single page)
  std::string object;    // table, index or map concerned
  std::string message;
};

struct CheckReport {
  std::vector<Defect> defects;
  // What could not be verified and why (not defects), e.g. an index over a
  // text collation the key encoder does not know.
  std::vector<std::string> notes;
  uint64_t rows = 0;
  uint32_t tables = 0;
  bool sound() const { return defects.empty(); }
};

struct CheckOptions {
  // Rows are read by this many threads at once, each with its own reader of
  // the file; 0: one per processor core. The report is the same either way.
  unsigned threads = 0;
  // Files with fewer data and long value pages are read by one thread.
  size_t parallel_min_pages = 4096;
};

// Checks an open database. A failed Status means the walk itself could not
// go on (e.g. an I/O error), not that the file has defects.
Result<CheckReport> CheckDatabase(Database& db, const CheckOptions& options = {});

// "page 12: index: table "Orders", index "PrimaryKey": ..." for output.
std::string FormatDefect(const Defect& d);

}  // namespace jet
