#include "jet/format/opaque_column.h"

namespace jet {
namespace {

constexpr uint8_t kTypeBinaryLong = 0x11;

}  // namespace

bool IsKnownColumnType(uint8_t type_code) {
  switch (static_cast<ColumnType>(type_code)) {
    case ColumnType::kBoolean:
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kCurrency:
    case ColumnType::kSingle:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
    case ColumnType::kBinary:
    case ColumnType::kText:
    case ColumnType::kOle:
    case ColumnType::kMemo:
    case ColumnType::kGuid:
    case ColumnType::kNumeric:
    case ColumnType::kComplex:
    case ColumnType::kBigInt:
    case ColumnType::kDateTimeExtended:
      return true;
  }
  return type_code == kTypeBinaryLong;
}

OpaqueStorage OpaqueStorageOf(const ColumnDef& c) {
  if (IsKnownColumnType(c.type_code)) return OpaqueStorage::kNotOpaque;
  if (c.is_fixed()) return OpaqueStorage::kFixedCell;
  return c.length != 0 ? OpaqueStorage::kVariableCell : OpaqueStorage::kUnknown;
}

std::string OpaqueStorageRefusal(const ColumnDef& c) {
  if (OpaqueStorageOf(c) != OpaqueStorage::kUnknown) return {};
  return "column \"" + c.name + "\" has type " + std::to_string(c.type_code) +
         ", which this engine does not know, and no declared length: its cells may refer to long values "
         "elsewhere in the file, which a new file would not carry";
}

}  // namespace jet
