/*
 * Decodes two ACE value forms. DecodeDateTimeExtended checks the digit fields at their fixed
 * offsets and bounds the day and second. It then turns the day count into a date with DateOfDay
 * and prints it in ISO form. UnwrapCalculatedValue checks the wrapper's length field against the
 * cell and returns the value's bytes in place.
 */
#include "jet/format/ace_values.h"

#include <cstdio>

#include "jet/util/bytes.h"

namespace jet {
namespace {

// Offsets in the digit string: days at 0..18, ':' at 19, seconds at 20..31, units at 32..38.
constexpr size_t kDaysDigits = 19;
constexpr size_t kSecondsAt = kDaysDigits + 1;
constexpr size_t kSecondsDigits = 12;
constexpr size_t kUnitsAt = kSecondsAt + kSecondsDigits;
constexpr size_t kUnitsDigits = 7;

// Days from 0001-01-01 to 9999-12-31, the range Access allows.
constexpr uint64_t kLastDay = 3652058;
constexpr uint64_t kSecondsPerDay = 86400;

// Does no bounds check, so callers check the span's size first. Nineteen digits at most still fit
// a uint64_t.
bool Digits(std::span<const uint8_t> b, size_t at, size_t n, uint64_t& out) {
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (b[i] < '0' || b[i] > '9') return false;
    out = out * 10 + (b[i] - '0');
  }
  return true;
}

// Proleptic Gregorian date of day `n` counted from 0001-01-01 (day 0): whole
// cycles of 400, 100, 4 and 1 years.
void DateOfDay(uint64_t n, unsigned& year, unsigned& month, unsigned& day) {
  year = 1 + 400 * static_cast<unsigned>(n / 146097);
  n %= 146097;
  uint64_t c = n / 36524;
  // Example: day 146096 is 0400-12-31. c=4 becomes 3, giving year 301 and n=36524. Then 24
  // four-year runs give year 397 and n=1460, and y=4 becomes 3, giving year 400 and n=365, which
  // the month walk ends at December 31.
  if (c == 4) c = 3;  // the last day of a 400-year cycle
  year += 100 * static_cast<unsigned>(c);
  n -= c * 36524;
  year += 4 * static_cast<unsigned>(n / 1461);
  n %= 1461;
  uint64_t y = n / 365;
  if (y == 4) y = 3;  // the last day of a leap year
  year += static_cast<unsigned>(y);
  n -= y * 365;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  month = 1;
  for (unsigned m = 0; m < 12; ++m) {
    const unsigned len = kDays[m] + (m == 1 && leap ? 1 : 0);
    if (n < len) break;
    n -= len;
    ++month;
  }
  day = static_cast<unsigned>(n) + 1;
}

}  // namespace

Result<std::string> DecodeDateTimeExtended(std::span<const uint8_t> b) {
  uint64_t days = 0, seconds = 0, units = 0;
  if (b.size() < kDateTimeExtendedDigits || !Digits(b, 0, kDaysDigits, days) || b[kDaysDigits] != ':' ||
      !Digits(b, kSecondsAt, kSecondsDigits, seconds) || !Digits(b, kUnitsAt, kUnitsDigits, units))
    return Status::Corruption("an extended date/time value is not of the stored form (digits:digits)");
  if (days > kLastDay || seconds >= kSecondsPerDay)
    return Status::Corruption("an extended date/time value lies outside 0001-01-01 to 9999-12-31 (day " +
                              std::to_string(days) + ", second " + std::to_string(seconds) + ")");
  unsigned year, month, day;
  DateOfDay(days, year, month, day);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", year, month, day,
                        static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
                        static_cast<unsigned>(seconds % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (units != 0) {
    std::snprintf(buf, sizeof buf, ".%07u", static_cast<unsigned>(units));
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out;
}

Result<std::span<const uint8_t>> UnwrapCalculatedValue(std::span<const uint8_t> b) {
  if (b.size() < kCalculatedValueAt)
    return Status::Corruption("a calculated value of " + std::to_string(b.size()) + " bytes is shorter than its wrapper");
  const uint32_t length = U32(b, kCalculatedLengthAt);
  // Compared against the bytes left instead of adding 20 to length, so a huge length cannot wrap.
  // A 39-byte cell allows at most 19 value bytes.
  if (length > b.size() - kCalculatedValueAt)
    return Status::Corruption("a calculated value claims " + std::to_string(length) + " bytes where its cell holds " +
                              std::to_string(b.size() - kCalculatedValueAt));
  return b.subspan(kCalculatedValueAt, length);
}

}  // namespace jet
