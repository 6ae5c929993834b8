// Where, inside a table definition's bytes (the first page whole, each
// further page after its header, as ReadTableDefBytes joins them), lie the
// fields that a writer rewrites when it copies the definition in place:
// index roots, usage map pointers, related table ids. The parser that reads
// the definition records them, so no writer works them out a second time.
#pragma once

#include <cstddef>
#include <vector>

namespace jet {

struct DefinitionPositions {
  struct RealIndexFields {
    size_t entry_count_at = 0;  // the count kept in the index's entry after the header
    size_t usage_map_at = 0;    // stored row pointer of its usage map
    size_t first_page_at = 0;   // its root page
  };
  std::vector<RealIndexFields> real_indexes;  // as TableDef::real_indexes
  std::vector<size_t> related_table_at;       // as TableDef::indexes: the related table's definition page
  struct ColumnMapFields {
    size_t used_pages_at = 0;  // stored row pointer of the map of its pages
    size_t free_pages_at = 0;  // and of its pages with free space
  };
  std::vector<ColumnMapFields> column_maps;  // as TableDef::column_maps
};

}  // namespace jet
