#include "jet/compact/compact_header.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "jet/util/bytes.h"

namespace jet::compact {

namespace {

// The fixed RC4 key Jet masks part of page 0 with (documented by mdbtools
// and Jackcess): 0x6b39dac7, little endian.
constexpr std::array<uint8_t, 4> kHeaderMaskKey = {0xC7, 0xDA, 0x39, 0x6B};
constexpr size_t kMaskedAt = 0x18;
constexpr size_t kDatabaseKeyAt = 0x3E;

void Rc4(std::span<const uint8_t> key, std::span<uint8_t> data) {
  std::array<uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % key.size()]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  int i = 0, j = 0;
  for (auto& b : data) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    b ^= s[(s[i] + s[j]) & 0xFF];
  }
}

}  // namespace

Result<SourceHeader> ProbeHeader(const RandomAccessFile& file) {
  const std::string& path = file.Path();
  if (file.Size() < 0x100) return Status::Corruption(path + ": too short to be a Jet database");
  std::vector<uint8_t> head(0x100);
  JET_RETURN_IF_ERROR(file.Read(0, head));
  static const char kSignature[] = "Standard Jet DB";
  static const char kAceSignature[] = "Standard ACE DB";
  if (head[0] != 0 || std::memcmp(&head[4], kSignature, sizeof kSignature - 1) != 0) {
    if (std::memcmp(&head[4], kAceSignature, sizeof kAceSignature - 1) == 0)
      return Status::NotSupported(path + ": an Access 2007 or later (ACE) database; only Jet 3 and Jet 4 are supported");
    return Status::Corruption(path + ": not a Jet database");
  }
  uint8_t version = head[kVersionOffset];
  if (version > kVersionJet4)
    return Status::NotSupported(path + ": an Access 2007 or later (ACE) database; only Jet 3 and Jet 4 are supported");
  SourceHeader h;
  h.layout = PageLayout::For(version == kVersionJet3 ? JetVersion::kJet3 : JetVersion::kJet4);
  if (file.Size() % h.layout.page_size != 0 || file.Size() / h.layout.page_size < 3)
    return Status::Corruption(path + ": file length " + std::to_string(file.Size()) + " is not a whole number of pages");
  std::vector<uint8_t> masked(head.begin() + kMaskedAt, head.begin() + kMaskedAt + (h.layout.jet4() ? 128 : 126));
  Rc4(kHeaderMaskKey, masked);
  h.database_key = U32(masked, kDatabaseKeyAt - kMaskedAt);
  if (h.database_key != 0)
    return Status::NotSupported(path + ": the database's pages are encrypted; compacting encrypted databases is not supported");
  return h;
}

}  // namespace jet::compact
