// Text as Jet stores it, to UTF-16 and on to UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "jet/result.h"

namespace jet {

// Jet 3 text: one byte per character in the database's (or the column's)
// code page; 0 means Windows-1252. The single-byte Windows code pages are
// known; in any other, text beyond ASCII is NotSupported rather than guessed.
Result<std::u16string> DecodeCodePageText(std::span<const uint8_t> bytes, uint16_t code_page);

// Jet 4 text: UCS-2 little endian, or, when it starts with FF FE, the
// compressed form in which runs of characters below U+0100 take one byte each
// and a 0x00 byte switches between one- and two-byte runs.
Result<std::u16string> DecodeJet4Text(std::span<const uint8_t> bytes);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf8(std::u16string_view text, std::string& out);

}  // namespace jet
