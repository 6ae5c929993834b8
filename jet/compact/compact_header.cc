#include "jet/compact/compact_header.h"

#include <cstring>
#include <vector>

#include "jet/format/header_page.h"

namespace jet::compact {

Result<SourceHeader> ProbeHeader(const RandomAccessFile& file) {
  const std::string& path = file.Path();
  if (file.Size() < kHeaderProbeSize) return Status::Corruption(path + ": too short to be a Jet database");
  std::vector<uint8_t> head(kHeaderProbeSize);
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
  h.database_key = StoredDatabaseKey(head);
  return h;
}

}  // namespace jet::compact
