// Text keys in the "General" sort orders: Jet 3's, Jet 4's and the one of
// Access 2010. A text key is the characters' inline sort codes, followed by
// trailing parts that only matter between strings whose inline codes are
// equal: accents, unprintable characters and (Jet 4) the case of a few
// scripts. The 2010 order builds its keys as Jet 4 does, from its own code
// tables. The code tables are in sort_order_codes.h.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "jet/format/index_key.h"
#include "jet/format/sort_order_codes.h"

namespace jet {

namespace so = sort_order;

namespace {

// Cuts a text to what Jet indexes: the first 255 characters, without
// trailing spaces.
std::u16string_view IndexedPart(std::u16string_view text) {
  if (text.size() > kMaxIndexedTextChars) text = text.substr(0, kMaxIndexedTextChars);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

void Invert(std::vector<uint8_t>& out, size_t from) {
  for (size_t i = from; i < out.size(); ++i) out[i] = static_cast<uint8_t>(~out[i]);
}

// Most characters of real text have nothing but inline codes. Their table
// word is read in place: building a whole CharCodes for each one costs more
// than the rest of the key together.
struct PlainWord {
  so::CharKind kind;
  uint8_t inline_len;
  uint8_t codes;
  uint32_t inline_bytes;  // first byte lowest
};

PlainWord ReadPlainWord(uint64_t word) {
  return PlainWord{static_cast<so::CharKind>(word & 0x7), static_cast<uint8_t>((word >> 3) & 0x7),
                   static_cast<uint8_t>((word >> 10) & 0x7), static_cast<uint32_t>(word >> 16)};
}

// Writes a word's inline codes as the general path writes a CharCodes's:
// all kMaxInlineBytes of them (those past the word's four are zero), of
// which the next character keeps the first inline_len.
uint8_t* PutInlineBytes(uint8_t* o, const PlainWord& w) {
  for (int i = 0; i < 4; ++i) o[i] = static_cast<uint8_t>(w.inline_bytes >> (8 * i));
  for (int i = 4; i < so::kMaxInlineBytes; ++i) o[i] = 0;
  return o + w.inline_len;
}

// ---- Jet 3 --------------------------------------------------------------

so::CharCodes Jet3Codes(char16_t c) {
  if (c <= 0xFF) return so::Unpack(so::kGeneral97Codes[c]);
  for (const auto& m : so::kGeneral97Mappings)
    if (m.from == c) return so::Unpack(so::kGeneral97Codes[m.to]);
  return so::CharCodes{};  // no Jet 3 equivalent: ignored
}

// Accent codes of Jet 3 are 4-bit values packed high nibble first.
class NibbleWriter {
 public:
  explicit NibbleWriter(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  void Put(uint8_t nibble) {
    nibble &= 0x0F;
    if (high_next_) {
      bytes_.push_back(static_cast<uint8_t>(nibble << 4));
    } else {
      bytes_.back() |= nibble;
    }
    high_next_ = !high_next_;
  }

 private:
  std::vector<uint8_t>& bytes_;
  bool high_next_ = true;
};

// ---- Jet 4 --------------------------------------------------------------

// Surrogates are not in the tables: their codes follow from their value.
so::CharCodes SurrogateCodes(char16_t c) {
  int code;
  if (c < 0xDC00) {
    code = c - 10238;
  } else {
    // A low surrogate's offset depends on where it falls in its block of 1024.
    int in_block = (c - 0xDC00) % 1024;
    int shift = in_block < 8 ? 9992 : in_block < 8 + 254 ? 9990 : in_block < 8 + 2 * 254 ? 9988
              : in_block < 8 + 3 * 254 ? 9986 : 9984;
    code = c - shift;
  }
  so::CharCodes codes;
  codes.kind = so::CharKind::kInternational;  // inline codes plus an accent code
  codes.inline_len = 2;
  codes.inline_bytes[0] = static_cast<uint8_t>(code >> 8);
  codes.inline_bytes[1] = static_cast<uint8_t>(code);
  codes.codes = 1;
  codes.extra_len = 1;
  codes.extra_bytes[0] = 0x3F;
  return codes;
}

// The code tables of one order of the Jet 4 kind.
struct Jet4Tables {
  const uint64_t* first;    // characters 0-255
  const uint64_t* ext;      // 256-65535 without the surrogates
  const so::CharCodes* wide;  // entries too long for a word, or null
  // Whether characters whose keys the tables leave open are refused (see
  // Uncovered); the Jet 4 order has none that Access's keys did not settle.
  bool refuse_uncovered;
};

constexpr Jet4Tables kLegacyTables{so::kGeneralLegacyCodes, so::kGeneralLegacyExtCodes, nullptr, false};
constexpr Jet4Tables k2010Tables{so::kGeneral2010Codes, so::kGeneral2010ExtCodes, so::kGeneral2010WideCodes, true};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Why the character at `i` of `text` has no key the tables give, or null:
// a surrogate outside a pair (their codes are computed for pairs), or an
// entry of an odd number of inline bytes above one, whose count of sort codes
// (which places the accents after it) the tables do not say.
const char* Uncovered(std::u16string_view text, size_t i, const so::CharCodes& codes) {
  const char16_t c = text[i];
  if (IsHighSurrogate(c) && (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1]))) return "a surrogate outside a pair";
  if (IsLowSurrogate(c) && (i == 0 || !IsHighSurrogate(text[i - 1]))) return "a surrogate outside a pair";
  if (codes.inline_len > 1 && codes.inline_len % 2 == 1) return "its code tables leave its count of sort codes open";
  return nullptr;
}

// The table word of a character outside the surrogate range.
uint64_t Jet4Word(const Jet4Tables& tables, char16_t c) {
  if (c <= 0xFF) return tables.first[c];
  size_t index = c - 0x100u;
  if (c > 0xDFFF) index -= 0x800;
  return tables.ext[index];
}

so::CharCodes Jet4Codes(const Jet4Tables& tables, char16_t c) {
  if (c <= 0xFF) return so::Unpack(tables.first[c], tables.wide);
  if (c >= 0xD800 && c <= 0xDFFF) return SurrogateCodes(c);
  size_t index = c - 0x100u;
  if (c > 0xDFFF) index -= 0x800;
  return so::Unpack(tables.ext[index], tables.wide);
}

constexpr uint8_t kEndOfText = 0x01;
constexpr uint8_t kEndOfKeyText = 0x00;
constexpr uint8_t kAccentFiller = 0x02;  // accent code of a plain character
constexpr uint8_t kUnprintableMark = 0x06;
constexpr uint8_t kCaseFlagsStart = 0x80;
constexpr uint8_t kCaseFlagIgnored = 0x03;  // trailing flags of this value are left out
constexpr uint8_t kCaseFlagsEnd[] = {0xFF, 0x02, 0x80, 0xFF, 0x80};
constexpr uint8_t kCaseFlagsBeforeUnprintables = 0xFF;

// The accent part of a Jet 4 key: one code per character that has inline
// codes, up to the last character with a real accent.
struct AccentPart {
  bool started = false;
  std::vector<uint8_t> bytes;
  int chars = 0;              // characters the part accounts for so far
  int modifier_prefix = 0;    // 1 when the part began with a lone modifier

