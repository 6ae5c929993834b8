/*
 * Turns stored Jet text into UTF-16, and UTF-16 into UTF-8. Jet 3 bytes are widened one to one
 * through a Windows-1252 table. Jet 4 bytes are read as plain little-endian UCS-2 or, after an FF
 * FE mark, as the compressed form. Utf16ToUtf8 wraps AppendUtf8, which callers can also use to
 * append to a string they keep.
 */
#include "jet/text_codec.h"

namespace jet {
namespace {

// Windows-1252 bytes 0x80..0x9F, from the Unicode Consortium's mapping file
// CP1252.TXT; the five bytes it leaves undefined map to the C1 control of the
// same value. All other bytes equal their code point.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::u16string DecodeCodePageText(std::span<const uint8_t> bytes, uint16_t /*code_page*/) {
  std::u16string out;
  out.reserve(bytes.size());
  // Bytes 0x80..0x9F are looked up at index b - 0x80, so 0x85 reads entry 5; any other byte, such
  // as 0xE9, becomes the code point of equal value, U+00E9.
  for (uint8_t b : bytes) out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
  return out;
}

Result<std::u16string> DecodeJet4Text(std::span<const uint8_t> bytes) {
  std::u16string out;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    out.reserve(bytes.size());
    // Compressed text starts in one-byte mode: FF FE 41 00 3A 04 gives U+0041, then the 00
    // switches to two-byte mode and 3A 04 gives U+043A.
    bool one_byte = true;
    size_t i = 2;
    while (i < bytes.size()) {
      if (bytes[i] == 0x00) {
        one_byte = !one_byte;
        ++i;
        continue;
      }
      if (one_byte) {
        out.push_back(bytes[i]);
        ++i;
      } else {
        if (i + 1 >= bytes.size()) return Status::Corruption("compressed text ends inside a two-byte character");
        out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        i += 2;
      }
    }
    return out;
  }
  // Plain UCS-2 needs an even length; pairs are low byte first, so 41 00 is U+0041.
  if (bytes.size() % 2 != 0) return Status::Corruption("text of odd length " + std::to_string(bytes.size()));
  out.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

void AppendUtf8(std::u16string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain ASCII, the usual case, is copied a run at a time.
    if (text[i] < 0x80) {
      size_t end = i + 1;
      while (end < text.size() && text[end] < 0x80) ++end;
      size_t at = out.size();
      out.resize(at + (end - i));
      for (char* o = out.data() + at; i < end; ++i) *o++ = static_cast<char>(text[i]);
      // When the run stops at a non-ASCII unit, control falls through so that the same unit is
      // encoded below.
      if (i == text.size()) break;
    }
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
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
  // Each unit yields at least one UTF-8 byte, so this reserve is a lower bound.
  out.reserve(text.size());
  AppendUtf8(text, out);
  return out;
}

}  // namespace jet
