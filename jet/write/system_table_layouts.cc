/*
 * Builds the column and index lists of the three fixed system tables for a given Jet version,
 * ready for DescribeTable and BuildTableDefPage. Two small helpers fill a NewColumn with one of
 * Jet's system flag bytes, so every column here carries a nonzero flag byte and BuildTableDefPage
 * writes it as it stands instead of merging the template's bits.
 */
#include "jet/write/system_table_layouts.h"

namespace jet::writer {

namespace {

constexpr uint8_t kFixed = kSystemFixedColumn;
constexpr uint8_t kVariable = kSystemVariableColumn;
constexpr uint8_t kSid = kSystemSidColumn;

// Fields follow NewColumn's order: name, type, length, fixed, flags; fixed columns always get
// kFixed.
NewColumn Fixed(const char* name, ColumnType type, uint16_t length) { return {name, type, length, true, kFixed}; }
NewColumn Variable(const char* name, ColumnType type, uint16_t length, uint8_t flags = kVariable) {
  return {name, type, length, false, flags};
}

}  // namespace

std::optional<NewTable> StandardSystemTable(JetVersion version, std::string_view name) {
  const bool jet4 = version == JetVersion::kJet4;
  // Text and Binary of 255 characters: Jet 4 counts their length in bytes
  // of UCS-2.
  const uint16_t text = jet4 ? 510 : 255;
  // Jet 3 indexes get no extra bit, so their flag byte is only the kIndex* bits set below.
  const uint8_t index_bits = jet4 ? kJet4SystemIndex : 0;
  NewTable t;
  t.table_type = kTableTypeSystem;
  // Columns in the order of their numbers.
  if (name == "MSysACEs") {
    t.columns = {Fixed("ObjectId", ColumnType::kLong, 4), Variable("SID", ColumnType::kBinary, text, kSid),
                 Fixed("ACM", ColumnType::kLong, 4), Fixed("FInheritable", ColumnType::kBoolean, 1)};
    // NewIndex order: name, key column numbers, primary, flags, then root page and usage map, both
    // left 0.
    t.indexes = {{"ObjectId", {0}, false, static_cast<uint8_t>(kIndexRequired | index_bits), 0, 0}};
  } else if (name == "MSysQueries") {
    t.columns = {Fixed("ObjectId", ColumnType::kLong, 4),   Fixed("Attribute", ColumnType::kByte, 1),
                 Variable("Order", ColumnType::kBinary, text), Variable("Name1", ColumnType::kText, text),
                 Variable("Name2", ColumnType::kText, text),   Variable("Expression", ColumnType::kMemo, 0),
                 Fixed("Flag", ColumnType::kInteger, 2)};
    // Jet 4 added a column; Jet 3 files have none after Flag.
    if (jet4) t.columns.push_back(Fixed("LvExtra", ColumnType::kLong, 4));
    // Keyed on columns 0, 1 and 2 (ObjectId, Attribute, Order) and marked primary, so its logical
    // index is written with the primary-key type.
    t.indexes = {{"ObjectIdAttribute", {0, 1, 2}, true, static_cast<uint8_t>(kIndexUnique | index_bits), 0, 0}};
  } else if (name == "MSysRelationships") {
    t.columns = {Variable("szRelationship", ColumnType::kText, text),
                 Fixed("grbit", ColumnType::kLong, 4),
                 Fixed("ccolumn", ColumnType::kLong, 4),
                 Fixed("icolumn", ColumnType::kLong, 4),
                 Variable("szObject", ColumnType::kText, text),
                 Variable("szColumn", ColumnType::kText, text),
                 Variable("szReferencedObject", ColumnType::kText, text),
                 Variable("szReferencedColumn", ColumnType::kText, text)};
    // The three relationship indexes share these flags; their key columns 4, 6 and 0 are szObject,
    // szReferencedObject and szRelationship by their position in the list above.
    const uint8_t flags = static_cast<uint8_t>(kIndexIgnoreNulls | index_bits);
    t.indexes = {{"szObject", {4}, false, flags, 0, 0},
                 {"szReferencedObject", {6}, false, flags, 0, 0},
                 {"szRelationship", {0}, false, flags, 0, 0}};
  } else {
    // Any other name, MSysObjects included, has no layout here.
    return std::nullopt;
  }
  return t;
}

}  // namespace jet::writer
