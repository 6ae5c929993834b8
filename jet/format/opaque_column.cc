/*
 * Classifies a column by whether the engine knows its type code and, for unknown types, by how the
 * row stores its cell. It also builds the message that refuses a column whose storage cannot be
 * told.
 */
#include "jet/format/opaque_column.h"

#include "jet/format/column_type_codes.h"

namespace jet {
// With ace set to true, types written by both Jet and ACE files count as known.
bool IsKnownColumnType(uint8_t type_code) { return IsWrittenColumnType(type_code, /*ace=*/true); }

OpaqueStorage OpaqueStorageOf(const ColumnDef& c) {
  if (IsKnownColumnType(c.type_code)) return OpaqueStorage::kNotOpaque;
  if (c.is_fixed()) return OpaqueStorage::kFixedCell;
  // A variable column of unknown type is bounded by its declared length. A length of 0 leaves its
  // storage unknown.
  return c.length != 0 ? OpaqueStorage::kVariableCell : OpaqueStorage::kUnknown;
}

std::string OpaqueStorageRefusal(const ColumnDef& c) {
  // The empty string means the column can be carried.
  if (OpaqueStorageOf(c) != OpaqueStorage::kUnknown) return {};
  return "column \"" + c.name + "\" has type " + std::to_string(c.type_code) +
         ", which this engine does not know, and no declared length: its cells may refer to long values "
         "elsewhere in the file, which a new file would not carry";
}

}  // namespace jet
