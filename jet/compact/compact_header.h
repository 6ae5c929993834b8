// What the compactor needs from page 0 before it trusts a file: that it is a
// Jet 3 or Jet 4 database (ACE and foreign files are refused), its page size,
// and whether its pages are encrypted (refused: the copy must never be
// written in the clear).
#pragma once

#include <cstdint>
#include <string>

#include "jet/io/env.h"
#include "jet/format/page_layout.h"
#include "jet/util/result.h"

namespace jet::compact {

struct SourceHeader {
  PageLayout layout;
  uint32_t database_key = 0;
};

Result<SourceHeader> ProbeHeader(const RandomAccessFile& file);

}  // namespace jet::compact
