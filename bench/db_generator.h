// Writes a large, realistic Jet 3, Jet 4 or ACE database for the benchmarks
// (the format is the template's).
//
// The system catalog comes from a small database Access wrote (the
// template): its pages are copied as they are, new MSysObjects rows are
// added for the generated tables and the catalog's indexes are rebuilt with
// them. Everything else is written with the engine's page builders and key
// encoder: tables with a numeric primary key and secondary indexes on a
// number, a date and a text column, Memo and OLE values of mixed lengths
// (in the row, on one long value page, or chained over many), a chosen share
// of deleted rows spread over the pages, overflow rows whose bytes live on
// another page, and the orphaned pages of a dropped table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/io/env.h"
#include "jet/format/format.h"
#include "jet/util/status.h"

namespace bench {

struct GeneratorOptions {
  std::string template_path;  // a small, sound database of the wanted format
  std::string out_path;       // must not exist
  uint64_t target_bytes = 10u << 20;
  double deleted_share = 0.2;   // of the rows written
  double overflow_share = 0.02; // of the live rows
  uint64_t seed = 1;
  // A further table, "Archiv", of this many rows, each with an OLE value of
  // about `large_value_bytes` (a little more from row to row) and a Memo of
  // a quarter of that many characters, chained over full long value pages
  // as compaction writes them. The values stream into their pages; the
  // generator never holds one whole.
  uint32_t large_values = 0;
  uint64_t large_value_bytes = 100u << 20;
};

struct GeneratedTable {
  std::string name;
  uint64_t live_rows = 0;
  uint64_t deleted_rows = 0;
  uint64_t overflow_rows = 0;
  uint64_t long_values = 0;  // stored outside the row
  uint32_t first_index_page = 0;  // the first leaf of its first secondary index
  uint32_t long_value_page = 0;   // a page in the middle of its first chained OLE value (0: none)
  uint32_t memo_page = 0;         // ... and of its first chained Memo of large values (0: none)
};

struct GeneratorReport {
  std::vector<GeneratedTable> tables;  // the dropped table last
  uint32_t pages = 0;
  uint32_t page_size = 0;
  jet::JetVersion version = jet::JetVersion::kJet4;
};

jet::Status GenerateDatabase(jet::Env& env, const GeneratorOptions& options, GeneratorReport* report);

}  // namespace bench
