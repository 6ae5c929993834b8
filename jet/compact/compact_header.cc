#include "jet/compact/compact_header.h"

#include <vector>

#include "jet/format/header_page.h"

namespace jet::compact {

Result<SourceHeader> ProbeHeader(const RandomAccessFile& file) {
  const std::string& path = file.Path();
  if (file.Size() < kHeaderProbeSize) return Status::Corruption(path + ": too short to be a Jet database");
  std::vector<uint8_t> head(kHeaderProbeSize);
  JET_RETURN_IF_ERROR(file.Read(0, head));
  // A file that is no Jet database, or one this engine cannot read, is
  // refused here, before anything is written.
  JET_ASSIGN_OR_RETURN(const JetVersion version, DetectVersion(head, file.Size(), path));
  SourceHeader h;
  h.layout = PageLayout::For(version);
  if (file.Size() % h.layout.page_size != 0 || file.Size() / h.layout.page_size < 3)
    return Status::Corruption(path + ": file length " + std::to_string(file.Size()) + " is not a whole number of pages");
  h.database_key = StoredDatabaseKey(head);
  return h;
}

}  // namespace jet::compact
