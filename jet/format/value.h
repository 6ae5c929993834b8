// Column types of Jet tables and the decoded values of their cells.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace jet {

// Type codes as stored in a table definition's column entries.
enum class ColumnType : uint8_t {
  kBoolean = 0x01,
  kByte = 0x02,
  kInteger = 0x03,   // 16-bit signed
  kLong = 0x04,      // 32-bit signed
  kCurrency = 0x05,  // 64-bit signed, scaled by 10^4
  kSingle = 0x06,
  kDouble = 0x07,
  kDateTime = 0x08,  // days since 1899-12-30 as a double
  kBinary = 0x09,
  kText = 0x0A,
  kOle = 0x0B,       // long binary
  kMemo = 0x0C,      // long text
  kGuid = 0x0F,      // replication ID
  kNumeric = 0x10,   // Jet 4 Decimal
  // ACE (.accdb) only:
  kComplex = 0x12,   // attachment or multi-value field: the row holds an id into a hidden flat table
  kBigInt = 0x13,    // 64-bit signed
  kDateTimeExtended = 0x14,  // Access 2019: date and time to 100 ns, stored as ASCII digits
};

const char* ColumnTypeName(uint8_t type_code);
bool IsLongValueType(ColumnType type);   // Memo and OLE

// Exact Decimal: sign, scale and a 96..128-bit magnitude (little endian words).
struct Decimal {
  bool negative = false;
  uint8_t precision = 0;
  uint8_t scale = 0;
  std::array<uint32_t, 4> magnitude{};  // magnitude[0] is the least significant word
  bool operator==(const Decimal&) const = default;
};

struct Currency {
  int64_t scaled = 0;  // value * 10000
  bool operator==(const Currency&) const = default;
};

struct DateTime {
  double days = 0;  // days since 1899-12-30; the fraction is the time of day
  bool operator==(const DateTime&) const = default;
};

struct Guid {
  std::array<uint8_t, 16> bytes{};  // as stored in the file
  bool operator==(const Guid&) const = default;
};

struct Bytes {
  std::vector<uint8_t> data;
  bool operator==(const Bytes&) const = default;
};

// A cell's value. Integers of every width are held as int64_t; text as UTF-16
// code units, whatever its encoding in the file.
using Value = std::variant<std::monostate,  // null
                           bool, int64_t, Currency, float, double, DateTime,
                           Bytes, std::u16string, Guid, Decimal>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

}  // namespace jet
