// Names for tables whose definition survives but whose catalog row is lost.
// A table gets back its own name only where a surviving record names it
// without doubt; every other one gets a name that says it was recovered.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace jet::salvage {

// A table definition that no catalog row names.
struct OrphanTable {
  uint32_t page = 0;                  // its definition page (the table's id)
  std::vector<std::string> columns;   // its column names
};

// A surviving record that names a table and some of its columns (for
// example a relationship: "Orders" has "CustomerID").
struct NameEvidence {
  std::string table;
  std::set<std::string> columns;
  std::string source;  // where the record lies, for the report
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

// Whether `columns` are those of the core system table `name`.
bool HasSystemTableColumns(const std::string& name, const std::vector<std::string>& columns);

// One name for every orphan, in the order given. `taken` holds the names the
// catalog still has (compared without regard to ASCII case). A core system
// table missing from `taken` is recognised by its columns; a name that
// `evidence` gives is taken where exactly one orphan has every column the
// evidence names and that orphan fits no other name; the rest are called
// "Recovered_<page>" (with a number added where that is taken).
std::vector<RecoveredName> NameRecoveredTables(const std::vector<OrphanTable>& orphans,
                                               const std::vector<NameEvidence>& evidence,
                                               const std::set<std::string>& taken);

}  // namespace jet::salvage
