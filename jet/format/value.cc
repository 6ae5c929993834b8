/*
 * Maps stored column type codes to display names, and tells which types are kept as long values
 * outside the row.
 */
#include "jet/format/value.h"

namespace jet {

// Any code with no enumerator, such as 0x0D, 0x0E or 0x11, matches no case and falls through to
// "unknown type".
const char* ColumnTypeName(uint8_t type_code) {
  switch (static_cast<ColumnType>(type_code)) {
    case ColumnType::kBoolean: return "Boolean";
    case ColumnType::kByte: return "Byte";
    case ColumnType::kInteger: return "Integer";
    case ColumnType::kLong: return "Long";
    case ColumnType::kCurrency: return "Currency";
    case ColumnType::kSingle: return "Single";
    case ColumnType::kDouble: return "Double";
    case ColumnType::kDateTime: return "Date/Time";
    case ColumnType::kBinary: return "Binary";
    case ColumnType::kText: return "Text";
    case ColumnType::kOle: return "OLE";
    case ColumnType::kMemo: return "Memo";
    case ColumnType::kGuid: return "Replication ID";
    case ColumnType::kNumeric: return "Decimal";
    case ColumnType::kComplex: return "Complex";
    case ColumnType::kBigInt: return "Large Number";
    case ColumnType::kDateTimeExtended: return "Date/Time Extended";
  }
  return "unknown type";
}

// These two types are the ones DecodeCellValue refuses; their gathered contents go to
// DecodeLongValueContents instead.
bool IsLongValueType(ColumnType type) { return type == ColumnType::kMemo || type == ColumnType::kOle; }

}  // namespace jet
