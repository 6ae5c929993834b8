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
  // The flat rows, each a JSON object in the dump's notation, of the value
  // with `id` in column `column` (an index into def.columns), in the order
  // the flat table stores them; nullptr where the column is not complex.
  const std::vector<std::string>* Rows(size_t column, int64_t id) const;

 private:
  struct Column {
    std::map<int64_t, std::vector<std::string>> rows_by_id;
  };
  std::map<size_t, Column> columns_;
  std::vector<std::string> none_;
};

// Appends the value of a complex cell: a JSON list of its flat rows, or null.
void AppendComplexValue(const ComplexValues& values, size_t column, const Value& id, std::string& out);

}  // namespace jet
