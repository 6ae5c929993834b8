// Columns whose type code this engine does not know (Access versions after
// this engine write types such as 70, 71 and 72). Their values are opaque:
// the bytes of the cell as the row stores them, located by the row layout
// like any other cell (a fixed cell of the column's declared length, or the
// column's variable cell), never interpreted.
#pragma once

#include <cstdint>
#include <string>

#include "jet/format/table_def.h"

namespace jet {

// The type codes whose values the engine decodes: every type Access writes
// (IsWrittenColumnType, column_type_codes.h).
bool IsKnownColumnType(uint8_t type_code);

enum class OpaqueStorage {
  kNotOpaque,     // a type the engine knows
  kFixedCell,     // its declared length of bytes in the row's fixed area
  kVariableCell,  // the bytes of its variable cell, at most its declared length
  // A variable column without a declared length, as Memo and OLE columns
  // are declared: its cell may be a reference to a long value on other
  // pages, which a copy that moves long values would leave dangling.
  kUnknown,
};

OpaqueStorage OpaqueStorageOf(const ColumnDef& column);

// Why a column of unknown storage cannot be carried into a new file; empty
// when it can (a known type, or an opaque one whose storage is known).
std::string OpaqueStorageRefusal(const ColumnDef& column);

}  // namespace jet
