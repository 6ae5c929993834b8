// The value of a calculated column is stored in the type of the
// expression's result (the column property ResultType), which need not be
// the column's own type: a Double column may hold a Currency or a Decimal.
#include <algorithm>

#include "jet/format/property_blob.h"
#include "jet/read/database.h"

namespace jet {

Status Database::ReadCalculatedResultTypes(TableDef& def) {
  if (std::none_of(def.columns.begin(), def.columns.end(), [](const ColumnDef& c) { return c.calculated(); }))
    return Status::OK();
  const ColumnDef* id = catalog_def_.FindColumn("Id");
  const ColumnDef* props = catalog_def_.FindColumn("LvProp");
  if (!id || !props) return Status::OK();
  const size_t i_id = static_cast<size_t>(id - catalog_def_.columns.data());
  const size_t i_props = static_cast<size_t>(props - catalog_def_.columns.data());
  JET_ASSIGN_OR_RETURN(auto cursor, OpenRows(catalog_def_));
  while (true) {
    auto next = cursor->Next();
    // A catalog row that does not read is the check's to report (it reads
    // the catalog on its own); the columns then read in their own types.
    if (!next.ok()) {
      if (next.status().IsIOError()) return next.status();
      continue;
    }
    if (!*next) return Status::OK();
    const auto& v = cursor->row().values;
    const int64_t* row_id = std::get_if<int64_t>(&v[i_id]);
    if (!row_id || *row_id != static_cast<int64_t>(def.page)) continue;
    const Bytes* blob = std::get_if<Bytes>(&v[i_props]);
    if (!blob) return Status::OK();
    auto objects = ParsePropertyBlob(blob->data);
    if (!objects.ok())
      return objects.status().WithContext(path() + ": table \"" + def.name + "\" (page " + std::to_string(def.page) + ")");
    for (auto& c : def.columns) {
      if (!c.calculated()) continue;
      const int type = ColumnByteProperty(*objects, c.name, "ResultType");
      if (type > 0) c.result_type = static_cast<uint8_t>(type);
    }
    return Status::OK();
  }
}

}  // namespace jet
