// Names for tables whose definition survives but whose catalog row is lost.
// A table gets back its own name only where a surviving record names it
// without doubt; every other one gets a name that says it was recovered.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace jet::salvage {

// What a table definition tells about a table.
struct TableShape {
  uint32_t page = 0;                  // its definition page (the table's id)
  std::vector<std::string> columns;   // its column names
  std::vector<uint8_t> types;         // their type codes, where known (one per column)
  // Its relationship indexes of one column: the column, and the definition
  // page of the table at the other end.
  std::vector<std::pair<std::string, uint32_t>> links;
};

// A relationship row: `object`.`column` refers to
// `referenced_object`.`referenced_column`.
struct Relationship {
  std::string object, column, referenced_object, referenced_column;
};

struct RecoveredName {
  uint32_t page = 0;
  std::string name;
  std::string evidence;  // why this name, for the report
};

// The system tables every Jet database has besides MSysObjects, whose
// columns are the same in every database.
inline const std::vector<std::string>& CoreSystemTables() {
  static const std::vector<std::string> names{"MSysACEs", "MSysQueries", "MSysRelationships"};
  return names;
}

// Whether `table`'s columns are those of the system table `name`: one of
// the core ones, MSysAccessObjects (ID and Data, a column of type 0x11
// that no other table has) or ACE's MSysComplexColumns.
bool HasSystemTableColumns(const std::string& name, const TableShape& table);

// One name for every orphan (a definition no catalog row names), in the
// order given. `known` are the tables the catalog still names, by name.
// A system table the catalog lacks is recognised by its columns. A
// name from `relationships` is given where the relationship leads to the
// orphan from a table whose name is settled (its definition's relationship
// index on the related column points at the orphan's page, and the orphan
// has the referenced column), or where exactly one orphan has every column
// the relationships name for it. The rest are called "Recovered_<page>"
// (with a number added where that is taken). Names are compared without
// regard to ASCII case. Where orphans and relationships are too many to
// weigh in bounded time, only the system tables are named by evidence.
std::vector<RecoveredName> NameRecoveredTables(const std::vector<TableShape>& orphans,
                                               const std::map<std::string, TableShape>& known,
                                               const std::vector<Relationship>& relationships);

}  // namespace jet::salvage
