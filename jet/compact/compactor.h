// The compaction itself: reads the source through its usage maps and hands
// what it reads to the copy's writer (copy_writer.h), which writes a dense
// copy page by page. The copy keeps the header page, every table
// definition, every live row (in its original order), every long value and
// every index entry; deleted rows, overflow indirections, freed pages and
// slack are left behind. Tables whose definition page moves get new ids, and
// every system table column that names objects by id (object_id_columns.h)
// follows, in rows and index keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "jet/compact/compact_verify.h"
#include "jet/io/env.h"
#include "jet/util/status.h"

namespace jet::compact {

struct CompactStats {
  uint32_t source_pages = 0;
  uint32_t written_pages = 0;
  uint32_t tables = 0;
  uint64_t rows = 0;
  // Old table id (definition page) -> new one.
  std::map<uint32_t, uint32_t> table_ids;
  // The tables as the compactor read them, for VerifyCopy (taken when
  // `want_digests` is set).
  bool want_digests = true;
  TableDigests digests;
};

// Writes the copy of the database read from `source` into `out` (empty,
// created by the caller). Does not sync or verify.
Status WriteCompactCopy(const RandomAccessFile& source, WritableFile& out, CompactStats* stats);

}  // namespace jet::compact
