// Writes the definition page of a new table: the header with its counts and
// usage map pointers, the column entries, the names, the real indexes (key
// columns, usage map, root page, flags) and the logical indexes. Column
// entries and the header start from bytes of an existing definition of the
// same format (the template's catalog), so fields this writer has no opinion
// on keep the values Jet itself wrote.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jet/format/page_layout.h"
#include "jet/util/result.h"
#include "jet/format/table_def.h"

namespace jet::writer {

struct NewColumn {
  std::string name;  // ASCII
  jet::ColumnType type = jet::ColumnType::kLong;
  uint16_t length = 0;  // bytes (fixed types: their size; Text: its maximum)
  bool fixed = true;
  // The column's flag byte as Jet writes it; 0: fixed/variable and nullable
  // from `fixed`, the template's other bits kept.
  uint8_t flags = 0;
};

struct NewIndex {
  std::string name;  // ASCII
  std::vector<uint16_t> columns;  // column numbers, ascending keys
  bool primary = false;
  uint8_t flags = 0;  // jet::kIndex* bits
  uint32_t root = 0;
  uint32_t usage_map = 0;  // stored row pointer
};

// Per Memo/OLE column, the maps of its long value pages (both formats keep
// them; the list ends with column number 0xFFFF).
struct NewColumnMaps {
  uint16_t column = 0;
  uint32_t used = 0;  // stored row pointers
  uint32_t free = 0;
};

struct NewTable {
  uint8_t table_type = jet::kTableTypeUser;
  std::vector<NewColumn> columns;
  std::vector<NewIndex> indexes;  // one logical index per real index
  uint32_t rows = 0;
  uint32_t owned_map = 0;  // stored row pointers
  uint32_t free_map = 0;
  std::vector<NewColumnMaps> column_maps;
};

// Raw pieces of an existing definition of the same format.
struct DefinitionTemplate {
  std::vector<uint8_t> header;                          // the first block (before the index counts)
  std::map<uint8_t, std::vector<uint8_t>> column_entry;  // by type code
  std::vector<uint8_t> real_index_block;                // may be empty
};

// Reads the template pieces from a whole definition (first page, then the
// further pages without their headers) and its parsed form.
jet::Result<DefinitionTemplate> TemplateFrom(const jet::PageLayout& layout, const std::vector<uint8_t>& def,
                                             const jet::TableDef& parsed);

// The column definitions as the reader would parse them (numbers, variable
// slots and fixed offsets assigned in order), for the row encoder.
jet::TableDef DescribeTable(jet::JetVersion version, const NewTable& t);

// The definition page. A column of a type the template lacks starts from
// the entry of its first column, with its own type. Fails when it would need more than one page.
jet::Result<std::vector<uint8_t>> BuildTableDefPage(const jet::PageLayout& layout, const DefinitionTemplate& tpl,
                                                    const NewTable& t);

}  // namespace jet::writer
