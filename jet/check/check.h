// The consistency check of a whole database: page types and owners, usage
// maps, rows, long values, index entries, row counts and the catalog. It
// reports every defect it finds rather than stopping at the first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/read/database.h"
#include "jet/io/progress.h"
#include "jet/util/result.h"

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

// What the check found at one place. `object` names the table, index,
// column or map concerned as text for people; `table`, `index` and `column`
// hold the same names as fields for programs (empty where the finding names
// none).
struct Finding {
  DefectKind kind = DefectKind::kPage;
  uint32_t page = 0;     // where it was found (0 when no single page)
  std::string object;    // table, index or map concerned
  std::string message;
  std::string table;
  std::string index;
  std::string column;
};

// Damage: the file contradicts the format or itself.
struct Defect : Finding {};

// What could not be verified and why, or what Access itself leaves so (not
// damage), e.g. an index over a text collation the key encoder does not know.
struct Note : Finding {};

struct CheckReport {
  std::vector<Defect> defects;
  std::vector<Note> notes;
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
  // Told of the pages the maps name as they are read, as the step
  // `progress_step`.
  Progress* progress = nullptr;
  const char* progress_step = "checking";
};

// Checks an open database. A failed Status means the walk itself could not
// go on (e.g. an I/O error), not that the file has defects.
Result<CheckReport> CheckDatabase(Database& db, const CheckOptions& options = {});

// "page 12: index: table "Orders", index "PrimaryKey": ..." for output.
std::string FormatDefect(const Defect& d);

// "table "Orders", index "PrimaryKey": entries not verified: ..." for output.
std::string FormatNote(const Note& n);

}  // namespace jet