  // `position` counts sort codes, not characters: a character that
  // expands takes one accent code per sort code (its table entry holds
  // them, or the missing ones are plain).
  void Add(int position, const so::CharCodes& codes) {
    started = true;
    if (chars < position) {
      bytes.insert(bytes.end(), static_cast<size_t>(position - chars), kAccentFiller);
      chars = position;
    }
    if (codes.kind != so::CharKind::kUnprintableExt) {
      const int n = std::max<int>(codes.codes, 1);
      const int given = std::min<int>(codes.extra_len, n);
      bytes.insert(bytes.end(), codes.extra_bytes, codes.extra_bytes + given);
      bytes.insert(bytes.end(), static_cast<size_t>(n - given), kAccentFiller);
      chars += n;
    } else if (!bytes.empty()) {
      // A modifier changes the accent of the character before it.
      bytes.back() = static_cast<uint8_t>(bytes.back() + codes.extra_bytes[0]);
    } else {
      bytes.push_back(codes.extra_bytes[0]);
      modifier_prefix = 1;
    }
  }
};

}  // namespace

void AppendJet3GeneralText(std::u16string_view text, bool ascending, std::vector<uint8_t>& out) {
  text = IndexedPart(text);
  const size_t start = out.size();
  // Room for the longest inline codes; cut back to what was written.
  out.resize(start + so::kMaxInlineBytes * text.size());
  uint8_t* o = out.data() + start;
  std::vector<uint8_t> accents;
  NibbleWriter accent_nibbles(accents);
  bool have_accents = false;
  int plain_since_accent = 0;  // significant letters since the last accent
  for (char16_t c : text) {
    if (c <= 0xFF) {
      // Without accent code, a character adds its inline codes and no more.
      const uint64_t word = so::kGeneral97Codes[c];
      const PlainWord w = ReadPlainWord(word);
      const bool has_accent = w.kind == so::CharKind::kInternational && ((word >> 6) & 0x3) != 0;
      if (!has_accent) {
        o = PutInlineBytes(o, w);
        if (w.kind == so::CharKind::kSignificant) plain_since_accent += w.codes;
        continue;
      }
    }
    so::CharCodes codes = Jet3Codes(c);
    std::memcpy(o, codes.inline_bytes, sizeof codes.inline_bytes);
    o += codes.inline_len;
    if (codes.kind == so::CharKind::kSignificant) {
      // An expansion of significant letters (U+00DF: 's' 's') counts each.
      plain_since_accent += codes.codes;
    } else if (codes.kind == so::CharKind::kInternational && codes.extra_len > 0) {
      if (!have_accents) {
        accent_nibbles.Put(0);
        have_accents = true;
      }
      for (; plain_since_accent > 0; --plain_since_accent) accent_nibbles.Put(kAccentFiller);
      accent_nibbles.Put(codes.extra_bytes[0]);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  if (have_accents) {
    accent_nibbles.Put(0);
    out.insert(out.end(), accents.begin(), accents.end());
  } else {
    out.push_back(kEndOfKeyText);
  }
  if (!ascending) Invert(out, start);
}

namespace {

Status AppendJet4KindText(const Jet4Tables& tables, std::u16string_view text, bool ascending,
                          std::vector<uint8_t>& out) {
  text = IndexedPart(text);
  const size_t start = out.size();
  // Room for the longest inline codes; cut back to what was written.
  out.resize(start + so::kMaxInlineBytes * text.size());
  uint8_t* o = out.data() + start;
  AccentPart accents;
  std::vector<uint8_t> unprintables;
  bool have_unprintables = false;
  std::vector<uint8_t> case_flags;
  bool have_case_flags = false;
  int position = 0;  // sort codes so far: an expanding character counts each
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0xD800 || c > 0xDFFF) {
      // Characters with inline codes only; the rest take the general path.
      const uint64_t word = Jet4Word(tables, c);
      const PlainWord w = ReadPlainWord(word);
      const bool inline_only = (word & so::kWideCodesFlag) == 0 &&
                               (w.kind == so::CharKind::kIgnored || w.kind == so::CharKind::kSimple ||
                                w.kind == so::CharKind::kSignificant);
      const bool uncovered = tables.refuse_uncovered && w.inline_len > 1 && w.inline_len % 2 == 1;
      if (inline_only && !uncovered) {
        if (w.inline_len > 0) {
          o = PutInlineBytes(o, w);
          position += w.codes;
        }
        continue;
      }
    }
    so::CharCodes codes = Jet4Codes(tables, c);
    if (tables.refuse_uncovered) {
      if (const char* why = Uncovered(text, i, codes)) {
        out.resize(start);
        char id[16];
        std::snprintf(id, sizeof id, "U+%04X", static_cast<unsigned>(c));
        return Status::NotSupported(std::string("the key of ") + id + " at character " + std::to_string(i + 1) +
                                    " is unknown (" + why + ")");
      }
    }
    const int here = position;
    if (codes.inline_len > 0) {
      std::memcpy(o, codes.inline_bytes, sizeof codes.inline_bytes);
      o += codes.inline_len;
      position += codes.codes;
    }
    switch (codes.kind) {
      case so::CharKind::kIgnored:
      case so::CharKind::kSimple:
      case so::CharKind::kSignificant:
        break;
      case so::CharKind::kInternational:
        accents.Add(here, codes);
        break;
      case so::CharKind::kInternationalExt:
        if (codes.extra_len > 0) accents.Add(here, codes);
        case_flags.push_back(codes.case_flag);
        have_case_flags = true;
        break;
      case so::CharKind::kUnprintableExt:
        if (codes.extra_bytes[0] != 0) accents.Add(here, codes);
        break;
      case so::CharKind::kUnprintable: {
        // The position counts the accent codes that stand before this
        // character, written or still to come.
        int where = here;
        if (accents.started)
          where = static_cast<int>(accents.bytes.size()) + (here - accents.chars) - accents.modifier_prefix;
        uint16_t mark = static_cast<uint16_t>((7 + 4 * where) | 0x8000);
        unprintables.push_back(static_cast<uint8_t>(mark >> 8));
        unprintables.push_back(static_cast<uint8_t>(mark));
        unprintables.push_back(kUnprintableMark);
        unprintables.insert(unprintables.end(), codes.extra_bytes, codes.extra_bytes + codes.extra_len);
        have_unprintables = true;
        break;
      }
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  out.push_back(kEndOfText);

  // Trailing plain accents say nothing and are left out.
  while (!accents.bytes.empty() && accents.bytes.back() <= kAccentFiller) accents.bytes.pop_back();
  out.insert(out.end(), accents.bytes.begin(), accents.bytes.end());
  if (have_case_flags || have_unprintables) {
    out.push_back(kEndOfText);
    out.push_back(kEndOfText);
    if (have_case_flags) {
      while (!case_flags.empty() && case_flags.back() == kCaseFlagIgnored) case_flags.pop_back();
      // Three 2-bit flags per byte, first flag in the highest pair.
      for (size_t i = 0; i < case_flags.size(); i += 3) {
        uint8_t b = kCaseFlagsStart;
        for (size_t j = 0; j < 3 && i + j < case_flags.size(); ++j)
          b |= static_cast<uint8_t>(case_flags[i + j] << ((2 - j) * 2));
        out.push_back(b);
      }
      out.insert(out.end(), std::begin(kCaseFlagsEnd), std::end(kCaseFlagsEnd));
      if (have_unprintables) out.push_back(kCaseFlagsBeforeUnprintables);
    }
    if (have_unprintables) {
      out.push_back(kEndOfText);
      out.insert(out.end(), unprintables.begin(), unprintables.end());
    }
  }
  if (!ascending) {
    out.push_back(kEndOfKeyText);
    Invert(out, start);
  }
  out.push_back(kEndOfKeyText);
  return Status::OK();
}

}  // namespace

void AppendJet4GeneralText(std::u16string_view text, bool ascending, std::vector<uint8_t>& out) {
  // The legacy tables refuse nothing.
  (void)AppendJet4KindText(kLegacyTables, text, ascending, out);
}

Status AppendGeneral2010Text(std::u16string_view text, bool ascending, std::vector<uint8_t>& out) {
  return AppendJet4KindText(k2010Tables, text, ascending, out);
}

}  // namespace jet
