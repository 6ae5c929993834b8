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

// The stored bytes of a text or Memo value: UCS-2 for Jet 4, single bytes of
// code page 1252 for Jet 3 (characters beyond it become '?').
std::vector<uint8_t> EncodeText(jet::JetVersion version, const std::u16string& text);

// `values` holds one value per entry of def.columns, in that order. Jet 3
// rows must stay below 256 bytes (this writer does not emit jump tables).
jet::Result<std::vector<uint8_t>> EncodeRow(const jet::TableDef& def, std::span<const jet::Value> values,
                                            LongValueStore* long_values);

}  // namespace jet::writer
