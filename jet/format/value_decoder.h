// Turns the stored bytes of one cell into a Value.
#pragma once

#include <cstdint>
#include <span>

#include "jet/util/result.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"

namespace jet {

// For every type except Memo and OLE. `code_page` decodes Jet 3 text.
Result<Value> DecodeCellValue(const ColumnDef& column, std::span<const uint8_t> bytes, JetVersion v,
                              uint16_t code_page);
// The same into `value`: text is decoded into the string `value` already
// holds, reusing its room, so that the rows of a table decoded one after the
// other into the same values allocate nothing for their text. On failure
// `value` holds nothing to be used.
Status DecodeCellValueInto(const ColumnDef& column, std::span<const uint8_t> bytes, JetVersion v, uint16_t code_page,
                           Value& value);

// The contents of a Memo (text) or OLE (bytes) cell, already gathered.
Result<Value> DecodeLongValueContents(const ColumnDef& column, std::span<const uint8_t> bytes, JetVersion v,
                                      uint16_t code_page);

}  // namespace jet
