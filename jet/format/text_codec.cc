/*
 * Converts between stored text and UTF-16, and UTF-16 to UTF-8. Single-byte code pages decode
 * bytes below 0x80 as they are and the rest through a 128-entry table of the upper half, code page
 * 0 standing for 1252; multi-byte code pages go to their own encoder and decoder. Jet 4 text is
 * either plain little-endian UTF-16 or, after the bytes FF FE, compressed runs of one-byte and
 * two-byte characters. TextValidator checks pieces of text, fed in order, against the same rules
 * without decoding, and its Finish gives the errors the decoders would give.
 */
#include "jet/format/text_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jet/format/code_pages.h"

namespace jet {

namespace {

Status UndecodableCodePage(uint16_t code_page) {
  return Status::NotSupported("text in code page " + std::to_string(code_page) +
                              ", which this engine cannot decode beyond ASCII");
}

}  // namespace

// Unlike the encoder and decoder, which read code page 0 as 1252, this reports 0 as not known.
bool IsKnownCodePage(uint16_t code_page) {
  return code_page != 0 && (CodePageUpperHalf(code_page) != nullptr || IsMultiByteCodePage(code_page));
}

Result<std::vector<uint8_t>> EncodeCodePageText(std::u16string_view text, uint16_t code_page) {
  // The multi-byte test uses the code page as given, before 0 becomes 1252.
  if (IsMultiByteCodePage(code_page)) return EncodeMultiByteText(text, code_page);
  const char16_t* upper = CodePageUpperHalf(code_page == 0 ? 1252 : code_page);
  std::vector<uint8_t> out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<uint8_t>(c));
      continue;
    }
    // With no table, end and hit are both null and compare equal, so every character from 0x80 up
    // is refused.
    const char16_t* end = upper ? upper + 128 : nullptr;
    const char16_t* hit = upper ? std::find(upper, end, c) : nullptr;
    if (hit == end) {
      char cp[8];
      std::snprintf(cp, sizeof cp, "%04X", static_cast<unsigned>(c));
      return Status::InvalidArgument("the character U+" + std::string(cp) + " cannot be written in code page " +
                                     std::to_string(code_page == 0 ? 1252 : code_page));
    }
    // Position in the table gives the byte: entry 5 encodes as 0x85; where a table lists a
    // character twice, the first entry is used.
    out.push_back(static_cast<uint8_t>(0x80 + (hit - upper)));
  }
  return out;
}

Status DecodeCodePageTextInto(std::span<const uint8_t> bytes, uint16_t code_page, std::u16string& out) {
  if (IsMultiByteCodePage(code_page)) {
    JET_ASSIGN_OR_RETURN(out, DecodeMultiByteText(bytes, code_page));
    return Status::OK();
  }
  const char16_t* upper = CodePageUpperHalf(code_page == 0 ? 1252 : code_page);
  // One UTF-16 unit per byte, so out is sized up front and written through a pointer.
  out.resize(bytes.size());
  char16_t* o = out.data();
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      *o++ = b;
    } else if (upper) {
      *o++ = upper[b - 0x80];
    } else {
      // Bytes below 0x80 decode without a table; only a higher byte makes a missing table an
      // error.
      return UndecodableCodePage(code_page);
    }
  }
  return Status::OK();
}

Result<std::u16string> DecodeCodePageText(std::span<const uint8_t> bytes, uint16_t code_page) {
  std::u16string out;
  JET_RETURN_IF_ERROR(DecodeCodePageTextInto(bytes, code_page, out));
  return out;
}

Status DecodeJet4TextInto(std::span<const uint8_t> bytes, std::u16string& out) {
  out.clear();
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  // FF FE marks compressed text, which starts in one-byte mode after those two bytes: FF FE 41 42
  // 00 3B 04 gives "AB" then U+043B.
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    out.reserve(n);
    bool one_byte = true;
    size_t i = 2;
    while (i < n) {
      if (one_byte) {
        // A run of one-byte characters goes up to the next 0x00, which
        // switches to two-byte characters.
        const void* zero = std::memchr(p + i, 0, n - i);
        const size_t end = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : n;
        const size_t at = out.size();
        out.resize(at + (end - i));
        char16_t* o = out.data() + at;
        for (size_t k = i; k < end; ++k) *o++ = p[k];
        i = end;
        if (zero) {
          one_byte = false;
          ++i;
        }
        continue;
      }
      // A 0x00 at the start of a character in a two-byte run switches back to one-byte characters.
      if (p[i] == 0x00) {
        one_byte = true;
        ++i;
        continue;
      }
      if (i + 1 >= n) return Status::Corruption("compressed text ends inside a two-byte character");
      out.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
      i += 2;
    }
    return Status::OK();
  }
  // Plain text is two bytes per unit, low byte first; an empty span gives an empty string.
  if (n % 2 != 0) return Status::Corruption("text of odd length " + std::to_string(n));
  out.resize(n / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return Status::OK();
}

