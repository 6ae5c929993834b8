/*
 * Detects a Jet or ACE file from its first bytes and decodes page 0, whose masked area is hidden
 * under an RC4 keystream from a fixed 4-byte key starting at 0x18. DetectFormat runs first, on a
 * short probe, to choose the page layout; DecodeHeaderPage then needs the whole page of that size
 * and unmasks a copy of it. StoredDatabaseKey and PutStoredDatabaseKey read and write only the 4
 * key bytes, in the stored masked form, by running the same keystream over just the prefix up to
 * the key. PageKey turns that key into the RC4 key of one encrypted page.
 */
#include "jet/format/header_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "jet/util/bytes.h"
#include "jet/util/rc4.h"

namespace jet {
namespace {

constexpr size_t kMagicOffset = 4;
constexpr char kJetMagic[] = "Standard Jet DB";
constexpr char kAceMagic[] = "Standard ACE DB";

// The masked area starts at 0x18; Jet 3 masks 126 bytes, Jet 4 128.
constexpr size_t kMaskedOffset = 0x18;
constexpr std::array<uint8_t, 4> kHeaderKey = {0xC7, 0xDA, 0x39, 0x6B};

constexpr size_t kSortOrderJet3 = 0x3A;
constexpr size_t kCodePage = 0x3C;
constexpr size_t kDatabaseKey = 0x3E;
constexpr size_t kPassword = 0x42;
constexpr size_t kSortOrderJet4 = 0x6E;
constexpr size_t kCreationDate = 0x72;

}  // namespace

Result<FileFormat> DetectFormat(std::span<const uint8_t> head, uint64_t file_size, const std::string& path) {
  if (head.size() < kMagicOffset + 16 || file_size < kJet3PageSize)
    return Status::Corruption(path + ": not a Jet database (the file is too short for a header page)");
  // Compares 15 bytes, the length of either signature text without its terminator.
  auto magic_is = [&](const char* m) { return std::memcmp(head.data() + kMagicOffset, m, 15) == 0; };
  if (head[0] != 0x00 || !(magic_is(kJetMagic) || magic_is(kAceMagic)))
    return Status::Corruption(path + ": not a Jet database (no Jet signature in the header page)");
  const uint8_t version_byte = head[kVersionOffset];
  FileFormat f;
  // The ACE signature, or any version byte of 2 and up, is taken as ACE; bytes above 6 are refused
  // rather than read with a layout that may have changed.
  if (magic_is(kAceMagic) || version_byte >= kVersionAceFirst) {
    if (!IsAceVersionByte(version_byte))
      return Status::NotSupported(path + ": an ACE database (.accdb) of version byte " + std::to_string(version_byte) +
                                  ", which is newer than Access 2019; not supported");
    // Office's document encryption (Access 2007 and later) keeps a nonzero
    // key where Jet 4 keeps its database key; its pages cannot be read here.
    if (StoredDatabaseKey(head) != 0)
      return Status::NotSupported(path +
                                  ": an ACE database (.accdb) encrypted with Office's document encryption; not supported");
    // f.version keeps its default kJet4, the layout ACE files keep.
    f.ace = true;
  } else {
    // Only 0 and 1 reach here under the Jet signature: 0 reads as Jet 3, 1 as Jet 4.
    f.version = version_byte == kVersionJet3 ? JetVersion::kJet3 : JetVersion::kJet4;
  }
  // An ACE or Jet 4 file must hold a whole 4096-byte page; the earlier check only ensured 2048.
  if (file_size < PageSizeOf(f.version))
    return Status::Corruption(path + ": the file is shorter than one page");
  return f;
}

Result<JetVersion> DetectVersion(std::span<const uint8_t> head, uint64_t file_size, const std::string& path) {
  JET_ASSIGN_OR_RETURN(FileFormat f, DetectFormat(head, file_size, path));
  return f.version;
}

Result<HeaderInfo> DecodeHeaderPage(std::span<const uint8_t> page, JetVersion version, const std::string& path) {
  HeaderInfo h;
  h.version = version;
  h.page_size = PageSizeOf(version);
  if (page.size() < h.page_size) return Status::Corruption(path + ": page 0: header page is truncated");
  h.version_byte = page[kVersionOffset];
  // Unmasks a copy, so the caller's page stays as stored.
  h.unmasked_page.assign(page.begin(), page.begin() + h.page_size);
  size_t masked = version == JetVersion::kJet3 ? 126 : 128;
  Rc4Apply(kHeaderKey, std::span<uint8_t>(h.unmasked_page).subspan(kMaskedOffset, masked));
  std::span<const uint8_t> p(h.unmasked_page);

  h.code_page = U16(p, kCodePage);
  h.database_key = U32(p, kDatabaseKey);
  h.pages_encrypted = h.database_key != 0;
  if (version == JetVersion::kJet3) {
    h.sort_order = U16(p, kSortOrderJet3);
    for (size_t i = 0; i < 20; ++i) h.has_password |= p[kPassword + i] != 0;
  } else {
    h.sort_order = U16(p, kSortOrderJet4);
    h.sort_order_version = p[kSortOrderJet4 + 3];
    h.creation_date = F64(p, kCreationDate);
    // Jet 4 additionally masks the password with the creation date's whole days.
    std::array<uint8_t, 4> mask{};
    double days = h.creation_date;
    // Non-finite or out-of-range dates use 0 as their whole days, so the mask is all zero instead
    // of the cast being undefined.
    int32_t whole = std::isfinite(days) && days > -2147483648.0 && days < 2147483648.0
                        ? static_cast<int32_t>(std::floor(days))
                        : 0;
    uint32_t w = static_cast<uint32_t>(whole);
    // The mask is the whole days as little-endian bytes: 36526.75 gives 36526 = 0x8EAE, so the
    // mask is AE 8E 00 00, repeated over the 40 password bytes.
    for (int i = 0; i < 4; ++i) mask[i] = static_cast<uint8_t>(w >> (8 * i));
    for (size_t i = 0; i < 40; ++i) h.has_password |= (p[kPassword + i] ^ mask[i % 4]) != 0;
  }
  return h;
}

std::array<uint8_t, 4> PageKey(uint32_t database_key, uint32_t page_number) {
  // Example: key 0x12345678 on page 1 gives 0x12345679, returned low byte first as 79 56 34 12.
  uint32_t k = database_key ^ page_number;
  return {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16),
          static_cast<uint8_t>(k >> 24)};
}

