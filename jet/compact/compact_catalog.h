// The catalog as the compactor needs it: which tables there are (their
// definition pages, which are their ids) and which ids other objects hold.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "jet/compact/compact_source.h"

namespace jet::compact {

struct CatalogTable {
  uint32_t page = 0;
  std::string name;  // ASCII view
};

struct Catalog {
  std::vector<CatalogTable> tables;  // ascending by page; MSysObjects (page 2) first
  std::set<uint32_t> other_ids;      // ids of objects that are not tables
};

Result<Catalog> ReadCatalog(Source& src);

// An ASCII view of a text cell: Jet 3 bytes as stored, Jet 4 text as the
// reader decodes it (UCS-2, plain or compressed) with '?' for what is not ASCII.
Result<std::string> TextCellAscii(const PageLayout& layout, std::span<const uint8_t> cell);

}  // namespace jet::compact
