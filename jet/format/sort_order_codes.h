// Code tables of the three "General" text sort orders that Jet uses to build
// index keys: the one of Jet 3, the one of Jet 4 (called "General legacy"
// by later Access versions) and the one Access 2010 brought. The tables
// themselves are generated into sort_order_general97.cc,
// sort_order_general_legacy.cc, sort_order_general_legacy_ext.cc and
// sort_order_general_2010.cc by scripts/gen_sort_order_tables.py.
#pragma once

#include <cstdint>

namespace jet::sort_order {

// How a character takes part in a text key.
enum class CharKind : uint8_t {
  kIgnored = 0,        // leaves no trace in the key
  kSimple = 1,         // inline codes only
  kInternational = 2,  // inline codes plus an accent code in the trailing part
  kUnprintable = 3,    // no inline codes; a positioned code in the trailing part
  kUnprintableExt = 4, // modifies the previous accent code
  kInternationalExt = 5,  // inline codes, optional accent code and a 2-bit "case" flag
  kSignificant = 6,    // Jet 3: inline codes; each code counts for the accent positions
};

// One table word per character:
//   bits 0-2   CharKind
//   bits 3-5   number of inline code bytes (0-4)
//   bits 6-7   number of extra code bytes (0-2): the accent code, the
//              unprintable code or the modifier, depending on the kind
//   bits 8-9   case flag of kInternationalExt (2 or 3)
//   bits 10-12 number of sort codes in the inline bytes: more than one for
//              a character that expands (U+00DF is 's' 's'); Access counts
//              each code as a character when it places accent codes and the
//              marks of unprintable characters
//   bit  13    the codes are too long for a word: bits 16-31 index a side
//              table of whole CharCodes instead
//   bits 16-47 inline code bytes, first byte lowest
//   bits 48-63 extra code bytes, first byte lowest
inline constexpr uint64_t kWideCodesFlag = uint64_t{1} << 13;

// The longest codes of any table.
inline constexpr int kMaxInlineBytes = 8;
inline constexpr int kMaxExtraBytes = 3;

struct CharCodes {
  CharKind kind = CharKind::kIgnored;
  uint8_t inline_len = 0;
  uint8_t inline_bytes[kMaxInlineBytes] = {};
  uint8_t extra_len = 0;
  uint8_t extra_bytes[kMaxExtraBytes] = {};
  uint8_t case_flag = 0;
  uint8_t codes = 0;  // sort codes in inline_bytes (see bits 10-12)
};

// A table word's codes; a word with kWideCodesFlag names an entry of `wide`.
inline CharCodes Unpack(uint64_t word, const CharCodes* wide = nullptr) {
  if ((word & kWideCodesFlag) != 0 && wide != nullptr) return wide[(word >> 16) & 0xFFFF];
  CharCodes c;
  c.kind = static_cast<CharKind>(word & 0x7);
  c.inline_len = static_cast<uint8_t>((word >> 3) & 0x7);
  c.extra_len = static_cast<uint8_t>((word >> 6) & 0x3);
  c.case_flag = static_cast<uint8_t>((word >> 8) & 0x3);
  c.codes = static_cast<uint8_t>((word >> 10) & 0x7);
  for (int i = 0; i < 4; ++i) c.inline_bytes[i] = static_cast<uint8_t>(word >> (16 + 8 * i));
  for (int i = 0; i < 2; ++i) c.extra_bytes[i] = static_cast<uint8_t>(word >> (48 + 8 * i));
  return c;
}

struct CharMapping {
  uint16_t from;  // UTF-16 code unit
  uint8_t to;     // character of the 0-255 table
};

// Jet 3 General: characters 0-255, and the few characters above that fold
// into that range (everything else above 255 is ignored).
extern const uint64_t kGeneral97Codes[256];
extern const CharMapping kGeneral97Mappings[27];

// Jet 4 General: characters 0-255, then 256-65535 without the surrogate
// range D800-DFFF (index = c - 0x100, minus 0x800 above the surrogates).
extern const uint64_t kGeneralLegacyCodes[256];
extern const uint64_t kGeneralLegacyExtCodes[0x10000 - 0x100 - 0x800];

// General of Access 2010 and later: the same ranges as Jet 4's, with the
// side table of its longest entries.
extern const uint64_t kGeneral2010Codes[256];
extern const uint64_t kGeneral2010ExtCodes[0x10000 - 0x100 - 0x800];
extern const CharCodes kGeneral2010WideCodes[];

}  // namespace jet::sort_order
