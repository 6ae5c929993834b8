// Jet 3 text in the double-byte Windows code pages of East Asia: 932
// (Shift-JIS), 936 (GBK), 949 (Unified Hangul) and 950 (Big5). The system's
// iconv converts them (on glibc its gconv modules, which are part of libc).
// A byte below 0x80 outside a two-byte character is ASCII in all four, so
// text of ASCII only never reaches the converter.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/util/result.h"

namespace jet {

bool IsMultiByteCodePage(uint16_t code_page);

// Fails with Corruption on a byte sequence the code page does not define
// (naming the bytes and where they start) or on text that ends inside a
// character; with NotSupported when the system lacks the converter.
Result<std::u16string> DecodeMultiByteText(std::span<const uint8_t> bytes, uint16_t code_page);

// The stored bytes of `text`; InvalidArgument for a character the code page
// cannot hold.
Result<std::vector<uint8_t>> EncodeMultiByteText(std::u16string_view text, uint16_t code_page);

// Checks multi-byte text that arrives in pieces: Finish() fails exactly when
// DecodeMultiByteText fails on the whole text, with the same error. Given
// `out`, Add also appends the UTF-16 of the characters the pieces so far
// complete: over sound text, all of it together is what DecodeMultiByteText
// gives for the whole (a character cut by a piece's end comes with the next).
class MultiByteValidator {
 public:
  explicit MultiByteValidator(uint16_t code_page) : code_page_(code_page) {}
  void Add(std::span<const uint8_t> piece, std::u16string* out = nullptr);
  Status Finish() const;

 private:
  uint16_t code_page_;
  Status error_;                // the first failure
  std::vector<uint8_t> carry_;  // the start of a character the piece cut
  uint64_t consumed_ = 0;       // bytes before carry_
  bool pending_invalid_ = false;  // carry_ is a bad byte whose message awaits the next byte
};

}  // namespace jet
