// The database image the writer copies a repaired database from: the
// damaged file, with fresh pages appended for every kept table (its rows in
// their original order, rebuilt Memo values, a usage map naming exactly
// those pages, and index trees rebuilt from the rows' values) and its
// definition pointing at them. Everything the damaged file had in the old
// places is left behind: the writer only follows the new pointers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/result.h"
#include "jet/salvage.h"

namespace jet::repair {

struct ImageStats {
  uint64_t index_entries = 0;
  uint32_t indexes = 0;
};

// `image` holds whole pages only. An index over a text sort order the key
// encoder does not know fails with NotSupported naming it.
Result<std::vector<uint8_t>> BuildRebuildImage(const std::vector<uint8_t>& image, const salvage::SalvageResult& salvaged,
                                               const std::string& path, ImageStats* stats);

}  // namespace jet::repair
