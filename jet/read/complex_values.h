// The values of a table's complex columns (attachments, multi-value fields
// and the version history of Memo columns of ACE files). A row holds only an
// id; the values are the rows of the column's hidden flat table whose
// foreign key column holds that id. MSysComplexColumns names, for each
// complex column, its table (ConceptualTableID), its flat table
// (FlatTableID) and its type's template table (ComplexTypeObjectID), each by
// the page of its definition.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jet/read/database.h"
#include "jet/util/result.h"

namespace jet {

class ComplexValues {
 public:
  // Reads the flat tables of every complex column of `def` (none: nothing
  // is read). Corruption where MSysComplexColumns names no flat table for
  // such a column, or the flat table has no foreign key column.
  static Result<ComplexValues> Load(Database& db, const TableDef& def);

  bool empty() const { return columns_.empty(); }
  // Appends the value with `id` of column `column` (an index into
  // def.columns): the JSON list of its flat rows, each an object of all the
  // flat table's columns, in the order the flat table stores them; null for
  // a null id. The rows are read when asked for (only their places are
  // kept), so an attachment's data is in memory only while it is written.
  Status Append(Database& db, size_t column, const Value& id, std::string& out) const;

 private:
  struct Column {
    TableDef flat;
    std::vector<std::string> keys;  // "NAME": of each flat column
    std::map<int64_t, std::vector<RowPointer>> rows_by_id;
  };
  std::map<size_t, Column> columns_;
};

}  // namespace jet
