// The width of one column's part of an index key, for the types whose keys
// are of one width (index_key.cc writes them): the flag byte and the value
// bytes after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jet/format/index_key.h"
#include "jet/format/value.h"

namespace jet {

// Bytes the key column takes, its flag byte `flag` included: a null value
// is the flag alone (a Yes/No column is never null). 0 for the types whose
// keys vary in width (text, binary, GUID, Decimal and the types ACE added).
inline constexpr size_t FixedKeyColumnBytes(ColumnType type, uint8_t flag) {
  const bool null = flag == kKeyAscendingNull || flag == kKeyDescendingNull;
  switch (type) {
    case ColumnType::kBoolean:
      return 2;
    case ColumnType::kByte:
      return null ? 1 : 2;
    case ColumnType::kInteger:
      return null ? 1 : 3;
    case ColumnType::kLong:
    case ColumnType::kSingle:
      return null ? 1 : 5;
    case ColumnType::kCurrency:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
      return null ? 1 : 9;
    default:
      return 0;
  }
}

}  // namespace jet
