// Makes a large database from a small one for the tests and measurements of
// the compaction: the data pages of one table are repeated `copies` times
// (new pages at the end of the file, added to the table's usage map, which
// becomes a reference map) and each of the table's indexes is rewritten with
// entries for every repeated row, in order. Streams: memory stays small
// whatever the number of copies. The table must be free of long values and
// overflow rows, and its indexes must not be unique.
#pragma once

#include <cstdint>
#include <string>

#include "jet/util/status.h"

namespace compacttest {

jet::Status InflateTable(const std::string& path, const std::string& table, uint32_t copies);

}  // namespace compacttest
