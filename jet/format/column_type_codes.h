// Which column type codes Access writes in a table definition, by format.
#pragma once

#include <cstdint>

#include "jet/format/value.h"

namespace jet {

// 0x11, the type of MSysAccessObjects.Data (a long binary Access keeps
// there), written in Jet 3 and Jet 4 files alike.
inline constexpr uint8_t kAccessObjectsDataType = 0x11;

// Whether Access writes `type_code` in the definitions of a file of this
// kind: the types of Jet 3 and Jet 4 everywhere, and in ACE files (`ace`)
// also the complex, BigInt and extended date/time types. Any other code is
// damage.
inline constexpr bool IsWrittenColumnType(uint8_t type_code, bool ace) {
  const bool jet = (type_code >= static_cast<uint8_t>(ColumnType::kBoolean) &&
                    type_code <= static_cast<uint8_t>(ColumnType::kMemo)) ||
                   type_code == static_cast<uint8_t>(ColumnType::kGuid) ||
                   type_code == static_cast<uint8_t>(ColumnType::kNumeric) || type_code == kAccessObjectsDataType;
  const bool ace_only = type_code == static_cast<uint8_t>(ColumnType::kComplex) ||
                        type_code == static_cast<uint8_t>(ColumnType::kBigInt) ||
                        type_code == static_cast<uint8_t>(ColumnType::kDateTimeExtended);
  return jet || (ace && ace_only);
}

}  // namespace jet
