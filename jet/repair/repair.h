// Repair of a damaged database in place. What could be saved (every table
// whose definition reads, every row that decodes, Memo text up to where its
// chain breaks) is written into a new database beside the file, with fresh
// usage maps, row counts and indexes rebuilt from the kept rows; the new file
// is flushed, must pass the check, and then takes the old one's place in one
// rename. An encrypted database stays encrypted with its database key; its
// pages and index keys reach no file in the clear (the scratch file is
// encrypted with a key of its own). A failure at any point leaves the file byte for byte as it was; a
// sound database is not touched at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jet/io/env.h"
#include "jet/io/progress.h"
#include "jet/read/database.h"
#include "jet/util/status.h"

namespace jet {

struct TableRepairReport {
  std::string name;
  uint64_t rows_kept = 0;
  uint64_t rows_dropped = 0;        // did not decode
  uint32_t pages_dropped = 0;       // data pages whose row table did not read
  uint64_t memos_truncated = 0;
  uint64_t oles_nulled = 0;
  uint64_t rows_removed = 0;        // named a table that was removed
  bool usage_map_rebuilt_from_pages = false;  // the map was damaged or incomplete
  // Rows kept from data pages outside the table's usage map (proven live by
  // the table's indexes, or by the database's map of free pages and the row
  // count), and rows on such pages left out for want of that proof.
  uint64_t rows_from_unmapped_pages = 0;
  uint64_t unproven_rows_left = 0;
  uint32_t indexes_rebuilt = 0;
  std::vector<std::string> problems;  // the first few, as found
};

struct RemovedTable {
  std::string name;
  uint32_t page = 0;
  std::string reason;
};

// A table whose catalog row was lost, kept under the name its evidence gave.
struct RecoveredTableReport {
  std::string name;
  uint32_t page = 0;
  std::string evidence;
};

struct RepairReport {
  // The check of the file ran to its end: the report says what it found.
  // When not (the file is missing, in use, or could not be read), the repair
  // did not start and there is nothing to report but the error.
  bool checked = false;
  bool was_sound = false;  // nothing to repair; the file was not touched
  // The file was replaced by the repaired database (also when the flush of
  // its folder failed afterwards and Repair returns that error).
  bool repaired = false;
  std::vector<std::string> defects;  // what the check found first (a few)
  uint64_t defect_count = 0;
  std::vector<TableRepairReport> tables;
  std::vector<RemovedTable> removed_tables;
  std::vector<RecoveredTableReport> recovered_tables;
  // System tables every database has whose definition was lost, written
  // anew without rows (reason: why the old definition was lost).
  std::vector<RemovedTable> rebuilt_tables;
  // Why the catalog's own definition (page 2) was written anew in Jet's
  // layout; empty where it was kept.
  std::string catalog_definition_rebuilt;
  std::vector<std::string> notes;  // what the repair could not decide
  // Indexes whose keys the engine cannot build (a sort order it does not
  // know), carried over from the damaged file as stored, row pointers moved.
  std::vector<std::string> carried_indexes;
  uint32_t pages_before = 0;
  uint32_t pages_after = 0;
  uint64_t trailing_bytes_dropped = 0;  // a partial page at the end of the file
};

struct RepairOptions {
  // Rebuild even a database the check finds sound (used to prove that a
  // rebuild keeps everything).
  bool rebuild_sound = false;
  // What the rebuild may hold in memory: the pages of the repaired copy
  // waiting to be written (at most 256 of them; fewer, and they are written
  // in shorter runs), and the index entries of the table being rebuilt.
  // Entries that do not fit go to a scratch file beside the database
  // (`<name>.repair-keys-<n>.tmp`), which is gone when Repair returns.
  size_t page_memory_bytes = size_t{96} << 20;
  size_t index_memory_bytes = size_t{48} << 20;
  // Memo and OLE values longer than this are followed through their pages
  // rather than read into memory (the repair is the same either way).
  uint64_t long_values_whole_up_to = kLongValuesReadWholeUpTo;
  // Told of the pages of each step: "checking" the file, "salvaging" its
  // rows (the repaired copy is written as they are read), "verifying" the
  // copy.
  Progress* progress = nullptr;
};

// Repairs `path` (following a symbolic link to the file it names). Refuses a
// database that another program holds open (Busy). `report` may be null.
Status Repair(Env& env, const std::string& path, RepairReport* report, const RepairOptions& options = {});

// For compaction (compact::IndexRebuilder): writes to `destination` a
// compacted copy of the sound database read from `source` (as stored,
// encrypted or not), every index built anew from the rows, its pages
// encrypted with `database_key` (0: none), flushed and checked; it fails,
// leaving no copy, when that would not keep all `rows` rows and every table
// whole.
Status RebuildIndexesInCopy(Env& env, const RandomAccessFile& source, const std::string& destination,
                            uint64_t rows, uint32_t database_key, Progress* progress);

// The report as lines of text, with counts per table.
std::string FormatRepairReport(const RepairReport& report);

}  // namespace jet
