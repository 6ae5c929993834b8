/*
 * Lists the system-table columns that hold MSysObjects ids and answers whether a given table and
 * column is one of them.
 */
#include "jet/format/object_id_columns.h"

#include <array>

namespace jet {

namespace {

// The ten pairs documented at ObjectIdColumns.
constexpr std::array<ObjectIdColumn, 10> kObjectIdColumns{{
    {"MSysObjects", "Id"},
    {"MSysObjects", "ParentId"},
    {"MSysACEs", "ObjectId"},
    {"MSysQueries", "ObjectId"},
    {"MSysNavPaneObjectIDs", "Id"},
    {"MSysNavPaneGroupToObjects", "ObjectID"},
    {"MSysNavPaneGroups", "ObjectID"},
    {"MSysComplexColumns", "ConceptualTableID"},
    {"MSysComplexColumns", "FlatTableID"},
    {"MSysComplexColumns", "ComplexTypeObjectID"},
}};

}  // namespace

std::span<const ObjectIdColumn> ObjectIdColumns() { return kObjectIdColumns; }

// A linear, exact, case-sensitive match against every entry.
bool HoldsObjectIds(std::string_view table, std::string_view column) {
  for (const auto& c : kObjectIdColumns)
    if (c.table == table && c.column == column) return true;
  return false;
}

}  // namespace jet
