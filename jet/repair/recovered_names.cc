#include "jet/repair/recovered_names.h"

#include <algorithm>

namespace jet::salvage {
namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Shape {
  std::set<std::string> required;
  std::set<std::string> optional;       // columns one format has and the other lacks
  std::map<std::string, uint8_t> types;  // columns whose type code must match
};

// Columns of the system tables known by their shape, Jet 3 and Jet 4 (Jet
// 3's MSysQueries lacks LvExtra). MSysAccessObjects is Access's own; its
// Data column has a type (0x11) only that table uses. MSysComplexColumns is
// ACE's.
const std::map<std::string, Shape>& Shapes() {
  static const std::map<std::string, Shape> shapes{
      {"MSysACEs", {{"ACM", "FInheritable", "ObjectId", "SID"}, {}, {}}},
      {"MSysQueries", {{"Attribute", "Expression", "Flag", "Name1", "Name2", "ObjectId", "Order"}, {"LvExtra"}, {}}},
      {"MSysRelationships",
       {{"ccolumn", "grbit", "icolumn", "szColumn", "szObject", "szReferencedColumn", "szReferencedObject",
         "szRelationship"},
        {},
        {}}},
      {"MSysAccessObjects", {{"ID", "Data"}, {}, {{"Data", 0x11}}}},
      // ACE files: what leads a complex column to the table of its values.
      {"MSysComplexColumns", {{"ColumnName", "ComplexID", "ComplexTypeObjectID", "ConceptualTableID", "FlatTableID"}, {}, {}}},
  };
  return shapes;
}

bool HasColumn(const TableShape& t, const std::string& column) {
  return std::find(t.columns.begin(), t.columns.end(), column) != t.columns.end();
}

}  // namespace

bool HasSystemTableColumns(const std::string& name, const TableShape& table) {
  auto it = Shapes().find(name);
  if (it == Shapes().end()) return false;
  const Shape& shape = it->second;
  const auto& columns = table.columns;
  for (const auto& [column, type] : shape.types) {
    auto at = std::find(columns.begin(), columns.end(), column);
    const size_t i = static_cast<size_t>(at - columns.begin());
    if (at == columns.end() || i >= table.types.size() || table.types[i] != type) return false;
  }
  std::set<std::string> have(columns.begin(), columns.end());
  if (have.size() != columns.size()) return false;
  for (const auto& c : shape.required)
    if (!have.count(c)) return false;
  for (const auto& c : have)
    if (!shape.required.count(c) && !shape.optional.count(c)) return false;
  return true;
}

std::vector<RecoveredName> NameRecoveredTables(const std::vector<TableShape>& orphans,
                                               const std::map<std::string, TableShape>& known,
                                               const std::vector<Relationship>& relationships) {
  std::set<std::string> used;
  std::map<std::string, const TableShape*> settled;  // lower-case name -> its definition
  for (const auto& [name, shape] : known) {
    used.insert(Lower(name));
    settled[Lower(name)] = &shape;
  }
  std::vector<RecoveredName> out(orphans.size());
  std::vector<bool> named(orphans.size(), false);
  auto give = [&](size_t i, const std::string& name, const std::string& why) {
    out[i] = {orphans[i].page, name, why};
    named[i] = true;
    used.insert(Lower(name));
    settled[Lower(name)] = &orphans[i];
  };
  auto orphan_at = [&](uint32_t page) -> int {
    for (size_t i = 0; i < orphans.size(); ++i)
      if (!named[i] && orphans[i].page == page) return static_cast<int>(i);
    return -1;
  };

  // The system tables by their columns.
  for (const auto& [system, shape] : Shapes()) {
    if (used.count(Lower(system))) continue;
    std::vector<size_t> fits;
    for (size_t i = 0; i < orphans.size(); ++i)
      if (!named[i] && HasSystemTableColumns(system, orphans[i])) fits.push_back(i);
    if (fits.size() == 1) give(fits[0], system, "its columns are those of " + system);
  }

  // Every name given may settle others, so this goes round until nothing
  // changes: at most once per orphan, each round over every relationship
  // and orphan. A file with more than a few thousand lost tables (hostile,
  // or a catalog beyond saving) gets recovered names only, in bounded time.
  constexpr size_t kMaxNamingWork = size_t{1} << 22;
  const bool affordable = orphans.size() * orphans.size() * (relationships.size() + 1) <= kMaxNamingWork;
  for (bool changed = affordable; changed;) {
    changed = false;
    // Along relationships from a table whose name is settled: its
    // definition points at the other end's page.
    for (const auto& r : relationships) {
      for (int side = 0; side < 2 && !changed; ++side) {
        const std::string& from = side == 0 ? r.object : r.referenced_object;
        const std::string& from_column = side == 0 ? r.column : r.referenced_column;
        const std::string& to = side == 0 ? r.referenced_object : r.object;
        const std::string& to_column = side == 0 ? r.referenced_column : r.column;
        auto anchor = settled.find(Lower(from));
        if (anchor == settled.end() || to.empty() || used.count(Lower(to))) continue;
        for (const auto& [column, page] : anchor->second->links) {
          if (column != from_column) continue;
          const int i = orphan_at(page);
          if (i < 0 || !HasColumn(orphans[static_cast<size_t>(i)], to_column)) continue;
          give(static_cast<size_t>(i), to,
               "MSysRelationships relates " + from + "." + from_column + " to " + to + "." + to_column + ", and " +
                   from + "'s definition points at this one");
          changed = true;
          break;
        }
      }
      if (changed) break;
    }
    if (changed) continue;
    // By columns: a name whose relationship columns only one orphan has.
    std::map<std::string, std::set<std::string>> columns_of;  // name -> the columns relationships name for it
    std::map<std::string, std::string> spelled;
    for (const auto& r : relationships) {
      for (const auto& [name, column] : {std::pair{r.object, r.column}, std::pair{r.referenced_object, r.referenced_column}}) {
        if (name.empty() || column.empty() || used.count(Lower(name))) continue;
        columns_of[Lower(name)].insert(column);
        spelled[Lower(name)] = name;
      }
    }
    for (const auto& [name, columns] : columns_of) {
      std::vector<size_t> fits;
      for (size_t i = 0; i < orphans.size(); ++i) {
        if (named[i]) continue;
        if (std::all_of(columns.begin(), columns.end(), [&](const std::string& c) { return HasColumn(orphans[i], c); }))
          fits.push_back(i);
      }
      if (fits.size() != 1) continue;
      std::string list;
      for (const auto& c : columns) list += (list.empty() ? "" : ", ") + c;
      give(fits[0], spelled[name], "MSysRelationships names it with the columns " + list + ", which only this table has");
      changed = true;
      break;
    }
  }

  // The rest under names that say they were recovered.
  for (size_t i = 0; i < orphans.size(); ++i) {
    if (named[i]) continue;
    const std::string base = "Recovered_" + std::to_string(orphans[i].page);
    std::string name = base;
    for (int k = 2; used.count(Lower(name)); ++k) name = base + "_" + std::to_string(k);
    give(i, name, "no surviving record names it");
  }
  return out;
}

}  // namespace jet::salvage
