// The decoded definition of one table: its columns, its indexes (real and
// logical) and the usage maps it owns. Produced by ParseTableDef
// (table_def_parser.h) from the chain of table definition pages; read by the
// row decoder, the index code, the check and the writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/value.h"

namespace jet {

// A reference to one row: the page and the row's slot on that page. In the
// file it is stored as 4 little-endian bytes (slot in the low byte, page in
// the upper three); index entries store it big-endian (3 bytes page, 1 byte row).
struct RowPointer {
  uint32_t page = 0;
  uint16_t row = 0;

  static RowPointer FromStored(uint32_t stored) { return {stored >> 8, static_cast<uint16_t>(stored & 0xFF)}; }
  uint32_t ToStored() const { return (page << 8) | (row & 0xFF); }
  bool is_null() const { return page == 0 && row == 0; }
  bool operator==(const RowPointer&) const = default;
  auto operator<=>(const RowPointer&) const = default;
};

// Where every database keeps its catalog (MSysObjects) and its own usage
// map, of the pages Jet considers free.
inline constexpr uint32_t kCatalogPage = 2;  // the catalog's definition
inline constexpr RowPointer kFreePagesMapRow{1, 0};

// Bits of a column entry's flag byte.
inline constexpr uint8_t kColumnFixedLength = 0x01;
inline constexpr uint8_t kColumnNullable = 0x02;
inline constexpr uint8_t kColumnAutoLong = 0x04;     // AutoNumber (Long)
inline constexpr uint8_t kColumnReplication = 0x10;  // replication bookkeeping column
inline constexpr uint8_t kColumnAutoGuid = 0x40;     // AutoNumber (Replication ID)
inline constexpr uint8_t kColumnHyperlink = 0x80;
// Bits of the second flag byte (Jet 4 and ACE).
inline constexpr uint8_t kColumnCompressedUnicode = 0x01;
inline constexpr uint8_t kColumnCalculated = 0xC0;  // ACE: the value is computed by Access and stored wrapped

struct ColumnDef {
  std::string name;        // UTF-8
  uint8_t type_code = 0;   // as stored; see ColumnType
  uint16_t number = 0;     // column number: indexes the null mask, survives deletes of other columns
  uint16_t var_index = 0;  // slot in the row's variable offset table (variable columns)
  uint16_t fixed_offset = 0;  // offset inside the row's fixed area (fixed columns)
  uint16_t length = 0;     // declared length in bytes (0 for Memo/OLE)
  uint8_t flags = 0;       // kColumn* bits
  uint8_t extra_flags = 0; // Jet 4 second flag byte (kColumnCompressedUnicode)
  uint8_t precision = 0;   // Decimal
  uint8_t scale = 0;       // Decimal
  uint16_t code_page = 0;  // text columns of Jet 3 (0 = the database's code page)
  uint16_t sort_order = 0; // text columns: collation id (0x409 = General)
  uint8_t sort_order_version = 0;  // Jet 4 text columns
  uint16_t definition_index = 0;   // position of the entry in the table definition
  // Calculated columns: the type code of the value Access stores, from the
  // column's properties (ResultType); 0 where unknown (read as type_code).
  uint8_t result_type = 0;

  ColumnType type() const { return static_cast<ColumnType>(type_code); }
  bool is_fixed() const { return (flags & kColumnFixedLength) != 0; }
  // A calculated column whose result is long text keeps the Text type code
  // with no length, and its value in a long value.
  bool is_long_value() const {
    return IsLongValueType(type()) || (calculated() && type() == ColumnType::kText && length == 0);
  }
  bool is_text() const { return type() == ColumnType::kText || type() == ColumnType::kMemo; }
  bool is_autonumber() const { return (flags & (kColumnAutoLong | kColumnAutoGuid)) != 0; }
  bool compressed_unicode() const { return (extra_flags & kColumnCompressedUnicode) != 0; }
  bool calculated() const { return (extra_flags & kColumnCalculated) != 0; }
};

// Bits of a real index's flag byte.
inline constexpr uint8_t kIndexUnique = 0x01;
inline constexpr uint8_t kIndexIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexRequired = 0x08;

struct IndexColumn {
  uint16_t column_number = 0;  // ColumnDef::number
  bool ascending = true;
  bool operator==(const IndexColumn&) const = default;
};

// A physical index: one B-tree of index pages.
struct RealIndex {
  uint32_t number = 0;             // position among the table's real indexes
  std::vector<IndexColumn> columns;  // at most 10, in key order
  uint8_t flags = 0;               // kIndex* bits
  uint32_t first_page = 0;         // root page of the tree
  RowPointer usage_map;            // the index's own usage map
  uint32_t stored_row_count = 0;   // the count kept in the table definition's index block

  bool unique() const { return (flags & kIndexUnique) != 0; }
  bool ignore_nulls() const { return (flags & kIndexIgnoreNulls) != 0; }
  bool required() const { return (flags & kIndexRequired) != 0; }
};

// Logical index kinds.
inline constexpr uint8_t kIndexTypeNormal = 0x00;
inline constexpr uint8_t kIndexTypePrimaryKey = 0x01;
inline constexpr uint8_t kIndexTypeForeignKey = 0x02;

// A named index as the user sees it; several may share one real index.
struct LogicalIndex {
  std::string name;             // UTF-8
  uint32_t number = 0;          // as stored (not always sequential)
  uint32_t real_index = 0;      // index into TableDef::real_indexes
  uint8_t index_type = kIndexTypeNormal;
  // Foreign-key information (meaningful when related_index != -1).
  uint8_t related_table_type = 0;  // which side of the relationship this table is
  int32_t related_index = -1;      // logical index number in the other table
  uint32_t related_table_page = 0; // table definition page of the other table
  bool cascade_updates = false;
  bool cascade_deletes = false;

  bool is_primary_key() const { return index_type == kIndexTypePrimaryKey; }
  bool is_foreign_key() const { return index_type == kIndexTypeForeignKey; }
};

// Usage maps a Jet 4 table keeps for the long values of one column.
struct ColumnUsageMaps {
  uint16_t column_number = 0;
  RowPointer used_pages;
  RowPointer free_pages;
};

inline constexpr uint8_t kTableTypeUser = 0x4E;
inline constexpr uint8_t kTableTypeSystem = 0x53;

struct TableDef {
  JetVersion version = JetVersion::kJet4;
  uint32_t page = 0;                 // first definition page: the table's id
  std::vector<uint32_t> pages;       // every definition page, in chain order
  std::string name;                  // UTF-8; set from the catalog when known

  uint32_t row_count = 0;            // as stored
  uint32_t next_autonumber = 0;
  uint8_t table_type = kTableTypeUser;
  uint16_t max_columns = 0;          // column slots a row may have (counts deleted columns)
  uint16_t var_column_count = 0;

  std::vector<ColumnDef> columns;    // in table order (ascending column number)
  std::vector<RealIndex> real_indexes;
  std::vector<LogicalIndex> indexes;

  RowPointer used_pages;             // usage map: pages owned by the table
  RowPointer free_pages;             // usage map: owned pages with free space
  std::vector<ColumnUsageMaps> column_maps;

  const ColumnDef* FindColumn(std::string_view column_name) const {
    for (const auto& c : columns)
      if (c.name == column_name) return &c;
    return nullptr;
  }
  const ColumnDef* ColumnByNumber(uint16_t number) const {
    for (const auto& c : columns)
      if (c.number == number) return &c;
    return nullptr;
  }
};

}  // namespace jet