uint32_t StoredDatabaseKey(std::span<const uint8_t> head) {
  if (head.size() < kDatabaseKey + 4) return 0;
  // RC4 is a stream cipher, so unmasking only the bytes from 0x18 through the key yields the same
  // key bytes as unmasking the whole area.
  std::array<uint8_t, kDatabaseKey + 4 - kMaskedOffset> masked;
  std::copy(head.begin() + kMaskedOffset, head.begin() + kDatabaseKey + 4, masked.begin());
  Rc4Apply(kHeaderKey, masked);
  return U32(masked, kDatabaseKey - kMaskedOffset);
}

void PutStoredDatabaseKey(uint32_t key, uint64_t offset, std::span<uint8_t> bytes) {
  // Returns without change when the span does not overlap the 4 key bytes at 0x3E..0x41.
  if (offset >= kDatabaseKey + 4 || offset + bytes.size() <= kDatabaseKey) return;
  // The mask is the header key's keystream from the start of the masked area.
  std::array<uint8_t, kDatabaseKey + 4 - kMaskedOffset> mask{};
  // RC4 over zeros yields the bare keystream, which is XORed with each key byte to give its stored
  // form.
  Rc4Apply(kHeaderKey, mask);
  for (size_t i = 0; i < 4; ++i) {
    const uint64_t at = kDatabaseKey + i;
    // Writes only the key bytes inside the span: a span at offset 0x40 of 4 bytes gets key bytes 2
    // and 3, at its positions 0 and 1.
    if (at < offset || at >= offset + bytes.size()) continue;
    bytes[static_cast<size_t>(at - offset)] =
        static_cast<uint8_t>(static_cast<uint8_t>(key >> (8 * i)) ^ mask[at - kMaskedOffset]);
  }
}

}  // namespace jet
