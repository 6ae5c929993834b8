// What the compactor needs from page 0 before it trusts a file: that it is a
// Jet 3, Jet 4 or ACE database (foreign files and ACE files under Office's
// document encryption are refused), its page size and its database key. The compactor reads its source's pages in the clear
// (an encrypted source through a DecryptingFile, see page_cipher.h).
#pragma once

#include <cstdint>
#include <string>

#include "jet/io/env.h"
#include "jet/format/page_layout.h"
#include "jet/util/result.h"

namespace jet::compact {

struct SourceHeader {
  PageLayout layout;
  uint32_t database_key = 0;  // as page 0 stores it; nonzero: the file's pages are encrypted
};

Result<SourceHeader> ProbeHeader(const RandomAccessFile& file);

}  // namespace jet::compact
