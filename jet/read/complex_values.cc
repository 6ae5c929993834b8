/*
 * Gives a table's complex columns their values. Load reads MSysComplexColumns to map each complex
 * column of the table to a flat table and a template table. It then finds the flat table's foreign
 * key column and scans the flat table once, keeping only row pointers grouped by id. Append later
 * turns one id into a JSON list by reading and decoding those rows one by one. Columns are keyed
 * by their index in def.columns, which is the index Append is given.
 */
#include "jet/read/complex_values.h"

#include <algorithm>
#include <set>

#include "jet/format/text_codec.h"
#include "jet/read/dump.h"

namespace jet {
namespace {

constexpr char kComplexColumns[] = "MSysComplexColumns";

// Null when the table has no such column or the cell holds no integer, for example a null cell.
const int64_t* IntAt(const std::vector<Value>& v, const TableDef& def, const char* column) {
  const ColumnDef* c = def.FindColumn(column);
  if (!c) return nullptr;
  return std::get_if<int64_t>(&v[static_cast<size_t>(c - def.columns.data())]);
}

std::string Where(const Database& db, const TableDef& def, const ColumnDef& c) {
  return db.path() + ": table \"" + def.name + "\": complex column \"" + c.name + "\"";
}

// Definition pages of a column's flat table and of its type's template table; type_page stays 0
// when the catalog row gives no ComplexTypeObjectID.
struct FlatTable {
  uint32_t flat_page = 0;
  uint32_t type_page = 0;
};

}  // namespace

Result<ComplexValues> ComplexValues::Load(Database& db, const TableDef& def) {
  ComplexValues out;
  if (std::none_of(def.columns.begin(), def.columns.end(),
                   [](const ColumnDef& c) { return c.type() == ColumnType::kComplex; }))
    return out;
  // Which flat table belongs to which column: the rows of MSysComplexColumns
  // that name this table as their conceptual table.
  JET_ASSIGN_OR_RETURN(TableDef catalog, db.ReadTableDef(kComplexColumns));
  const ColumnDef* name_column = catalog.FindColumn("ColumnName");
  if (!name_column) return Status::Corruption(db.path() + ": " + kComplexColumns + " has no column ColumnName");
  const size_t i_name = static_cast<size_t>(name_column - catalog.columns.data());
  std::map<std::string, FlatTable> flat_of;
  {
    JET_ASSIGN_OR_RETURN(auto cursor, db.OpenRows(catalog));
    while (true) {
      JET_ASSIGN_OR_RETURN(bool more, cursor->Next());
      if (!more) break;
      const auto& v = cursor->row().values;
      const int64_t* table = IntAt(v, catalog, "ConceptualTableID");
      const int64_t* flat = IntAt(v, catalog, "FlatTableID");
      const int64_t* type = IntAt(v, catalog, "ComplexTypeObjectID");
      const auto* name = std::get_if<std::u16string>(&v[i_name]);
      // Rows of other tables, and rows lacking an id or a name, are skipped; a second row with the
      // same name replaces the first.
      if (!table || !flat || !name || *table != static_cast<int64_t>(def.page)) continue;
      flat_of[Utf16ToUtf8(*name)] = {static_cast<uint32_t>(*flat), type ? static_cast<uint32_t>(*type) : 0};
    }
  }
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    if (c.type() != ColumnType::kComplex) continue;
    auto it = flat_of.find(c.name);
    if (it == flat_of.end())
      return Status::Corruption(Where(db, def, c) + ": " + kComplexColumns + " names no flat table for it");
    JET_ASSIGN_OR_RETURN(TableDef flat, db.ReadTableDef(it->second.flat_page));
    // The foreign key is the flat table's one Long column that is neither
    // its own AutoNumber nor a column of the type's template table.
    std::set<std::string> template_columns;
    // With no template table, only the AutoNumber is excluded. Example: a flat table (ID Long
    // AutoNumber, FileName Text, owner Long) yields key = 2.
    if (it->second.type_page != 0) {
      JET_ASSIGN_OR_RETURN(TableDef type, db.ReadTableDef(it->second.type_page));
      for (const auto& t : type.columns) template_columns.insert(t.name);
    }
    int key = -1;
    for (size_t k = 0; k < flat.columns.size(); ++k) {
      const ColumnDef& f = flat.columns[k];
      if (f.type() != ColumnType::kLong || f.is_autonumber() || template_columns.count(f.name)) continue;
      if (key >= 0)
        return Status::Corruption(Where(db, def, c) + ": its flat table \"" + flat.name +
                                  "\" has more than one column that could be its foreign key");
      key = static_cast<int>(k);
    }
    if (key < 0)
      return Status::Corruption(Where(db, def, c) + ": its flat table \"" + flat.name + "\" has no foreign key column");
    // Keyed by i, the column's index in def.columns, which is what Append receives as `column`.
    Column& column = out.columns_[i];
    for (const auto& f : flat.columns) {
      std::string n;
      // One quoted-name prefix per flat column, in definition order; Append pairs keys[v] with
      // values[v], so the two must stay in the same order.
      AppendJsonString(f.name, n);
      column.keys.push_back(n + ": ");
    }
    RowCursorOptions keys_only;
    // Only ids and row pointers are kept here, so attachment data is not read while indexing.
    keys_only.read_long_values = false;
    JET_ASSIGN_OR_RETURN(auto cursor, db.OpenRows(flat, keys_only));
    while (true) {
      JET_ASSIGN_OR_RETURN(bool more, cursor->Next());
      if (!more) break;
      const int64_t* id = std::get_if<int64_t>(&cursor->row().values[static_cast<size_t>(key)]);
      if (!id) continue;  // a flat row that belongs to no value
      // Rows are appended in cursor order, so a value lists its rows in the flat table's page
      // order.
      column.rows_by_id[*id].push_back(cursor->row().pointer);
    }
    // Moved only after the scan, because the cursor holds a reference to this TableDef.
    column.flat = std::move(flat);
  }
  return out;
}

Status ComplexValues::Append(Database& db, size_t column, const Value& id, std::string& out) const {
  const int64_t* i = std::get_if<int64_t>(&id);
  auto c = columns_.find(column);
  // A null id, or a column Load did not map, is written as the plain JSON value.
  if (!i || c == columns_.end()) {
    AppendJsonValue(id, out);
    return Status::OK();
  }
  const Column& col = c->second;
  out += "[";
  auto rows = col.rows_by_id.find(*i);
  // An id that no flat row names is written as "[]".
  if (rows != col.rows_by_id.end()) {
    for (size_t k = 0; k < rows->second.size(); ++k) {
      JET_ASSIGN_OR_RETURN(auto row, db.ReadRow(rows->second[k], "table \"" + col.flat.name + "\""));
      JET_ASSIGN_OR_RETURN(auto values, db.DecodeRow(col.flat, row.bytes));
      if (k) out += ", ";
      out += "{";
      for (size_t v = 0; v < values.size(); ++v) {
        if (v) out += ", ";
        out += col.keys[v];
        AppendJsonValue(values[v], out);
      }
      out += "}";
    }
  }
  out += "]";
  return Status::OK();
}

}  // namespace jet
