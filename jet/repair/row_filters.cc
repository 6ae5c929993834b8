/*
 * Decides which salvaged rows of system tables are dropped because an object id in them names a
 * table the repair removes or cannot keep. ObjectIdFilterFor picks a filter by the table's name:
 * NamesLostTable for tables whose id columns ObjectIdColumns lists, ComplexColumnsFilter for
 * MSysComplexColumns, none otherwise. Both filters read ids through IdAt and judge them with
 * KeptTables::Lost or Removed. ComplexColumnsFilter also gathers, across its rows, which complex
 * columns are still named, and reports in problem() any that would lose their values.
 */
#include "jet/repair/row_filters.h"

#include <vector>

#include "jet/format/object_id_columns.h"
#include "jet/format/text_codec.h"

namespace jet::salvage {

namespace {

// A missing column (-1), an index past the row's values or a value that is not an integer all give
// 0, which Lost treats as naming no table.
int64_t IdAt(const SalvagedRow& r, int column) {
  if (column < 0 || static_cast<size_t>(column) >= r.values.size()) return 0;
  const int64_t* v = std::get_if<int64_t>(&r.values[static_cast<size_t>(column)]);
  return v ? *v : 0;
}

// The first column with that exact name, or -1 when none has it.
int ColumnAt(const TableDef& def, std::string_view name) {
  for (size_t i = 0; i < def.columns.size(); ++i)
    if (def.columns[i].name == name) return static_cast<int>(i);
  return -1;
}

// A row goes when any of its id columns names a table the repair removes
// or, with `lost`, any table the repaired database does not have.
class NamesLostTable final : public RowFilter {
 public:
  NamesLostTable(const KeptTables& tables, std::vector<int> columns, bool lost)
      : tables_(tables), columns_(std::move(columns)), lost_(lost) {}
  // A column index of -1 reads as id 0, so an absent column never removes a row.
  bool Removes(const SalvagedRow& r) override {
    for (int c : columns_) {
      const auto id = static_cast<uint32_t>(IdAt(r, c));
      if (lost_ ? tables_.Lost(id) : tables_.Removed(id)) return true;
    }
    return false;
  }

 private:
  const KeptTables& tables_;
  std::vector<int> columns_;
  bool lost_;
};

class ComplexColumnsFilter final : public RowFilter {
 public:
  ComplexColumnsFilter(const KeptTables& tables, const TableDef& def, std::string path)
      : tables_(tables),
        path_(std::move(path)),
        conceptual_(ColumnAt(def, "ConceptualTableID")),
        flat_(ColumnAt(def, "FlatTableID")),
        type_(ColumnAt(def, "ComplexTypeObjectID")),
        name_(ColumnAt(def, "ColumnName")) {}

  // A row is dropped only when its own table is lost; a lost value or type table is recorded as
  // the first problem but the row stays.
  bool Removes(const SalvagedRow& r) override {
    const auto table = static_cast<uint32_t>(IdAt(r, conceptual_));
    if (tables_.Lost(table)) return true;
    if (name_ >= 0 && static_cast<size_t>(name_) < r.values.size())
      if (const auto* v = std::get_if<std::u16string>(&r.values[static_cast<size_t>(name_)]))
        named_.emplace(table, Utf16ToUtf8(*v));
    // Once a problem is held, later lost ids are skipped, so only the first is reported.
    for (auto [column, what] : {std::pair{flat_, "the table holding its values"},
                                std::pair{type_, "the table of its complex type"}}) {
      const auto id = static_cast<uint32_t>(IdAt(r, column));
      if (!tables_.Lost(id) || !problem_.ok()) continue;
      auto kept = tables_.kept.find(table);
      std::string column_name;
      if (name_ >= 0 && static_cast<size_t>(name_) < r.values.size())
        if (const auto* v = std::get_if<std::u16string>(&r.values[static_cast<size_t>(name_)]))
          column_name = Utf16ToUtf8(*v);
      problem_ = Status::NotSupported(
          path_ + ": table \"" + (kept != tables_.kept.end() ? kept->second : std::to_string(table)) +
          "\": complex column \"" + column_name + "\": " + what + " (id " + std::to_string(id) +
          ") is lost, so its values would name rows that are gone; the file is unchanged");
    }
    return false;
  }
  // Only the named set is emptied, so the table's rows can be counted again.
  void Reset() override { named_.clear(); }
  Status problem() const override {
    if (!problem_.ok()) return problem_;
    // Every complex column of a kept table must be named by some kept row; the first one missing
    // is reported.
    for (const auto& [id, columns] : tables_.complex_columns)
      for (const auto& c : columns)
        if (!named_.count({id, c}))
          return Status::NotSupported(path_ + ": table \"" + tables_.kept.at(id) + "\": complex column \"" + c +
                                      "\": its row of MSysComplexColumns, which leads to its values, is lost; the "
                                      "file is unchanged");
    return Status::OK();
  }

 private:
  const KeptTables& tables_;
  std::string path_;
  int conceptual_, flat_, type_, name_;
  Status problem_;
  std::set<std::pair<uint32_t, std::string>> named_;  // (table, column) the kept rows name
};

}  // namespace

// Id 0 names nothing. An id with any of its top eight bits set is lost only if removed; others
// also when not kept.
bool KeptTables::Lost(uint32_t id) const {
  if (id == 0) return false;
  if (Removed(id)) return true;
  return (id & 0xFF000000u) == 0 && !kept.count(id);
}

std::unique_ptr<RowFilter> ObjectIdFilterFor(const TableDef& def, const KeptTables& tables, const std::string& path) {
  // The catalog has a filter of its own; a query's rows name queries.
  if (def.name == "MSysObjects" || def.name == "MSysQueries") return nullptr;
  if (def.name == "MSysComplexColumns") return std::make_unique<ComplexColumnsFilter>(tables, def, path);
  std::vector<int> columns;
  for (const auto& c : ObjectIdColumns())
    if (c.table == def.name) columns.push_back(ColumnAt(def, c.column));
  if (columns.empty()) return nullptr;
  // For MSysACEs any lost id removes the row; for other tables only a removed one does.
  return std::make_unique<NamesLostTable>(tables, std::move(columns), def.name == "MSysACEs");
}

Status ComplexColumnsStayFound(const KeptTables& tables, const std::string& path) {
  for (const auto& [id, name] : tables.kept)
    if (name == "MSysComplexColumns") return Status::OK();
  // Reached only when MSysComplexColumns is not kept; with no complex columns nothing is lost,
  // else the first entry's first column is named.
  if (tables.complex_columns.empty()) return Status::OK();
  const auto& [id, columns] = *tables.complex_columns.begin();
  return Status::NotSupported(path + ": table \"" + tables.kept.at(id) + "\": complex column \"" + columns.front() +
                              "\": MSysComplexColumns, which leads to its values, is lost; the file is unchanged");
}

}  // namespace jet::salvage
