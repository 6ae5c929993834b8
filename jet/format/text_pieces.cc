/*
 * Decodes stored text as it arrives in pieces and appends the UTF-16 to the caller's string. The
 * constructor picks the path once: Jet 3 text goes through a multi-byte validator or a single-byte
 * table for bytes 0x80..0xFF, and Jet 4 text goes through the plain or compressed form. Between
 * pieces, only the few bytes still open are kept: the two header bytes, a held low byte and the
 * current run kind. Call Add() for each piece in order, then Finish() once to learn whether the
 * text ended inside a character.
 */
#include "jet/format/text_pieces.h"

#include <cstring>

#include "jet/format/code_pages.h"

namespace jet {

TextPieceDecoder::TextPieceDecoder(JetVersion version, uint16_t code_page)
    : jet3_(version == JetVersion::kJet3), code_page_(code_page) {
  if (!jet3_) return;
  if (IsMultiByteCodePage(code_page))
    multi_byte_.emplace(code_page);
  else
    upper_ = CodePageUpperHalf(code_page == 0 ? 1252 : code_page);
}

Status TextPieceDecoder::Add(std::span<const uint8_t> piece, std::u16string& out) {
  const uint8_t* p = piece.data();
  const uint8_t* end = p + piece.size();
  if (jet3_) {
    if (multi_byte_) {
      multi_byte_->Add(piece, &out);
      return Status::OK();
    }
    for (; p < end; ++p) {
      if (*p < 0x80) {
        out.push_back(*p);
      } else if (upper_) {
        // The table is indexed from 0x80, so byte 0xE9 reads entry 0x69.
        out.push_back(upper_[*p - 0x80]);
      } else {
        return Status::NotSupported("text in code page " + std::to_string(code_page_) +
                                    ", which this engine cannot decode beyond ASCII");
      }
    }
    return Status::OK();
  }
  // The first two bytes say whether the text is compressed (FF FE);
  // otherwise they are its first character.
  while (p < end && head_size_ < 2) {
    head_[head_size_++] = *p++;
    if (head_size_ == 2) {
      compressed_ = head_[0] == 0xFF && head_[1] == 0xFE;
      if (!compressed_) out.push_back(static_cast<char16_t>(head_[0] | (head_[1] << 8)));
    }
  }
  if (compressed_)
    AddCompressed(p, end, out);
  else
    AddPlain(p, end, out);
  return Status::OK();
}

void TextPieceDecoder::AddPlain(const uint8_t* p, const uint8_t* end, std::u16string& out) {
  // A code unit's low byte held back from the previous piece takes this piece's first byte as its
  // high byte. For example, {41} followed by {00 42 00} gives U+0041 and then U+0042.
  if (held_ && p < end) {
    out.push_back(static_cast<char16_t>(held_byte_ | (*p++ << 8)));
    held_ = false;
  }
  for (; end - p >= 2; p += 2) out.push_back(static_cast<char16_t>(p[0] | (p[1] << 8)));
  if (p < end) {
    held_ = true;
    held_byte_ = *p;
  }
}

// DecodeJet4Text's rules: a 0x00 byte that starts a character switches
// between one- and two-byte runs; in a two-byte run every character takes
// two bytes, the second of which may be 0x00.
void TextPieceDecoder::AddCompressed(const uint8_t* p, const uint8_t* end, std::u16string& out) {
  while (p < end) {
    if (held_) {
      out.push_back(static_cast<char16_t>(held_byte_ | (*p++ << 8)));
      held_ = false;
    } else if (one_byte_) {
      // The one-byte run goes up to the next 0x00 in this piece. It is widened in a single resize,
      // and the 0x00 that ends it is dropped as the switch to two-byte characters.
      const void* zero = std::memchr(p, 0, static_cast<size_t>(end - p));
      const uint8_t* stop = zero ? static_cast<const uint8_t*>(zero) : end;
      const size_t at = out.size();
      out.resize(at + static_cast<size_t>(stop - p));
      for (char16_t* o = out.data() + at; p < stop; ++p) *o++ = *p;
      if (zero) {
        one_byte_ = false;
        ++p;
      }
    } else if (*p == 0x00) {
      one_byte_ = true;
      ++p;
    } else {
      // The low byte waits for the next byte as its high byte, even when that byte comes in a
      // later piece or is 0x00.
      held_ = true;
      held_byte_ = *p++;
    }
  }
}

Status TextPieceDecoder::Finish() {
  if (jet3_) return multi_byte_ ? multi_byte_->Finish() : Status::OK();
  // The whole text was a single byte, too short to be either form.
  if (head_size_ == 1) return Status::Corruption("text of odd length 1");
  if (held_ && compressed_) return Status::Corruption("compressed text ends inside a two-byte character");
  if (held_) return Status::Corruption("text of odd length");
  return Status::OK();
}

}  // namespace jet
