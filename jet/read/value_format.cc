/*
 * Turns decoded Jet values into text. Dates go from a day count through a civil calendar
 * conversion. Currency and 128-bit decimals become exact decimal strings, and GUIDs a braced form.
 * Doubles and singles take their shortest round-trip form, and byte data becomes Base64. Base64
 * and Base64Stream share one group encoder and one tail encoder. The stream keeps up to two
 * leftover bytes between Add calls, and Finish must follow the last piece to emit the padded tail.
 */
#include "jet/read/value_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace jet {
namespace {

// Proleptic Gregorian date of a day count relative to 1970-01-01 (the civil
// calendar algorithm: eras of 400 years, March-based years).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves the origin 719468 days back to 0000-03-01, so each 146097-day era starts on March 1 and
  // leap days fall at a year's end; the era uses floor division for negative counts.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, which belong to the next
  // year; y adds one for them.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

constexpr int64_t kDaysFrom1899To1970 = 25569;  // 1899-12-30 .. 1970-01-01

}  // namespace

std::string FormatDateTime(const DateTime& dt) {
  double days = dt.days;
  // Beyond about 8200 years either side of 1899, the value is printed as a number instead.
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) return "invalid date " + FormatDouble(days);
  // Jet counts whole days from 1899-12-30 (negative before it) and keeps the
  // time of day as the unsigned fraction, also for negative days.
  double whole = std::trunc(days);
  // The fraction is taken unsigned: -1.25 gives day -1 and 0.25, so 1899-12-29T06:00:00, not 18:00
  // as a floor would give.
  double frac = std::fabs(days - whole);
  int64_t ms = std::llround(frac * 86400000.0);
  int64_t day = static_cast<int64_t>(whole);
  // Rounding can reach a whole day: 0.9999999999 rounds to 86400000 ms, which carries into the
  // day, away from zero like the whole part.
  if (ms >= 86400000) {
    ms -= 86400000;
    day += days < 0 ? -1 : 1;
  }
  int64_t y;
  unsigned m, d;
  // Day 25569 counted from 1899-12-30 is 1970-01-01, the origin CivilFromDays expects.
  CivilFromDays(day - kDaysFrom1899To1970, y, m, d);
  int64_t secs = ms / 1000;
  int millis = static_cast<int>(ms % 1000);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                        static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (millis != 0) {
    std::snprintf(buf, sizeof buf, ".%03d", millis);
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out;
}

std::string FormatCurrency(const Currency& c) {
  bool neg = c.scaled < 0;
  // Negating through unsigned keeps the most negative value exact; -123400 prints as "-12.3400".
  uint64_t mag = neg ? 0 - static_cast<uint64_t>(c.scaled) : static_cast<uint64_t>(c.scaled);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", neg ? "-" : "", static_cast<unsigned long long>(mag / 10000),
                static_cast<unsigned long long>(mag % 10000));
  return buf;
}

std::string FormatDecimal(const Decimal& d) {
  // Repeated division of the 128-bit magnitude by 10.
  std::array<uint32_t, 4> w = d.magnitude;
  std::string digits;
  auto is_zero = [&] { return w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0; };
  while (!is_zero()) {
    uint64_t rem = 0;
    for (int i = 3; i >= 0; --i) {
      // w[3] is the most significant word; each pass divides from the top down, carrying the
      // remainder, and the last remainder is the lowest remaining digit, so digits fill least
      // significant first.
      uint64_t cur = (rem << 32) | w[i];
      w[i] = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
  }
  size_t scale = d.scale;
  while (digits.size() < scale + 1) digits.push_back('0');
  std::string out;
  // A negative zero prints without a sign.
  bool all_zero = digits.find_first_not_of('0') == std::string::npos;
  if (d.negative && !all_zero) out.push_back('-');
  for (size_t i = digits.size(); i-- > 0;) {
    out.push_back(digits[i]);
    if (i == scale && scale > 0) out.push_back('.');
  }
  return out;
}

std::string FormatGuid(const Guid& g) {
  const auto& b = g.bytes;
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the four characters of each of the `groups` whole groups of three
// bytes at `d` to `o`; returns the end.
char* EncodeBase64Groups(const uint8_t* d, size_t groups, char* o) {
  // Two output characters per lookup: 12 bits of input at a time.
  static const auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> t{};
    // Entry k holds the characters for the high and low six bits of a 12-bit value.
    for (size_t k = 0; k < t.size(); ++k) t[k] = {kBase64Alphabet[k >> 6], kBase64Alphabet[k & 63]};
    return t;
  }();
  for (const uint8_t* end = d + 3 * groups; d < end; d += 3) {
    // The three bytes make 24 bits; the top and bottom 12 each index the pair table.
    uint32_t v = (d[0] << 16) | (d[1] << 8) | d[2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 4095].data(), 2);
    o += 4;
  }
  return o;
}

// The last group of one or two bytes, padded with '='.
char* EncodeBase64Tail(const uint8_t* d, size_t n, char* o) {
  if (n == 0) return o;
  // Missing bytes count as zero bits: one byte gives two characters and "==", two bytes give three
  // and "=".
  uint32_t v = (d[0] << 16) | (n > 1 ? d[1] << 8 : 0);
  *o++ = kBase64Alphabet[v >> 18];
  *o++ = kBase64Alphabet[(v >> 12) & 63];
  *o++ = n > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=';
  *o++ = '=';
  return o;
}

}  // namespace

std::string Base64(const std::vector<uint8_t>& data) {
  // Sized once and filled in place: large OLE values make this a hot loop.
  std::string out((data.size() + 2) / 3 * 4, '=');
  const size_t groups = data.size() / 3;
  char* o = EncodeBase64Groups(data.data(), groups, out.data());
  EncodeBase64Tail(data.data() + 3 * groups, data.size() - 3 * groups, o);
  return out;
}

void Base64Stream::Add(std::span<const uint8_t> piece, std::string& out) {
  const uint8_t* d = piece.data();
  size_t n = piece.size();
  // Held bytes are topped up to three first; a piece too short to finish the group is kept and
  // nothing is written.
  if (held_ > 0) {
    while (held_ < 3 && n > 0) held_bytes_[held_++] = *d++, --n;
    if (held_ < 3) return;
    const size_t at = out.size();
    out.resize(at + 4);
    EncodeBase64Groups(held_bytes_, 1, out.data() + at);
    held_ = 0;
  }
  const size_t groups = n / 3;
  const size_t at = out.size();
  out.resize(at + 4 * groups);
  EncodeBase64Groups(d, groups, out.data() + at);
  // held_ is zero here and the groups took every whole three, so at most two bytes are kept.
  for (size_t i = 3 * groups; i < n; ++i) held_bytes_[held_++] = d[i];
}

void Base64Stream::Finish(std::string& out) {
  char tail[4];
  // Emits the tail of zero to two held bytes and clears them, so the stream can start a new value.
  out.append(tail, static_cast<size_t>(EncodeBase64Tail(held_bytes_, held_, tail) - tail));
  held_ = 0;
}

std::string FormatDouble(double d) {
  char buf[64];
  // std::to_chars with no format gives the shortest text that reads back to the same value.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string FormatSingle(float f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

}  // namespace jet
