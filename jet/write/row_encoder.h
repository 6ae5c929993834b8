// Turns a row of values into the bytes Jet stores for it (null mask, fixed
// area, variable data and its offset table), the reverse of the reader's row
// layout. The generator of test databases writes every row with it; the
// repair writes the catalog rows of tables it recovers. Memo and OLE contents are handed to a LongValueStore, which decides
// whether they stay in the row or go to long value pages.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/util/result.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"

namespace jet::writer {

class LongValueStore {
 public:
  virtual ~LongValueStore() = default;
  // The cell for `data`: the 12-byte reference, followed by the data itself
  // when it is kept in the row.
  virtual jet::Result<std::vector<uint8_t>> Store(const jet::ColumnDef& column, std::span<const uint8_t> data) = 0;
};

// The stored bytes of a text or Memo value: UCS-2 for Jet 4, the bytes of
// `code_page` for Jet 3 (0: Windows-1252), the reverse of the reader's
// decoding, so text read from a Jet 3 file is written back as the same bytes.
// A character the code page cannot hold is InvalidArgument, never replaced.
jet::Result<std::vector<uint8_t>> EncodeText(jet::JetVersion version, const std::u16string& text,
                                             uint16_t code_page = 0);

// `values` holds one value per entry of def.columns, in that order. Jet 3
// rows must stay below 256 bytes (this writer does not emit jump tables).
// Jet 3 text is written in the column's code page, else in `code_page` (the
// database's, as its header names it or as it was read).
jet::Result<std::vector<uint8_t>> EncodeRow(const jet::TableDef& def, std::span<const jet::Value> values,
                                            LongValueStore* long_values, uint16_t code_page = 0);

}  // namespace jet::writer
