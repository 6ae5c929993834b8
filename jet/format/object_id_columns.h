// The columns of system tables that name catalog objects by their
// MSysObjects Id. A table's id is the page of its definition, so when a
// compaction moves that page, every one of these columns must follow.
#pragma once

#include <span>
#include <string_view>

namespace jet {

struct ObjectIdColumn {
  std::string_view table;
  std::string_view column;
};

// Every (system table, column) that holds MSysObjects ids, as the files
// Access writes show them (each a Long):
//   MSysObjects.Id and .ParentId         the object and its container
//   MSysACEs.ObjectId                    the object a permission is on
//   MSysQueries.ObjectId                 the query a row belongs to
//   MSysNavPaneObjectIDs.Id              the object the navigation pane lists (Name and Type repeat its own)
//   MSysNavPaneGroupToObjects.ObjectID   the object shown in a navigation-pane group
//   MSysNavPaneGroups.ObjectID           the table a group of "Tables and Related Views" is about (0: none)
//   MSysComplexColumns.ConceptualTableID the table holding a complex column
//   MSysComplexColumns.FlatTableID       the hidden table holding its values
//   MSysComplexColumns.ComplexTypeObjectID  the MSysComplexType_* table of its kind
// Not among them, though their names suggest it: the Id columns of
// MSysNameMap, MSysResources, MSysAccessStorage, MSysNavPaneGroups and
// MSysNavPaneGroupToObjects (numbers of their own rows),
// MSysNavPaneGroupCategories.SelectedObjectID (a group's Id), and
// MSysWSDPCacheComplexColumnMapping, which names tables by name.
std::span<const ObjectIdColumn> ObjectIdColumns();

// Whether `column` of the system table `table` holds MSysObjects ids (names
// as Access spells them).
bool HoldsObjectIds(std::string_view table, std::string_view column);

}  // namespace jet
