// Stored text that arrives in pieces (a Memo read page by page), decoded as
// it comes, so that no whole text is held.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "jet/format/format.h"
#include "jet/format/multibyte_code_pages.h"
#include "jet/util/status.h"

namespace jet {

// Over text that decodes whole, the UTF-16 appended by every Add() and by
// Finish() together is exactly what DecodeCodePageText (Jet 3, in
// `code_page`) or DecodeJet4Text gives for the whole text, wherever the
// pieces are cut: inside a two-byte character of a code page, a UTF-16 code
// unit, or a character or run switch of Jet 4's compressed form. Text that
// would not decode whole fails Add() or Finish() (check it first with
// TextValidator where the error matters: what was appended before stays).
class TextPieceDecoder {
 public:
  TextPieceDecoder(JetVersion version, uint16_t code_page);
  Status Add(std::span<const uint8_t> piece, std::u16string& out);
  Status Finish();

 private:
  void AddCompressed(const uint8_t* p, const uint8_t* end, std::u16string& out);
  void AddPlain(const uint8_t* p, const uint8_t* end, std::u16string& out);

  bool jet3_;
  uint16_t code_page_;
  const char16_t* upper_ = nullptr;              // Jet 3, single-byte code page: bytes 0x80..0xFF
  std::optional<MultiByteValidator> multi_byte_;  // Jet 3, multi-byte code page
  uint8_t head_[2] = {0, 0};  // Jet 4: the first two bytes, which tell the form
  size_t head_size_ = 0;
  bool compressed_ = false;
  bool one_byte_ = true;      // compressed: inside a run of one-byte characters
  bool held_ = false;         // the first byte of a two-byte character (a code unit) arrived
  uint8_t held_byte_ = 0;
};

}  // namespace jet
