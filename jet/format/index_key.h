// Index keys as Jet writes them: for each column of the index a flag byte
// (value or null, ascending or descending) followed by the value's bytes,
// chosen so that comparing whole keys byte by byte gives the index order.
// The row pointer that follows the key in an index entry is not part of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/format.h"
#include "jet/util/result.h"
#include "jet/util/status.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"

namespace jet {

// Flag byte in front of every key column.
inline constexpr uint8_t kKeyAscendingValue = 0x7F;
inline constexpr uint8_t kKeyAscendingNull = 0x00;
inline constexpr uint8_t kKeyDescendingValue = 0x80;
inline constexpr uint8_t kKeyDescendingNull = 0xFF;

// Collation id of the "General" sort order (the US English locale id).
inline constexpr uint16_t kSortOrderGeneral = 0x0409;

// Versions of the General sort order that Jet 4 and ACE files name beside
// its id: Jet 4's ("General legacy") and the one Access 2010 brought.
inline constexpr uint8_t kSortOrderVersionLegacy = 0;
inline constexpr uint8_t kSortOrderVersion2010 = 1;

// Text keys keep at most this many characters; trailing spaces are dropped
// after the cut.
inline constexpr size_t kMaxIndexedTextChars = 255;

// The text encodings the key encoder knows.
enum class TextCollation {
  kJet3General,  // General of Jet 3 ("General 97")
  kJet4General,  // General of Jet 4 (version 0 of collation 0x409; later
                 // Access versions call it "General legacy")
  kGeneral2010,  // General of Access 2010 and later (version 1 of 0x409)
};

// Code page of the Jet 3 General table: its 256 codes are those of the
// Windows-1252 characters.
inline constexpr uint16_t kJet3GeneralCodePage = 1252;

// The collation of a text column's keys: the column's own sort order, or the
// database's when the column stores none. An order the encoder does not know
// is NotSupported, naming it and the column. Jet 3 text is keyed by its code
// page bytes, so there `code_page` (the column's, else the database's; 0 when
// neither says) must be 1252 as well.
Result<TextCollation> TextCollationFor(JetVersion version, uint16_t column_sort_order, uint8_t column_sort_version,
                                       uint16_t database_sort_order, uint16_t database_sort_version,
                                       const std::string& column_name, uint16_t code_page = 0);

// What the encoder needs to know about one column of an index.
struct IndexKeyColumn {
  ColumnType type = ColumnType::kLong;
  bool ascending = true;
  TextCollation collation = TextCollation::kJet4General;  // Text and Memo only
  std::string name;  // for messages
};

// The key columns of `index`, in key order. Fails when a column is missing
// from the table or a text column's sort order is unknown. Pass the header's
// sort order and, for Jet 3, its code page (used for columns that store none).
Result<std::vector<IndexKeyColumn>> KeyColumnsOf(const TableDef& table, const RealIndex& index,
                                                 uint16_t database_sort_order, uint16_t database_sort_version,
                                                 uint16_t database_code_page);

// Whether the encoder may refuse the keys of some rows of an index of these
// columns, though it builds the others: text in the General order of 2010
// holding characters its tables give no sure key for. Such an index is then
// compared by row pointer, or carried over, instead of being unverifiable.
bool KeysMayBeRefusedPerRow(std::span<const IndexKeyColumn> columns);

// Appends one column's flag byte and value bytes to `out`. A value of the
// wrong kind for the column type is InvalidArgument; OLE columns are
// NotSupported (Jet does not index them), and so is text whose key the
// code tables of its sort order do not give.
Status AppendKeyColumn(const IndexKeyColumn& column, const Value& value, std::vector<uint8_t>& out);

// The whole key of a row: `values[i]` belongs to `columns[i]`.
Result<std::vector<uint8_t>> EncodeIndexKey(std::span<const IndexKeyColumn> columns, std::span<const Value> values);

// The text part of a key (after the flag byte), for one collation.
void AppendJet3GeneralText(std::u16string_view text, bool ascending, std::vector<uint8_t>& out);
void AppendJet4GeneralText(std::u16string_view text, bool ascending, std::vector<uint8_t>& out);
// Text the 2010 tables give no sure key for (a surrogate outside a pair, a
// character whose count of sort codes they leave open) is NotSupported,
// naming the character; `out` is then unchanged.
Status AppendGeneral2010Text(std::u16string_view text, bool ascending, std::vector<uint8_t>& out);

}  // namespace jet
