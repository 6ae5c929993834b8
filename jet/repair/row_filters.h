// Rows of system tables that the salvage leaves out because they name a
// table the repair removes, and the cases it cannot leave sound.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jet/format/table_def.h"
#include "jet/repair/salvage.h"
#include "jet/util/status.h"

namespace jet::salvage {

// Decides which rows of a table are left out; Reset when the table's rows
// start over. `problem` is an error that must stop the repair (the file is
// left as it was), set by a row that can neither stay nor go.
class RowFilter {
 public:
  virtual ~RowFilter() = default;
  virtual bool Removes(const SalvagedRow& row) = 0;
  virtual void Reset() {}
  virtual Status problem() const { return Status::OK(); }
};

// The tables the repaired database keeps, by id (definition page) and name.
struct KeptTables {
  const std::set<uint32_t>& dropped;            // ids of tables the repair removes
  const std::map<uint32_t, std::string>& kept;  // id -> name of every table kept
  // id -> the complex columns of every kept table that has any
  const std::map<uint32_t, std::vector<std::string>>& complex_columns;

  // Whether `id` names a table the repair removes (its catalog row read,
  // its definition did not). A table's id is the page of its definition;
  // other objects' ids have their high byte set and name no table.
  bool Removed(uint32_t id) const { return (id & 0xFF000000u) == 0 && dropped.count(id) != 0; }
  // Whether `id` names no table of the repaired database: one removed, or a
  // table's id that no kept table has. 0 names no object.
  bool Lost(uint32_t id) const;
};

// The filter for the rows of the system table `def` that name objects by
// MSysObjects Id (object_id_columns.h), or null where none is needed
// (MSysObjects itself has its own):
//  - a permission naming a lost table goes (it would name nothing);
//  - a navigation-pane entry (MSysNavPaneObjectIDs,
//    MSysNavPaneGroupToObjects, a MSysNavPaneGroups group about a table)
//    naming a table the repair removes goes; one that named nothing before
//    (Access leaves them behind deleted objects) stays and names nothing;
//  - a MSysComplexColumns row whose table (ConceptualTableID) is lost goes
//    with the column; one whose flat table or complex type table is lost,
//    while its table stays, stops the repair (NotSupported naming `path`,
//    the table and the column): the column's values would name rows of a
//    table that is gone. So does a complex column of a kept table that no
//    kept row of MSysComplexColumns names (its row lost), once the table's
//    rows are through.
std::unique_ptr<RowFilter> ObjectIdFilterFor(const TableDef& def, const KeptTables& tables, const std::string& path);

// NotSupported naming `path` and the table where a kept table has a complex
// column while MSysComplexColumns, which leads to its values, is lost.
Status ComplexColumnsStayFound(const KeptTables& tables, const std::string& path);

}  // namespace jet::salvage
