#include "jet/recovered_names.h"

#include <algorithm>
#include <map>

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
  std::set<std::string> optional;  // columns one format has and the other lacks
};

// Columns of the core system tables, Jet 3 and Jet 4 (Jet 3's MSysQueries
// lacks LvExtra).
const std::map<std::string, Shape>& Shapes() {
  static const std::map<std::string, Shape> shapes{
      {"MSysACEs", {{"ACM", "FInheritable", "ObjectId", "SID"}, {}}},
      {"MSysQueries", {{"Attribute", "Expression", "Flag", "Name1", "Name2", "ObjectId", "Order"}, {"LvExtra"}}},
      {"MSysRelationships",
       {{"ccolumn", "grbit", "icolumn", "szColumn", "szObject", "szReferencedColumn", "szReferencedObject",
         "szRelationship"},
        {}}},
  };
  return shapes;
}

}  // namespace

bool HasSystemTableColumns(const std::string& name, const std::vector<std::string>& columns) {
  auto it = Shapes().find(name);
  if (it == Shapes().end()) return false;
  const Shape& shape = it->second;
  std::set<std::string> have(columns.begin(), columns.end());
  if (have.size() != columns.size()) return false;
  for (const auto& c : shape.required)
    if (!have.count(c)) return false;
  for (const auto& c : have)
    if (!shape.required.count(c) && !shape.optional.count(c)) return false;
  return true;
}

std::vector<RecoveredName> NameRecoveredTables(const std::vector<OrphanTable>& orphans,
                                               const std::vector<NameEvidence>& evidence,
                                               const std::set<std::string>& taken) {
  std::set<std::string> used;
  for (const auto& n : taken) used.insert(Lower(n));
  std::vector<RecoveredName> out(orphans.size());
  std::vector<bool> named(orphans.size(), false);
  auto give = [&](size_t i, const std::string& name, const std::string& why) {
    out[i] = {orphans[i].page, name, why};
    named[i] = true;
    used.insert(Lower(name));
  };

  // The core system tables by their columns.
  for (const auto& system : CoreSystemTables()) {
    if (used.count(Lower(system))) continue;
    std::vector<size_t> fits;
    for (size_t i = 0; i < orphans.size(); ++i)
      if (!named[i] && HasSystemTableColumns(system, orphans[i].columns)) fits.push_back(i);
    if (fits.size() == 1) give(fits[0], system, "its columns are those of " + system);
  }

  // Names from surviving records: one name, one table, both ways.
  std::map<std::string, NameEvidence> by_name;  // the columns of every record naming a table, merged
  for (const auto& e : evidence) {
    if (e.table.empty() || used.count(Lower(e.table))) continue;
    auto& merged = by_name[e.table];
    merged.table = e.table;
    merged.columns.insert(e.columns.begin(), e.columns.end());
    if (merged.source.empty()) merged.source = e.source;
  }
  // A name is given where it fits exactly one table that fits no other
  // name; each pair given may settle others, so this goes round until
  // nothing changes.
  for (bool changed = true; changed;) {
    changed = false;
    std::map<std::string, std::vector<size_t>> fits_name;
    std::map<size_t, int> names_fitting;
    for (const auto& [name, e] : by_name) {
      if (e.columns.empty() || used.count(Lower(name))) continue;
      for (size_t i = 0; i < orphans.size(); ++i) {
        if (named[i]) continue;
        std::set<std::string> have(orphans[i].columns.begin(), orphans[i].columns.end());
        if (std::all_of(e.columns.begin(), e.columns.end(), [&](const std::string& c) { return have.count(c) != 0; })) {
          fits_name[name].push_back(i);
          ++names_fitting[i];
        }
      }
    }
    for (const auto& [name, fits] : fits_name) {
      if (fits.size() != 1 || names_fitting[fits[0]] != 1) continue;
      std::string columns;
      for (const auto& c : by_name[name].columns) columns += (columns.empty() ? "" : ", ") + c;
      give(fits[0], name, by_name[name].source + " names it with its columns " + columns);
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
