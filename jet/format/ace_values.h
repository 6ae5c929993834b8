// Values of the column kinds ACE (.accdb) added to Jet 4's: the extended
// date/time of Access 2019 and the wrapper around a calculated column's value.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "jet/util/result.h"

namespace jet {

// An extended date/time is stored as ASCII digits: the days since
// 0001-01-01 (19 digits), ':', the seconds of the day (12 digits) and the
// 100-nanosecond units of the second (7 digits), in a 42-byte cell.
inline constexpr size_t kDateTimeExtendedDigits = 19 + 1 + 12 + 7;

// The value as "YYYY-MM-DDTHH:MM:SS" with the fraction of a second after a
// '.' where it is not zero (trailing zeros left out), as Date/Time values
// are written. Anything but digits where digits belong, or a date past
// 9999-12-31 or a time past the day, is Corruption.
Result<std::string> DecodeDateTimeExtended(std::span<const uint8_t> bytes);

// A calculated column's cell holds the value Access computed, wrapped: 16
// bytes, the value's length (32-bit), the value, and 3 more bytes (23 in
// all; a fixed calculated column is 39 bytes long).
inline constexpr size_t kCalculatedLengthAt = 16;
inline constexpr size_t kCalculatedValueAt = 20;

// The value inside the wrapper, or Corruption where the wrapper is too short
// for its length field or claims more bytes than it holds.
Result<std::span<const uint8_t>> UnwrapCalculatedValue(std::span<const uint8_t> bytes);

}  // namespace jet