Result<std::u16string> DecodeJet4Text(std::span<const uint8_t> bytes) {
  std::u16string out;
  JET_RETURN_IF_ERROR(DecodeJet4TextInto(bytes, out));
  return out;
}

TextValidator::TextValidator(JetVersion version, uint16_t code_page)
    : jet3_(version == JetVersion::kJet3), code_page_(code_page) {
  // A table exists for the page (0 read as 1252); for Jet 3 a multi-byte page counts as known too,
  // and its pieces go to a separate validator.
  jet3_known_page_ = CodePageUpperHalf(code_page == 0 ? 1252 : code_page) != nullptr;
  if (jet3_ && IsMultiByteCodePage(code_page)) {
    multi_byte_.emplace(code_page);
    jet3_known_page_ = true;
  }
}

void TextValidator::Add(std::span<const uint8_t> piece) {
  const uint8_t* p = piece.data();
  size_t n = piece.size();
  if (jet3_) {
    if (multi_byte_) multi_byte_->Add(piece);
    if (!jet3_known_page_)
      for (size_t i = 0; i < n && !jet3_high_; ++i) jet3_high_ = p[i] >= 0x80;
    size_ += n;
    return;
  }
  // The first two bytes say whether the text is compressed.
  while (n > 0 && size_ < 2) {
    if (size_ == 0) first_ = *p;
    else compressed_ = first_ == 0xFF && *p == 0xFE;
    ++p, --n, ++size_;
  }
  size_ += n;
  // Plain text is only counted here; Finish checks that the count is even.
  if (compressed_) AddCompressed(p, n);
}

// The decoder's rules: a 0x00 byte that starts a character switches between
// one- and two-byte runs; in a two-byte run every character takes two bytes.
void TextValidator::AddCompressed(const uint8_t* p, size_t n) {
  const uint8_t* end = p + n;
  while (p < end) {
    // The second byte of a two-byte character is taken whatever its value, as the decoder does.
    if (half_) {
      half_ = false;
      ++p;
    } else if (one_byte_) {
      const void* zero = std::memchr(p, 0, static_cast<size_t>(end - p));
      // In a one-byte run every byte up to the next 0x00 is fine; with none, the piece ends inside
      // the run.
      if (zero == nullptr) return;
      p = static_cast<const uint8_t*>(zero) + 1;
      one_byte_ = false;
    } else if (*p == 0x00) {
      one_byte_ = true;
      ++p;
    } else {
      half_ = true;
      ++p;
    }
  }
}

Status TextValidator::Finish() const {
  if (jet3_) {
    if (multi_byte_) return multi_byte_->Finish();
    // As in DecodeCodePageTextInto, missing tables fail only when a byte from 0x80 up was seen.
    if (!jet3_known_page_ && jet3_high_) return UndecodableCodePage(code_page_);
    return Status::OK();
  }
  if (compressed_) {
    // Same message as DecodeJet4TextInto for text that stops after a two-byte character's first
    // byte.
    if (half_) return Status::Corruption("compressed text ends inside a two-byte character");
    return Status::OK();
  }
  if (size_ % 2 != 0) return Status::Corruption("text of odd length " + std::to_string(size_));
  return Status::OK();
}

// Appends to out without clearing it.
void AppendUtf8(std::u16string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain ASCII, the usual case, is copied a run at a time.
    if (text[i] < 0x80) {
      size_t end = i + 1;
      while (end < text.size() && text[end] < 0x80) ++end;
      size_t at = out.size();
      out.resize(at + (end - i));
      for (char* o = out.data() + at; i < end; ++i) *o++ = static_cast<char>(text[i]);
      if (i == text.size()) break;
    }
    uint32_t c = text[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner is written as U+FFFD.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Two bytes up to U+07FF: U+00E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // One byte per unit, the least the result can take; non-ASCII text grows past it.
  out.reserve(text.size());
  AppendUtf8(text, out);
  return out;
}

}  // namespace jet
