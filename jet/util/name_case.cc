#include "jet/util/name_case.h"

#include <cstdint>
#include <optional>

namespace jet {
namespace {

// The next code point of `s` from `pos` on (advancing `pos`), or nothing for
// a byte that does not start a well-formed UTF-8 sequence (then one byte is
// taken and compared as it is).
std::optional<uint32_t> NextCodePoint(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(pos);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > s.size()) {
    ++pos;
    return std::nullopt;
  }
  uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  pos += length;
  return cp;
}

// The lower-case partner of a capital letter in the ranges Windows file
// names commonly use; any other code point stays as it is.
uint32_t Fold(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // À..Þ, not ×
  if (c == 0x178) return 0xFF;                                // Ÿ
  // Latin Extended-A pairs capital and small letter, capital first; from
  // Ĺ to Ň and from Ź to Ž the capital is the odd one. İ and ı have no
  // partner here (their case mapping depends on the language).
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek Α..Ϋ
  if (c == 0x386) return 0x3AC;                                 // Ά
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;                // Έ Ή Ί
  if (c == 0x38C) return 0x3CC;                                 // Ό
  if (c == 0x38E || c == 0x38F) return c + 0x3F;                // Ύ Ώ
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic А..Я
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;                // Cyrillic Ѐ..Џ
  return c;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t i0 = i, j0 = j;
    const std::optional<uint32_t> ca = NextCodePoint(a, i);
    const std::optional<uint32_t> cb = NextCodePoint(b, j);
    if (ca && cb) {
      if (Fold(*ca) != Fold(*cb)) return false;
    } else if (ca || cb || a[i0] != b[j0]) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

}  // namespace jet
