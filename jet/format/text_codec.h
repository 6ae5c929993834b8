// Text as Jet stores it, to UTF-16 and on to UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/multibyte_code_pages.h"
#include "jet/util/result.h"

namespace jet {

// Jet 3 text: bytes in the database's (or the column's) code page; 0 means
// Windows-1252. The single-byte Windows code pages and the double-byte ones
// of East Asia (932, 936, 949, 950) are known; a byte sequence the code page
// does not define is Corruption. In any other code page, text beyond ASCII is
// NotSupported rather than guessed.
Result<std::u16string> DecodeCodePageText(std::span<const uint8_t> bytes, uint16_t code_page);
// The same into `out`, whose room is reused (values decoded row after row
// into the same strings allocate nothing); on failure `out` holds no text
// to be used.
Status DecodeCodePageTextInto(std::span<const uint8_t> bytes, uint16_t code_page, std::u16string& out);

// The reverse: the stored bytes of `text` in `code_page` (0: Windows-1252).
// Every byte a single-byte code page decodes comes back as the same byte; a
// character the code page cannot hold is InvalidArgument.
Result<std::vector<uint8_t>> EncodeCodePageText(std::u16string_view text, uint16_t code_page);

// Whether DecodeCodePageText decodes all text of `code_page` (0 excluded).
bool IsKnownCodePage(uint16_t code_page);

// Jet 4 text: UCS-2 little endian, or, when it starts with FF FE, the
// compressed form in which runs of characters below U+0100 take one byte each
// and a 0x00 byte switches between one- and two-byte runs.
Result<std::u16string> DecodeJet4Text(std::span<const uint8_t> bytes);
// The same into `out`, as DecodeCodePageTextInto.
Status DecodeJet4TextInto(std::span<const uint8_t> bytes, std::u16string& out);

// Checks stored text that arrives in pieces (a Memo read page by page)
// without decoding it: Finish() fails exactly when DecodeCodePageText (Jet 3)
// or DecodeJet4Text would fail on the whole text, with the same error.
class TextValidator {
 public:
  TextValidator(JetVersion version, uint16_t code_page);
  void Add(std::span<const uint8_t> piece);
  Status Finish() const;

 private:
  void AddCompressed(const uint8_t* p, size_t n);

  bool jet3_;
  uint16_t code_page_;
  std::optional<MultiByteValidator> multi_byte_;  // Jet 3 text in a multi-byte code page
  bool jet3_known_page_ = true;  // the code page's upper half is known
  bool jet3_high_ = false;       // a byte beyond ASCII was seen
  uint64_t size_ = 0;
  uint8_t first_ = 0;           // the first byte, until the second decides the form
  bool compressed_ = false;
  bool one_byte_ = true;        // compressed: inside a run of one-byte characters
  bool half_ = false;           // compressed: the first byte of a two-byte character was seen
};

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf8(std::u16string_view text, std::string& out);

}  // namespace jet
