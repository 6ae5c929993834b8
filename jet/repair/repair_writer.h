// The repaired database written while the salvage reads the damaged file:
// every row the salvage keeps goes, with its long values, straight to the
// compaction's writer (compact::CopyWriter), which lays out the repaired
// file densely as a compaction does. Its index entries are built from the
// row's values (or, for an index whose keys this engine cannot build, taken
// from the stored tree with their row pointers moved) and held until the
// table is done: in memory up to a budget, beyond it in sorted runs on a
// scratch file beside the database, merged when the table ends. The damaged
// file is read through the file system, never held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jet/io/env.h"
#include "jet/repair/salvage.h"
#include "jet/repair/scratch_file.h"
#include "jet/util/result.h"

namespace jet::repair {

struct RepairWriteStats {
  uint64_t index_entries = 0;
  uint32_t indexes = 0;
  uint32_t sorted_runs = 0;  // runs of index entries that went to the scratch file
  uint32_t pages = 0;        // of the repaired file
  // Indexes whose keys this engine cannot build, carried over as stored
  // with their row pointers moved: "table \"T\", index N (why)".
  std::vector<std::string> carried_indexes;
};

// What the repair may hold in memory: pages waiting to be written, and
// index entries of the table being written (with their bookkeeping).
// Entries beyond their budget go to the scratch file.
struct MemoryBudget {
  size_t page_bytes = size_t{96} << 20;
  size_t index_entry_bytes = size_t{48} << 20;
};

class RepairWriterImpl;

class RepairWriter final : public salvage::SalvageSink {
 public:
  // `base` is the damaged file in the clear (whole pages are used, a partial
  // last page ignored), read until the writer is gone; `path` names it in
  // errors. The repaired database goes to `out` (empty).
  RepairWriter(const RandomAccessFile& base, JetVersion version, const std::string& path,
               const Scratch& scratch, const MemoryBudget& budget, WritableFile& out, RepairWriteStats* stats);
  ~RepairWriter() override;

  // A failure of the rebuild itself (a row that does not fit a page, an
  // index it cannot encode) is kept and returned by Finish, so that the
  // salvage still counts every table for the report; I/O errors stop it at
  // once.
  Status Start(const HeaderInfo& header, const std::vector<uint32_t>& kept_tables) override;
  Status NewDefinition(uint32_t page, std::span<const uint8_t> bytes) override;
  Status BeginTable(const TableDef& def) override;
  Status RestartTable() override;
  Status Row(const salvage::SalvagedRow& row) override;
  Status EndTable() override;

  // The keys of a row's index entries, encoded on the salvage's thread
  // where a pipe is between (the writer's thread has the rest to do).
  RowPreparer* preparer() override { return preparer_.get(); }

  // Writes what is left (usage maps, the header); the writer is spent.
  Status Finish();

 private:
  Status Keep(Status s);

  std::unique_ptr<RepairWriterImpl> w_;
  std::unique_ptr<RowPreparer> preparer_;
  Status failed_;
};

}  // namespace jet::repair
