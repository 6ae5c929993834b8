/*
 * Reads, for each system table that holds object ids, every row's id columns and writes each id as
 * the name of the catalog object it names. Two databases whose tables were renumbered can then be
 * compared by name, while the raw ids remain for counting differences. IdColumns takes the table
 * and column pairs from the engine's list. ReadIds opens the file with the default Env, maps
 * catalog ids to names, then walks each table's rows, and DifferingIds compares the raw id lists
 * position by position.
 */
#include "tests/support/object_id_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "jet/format/object_id_columns.h"
#include "jet/io/env.h"
#include "jet/read/database.h"

namespace qdltest {

using namespace jet;

namespace {

// The columns that name objects by their MSysObjects Id (the engine's list,
// read off the fixtures).
std::vector<std::pair<std::string, std::string>> IdColumns() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ObjectIdColumn& c : ObjectIdColumns()) out.emplace_back(c.table, c.column);
  return out;
}

std::optional<int64_t> IntAt(const std::vector<Value>& values, const TableDef& def, const std::string& column) {
  const ColumnDef* c = def.FindColumn(column);
  if (!c) return std::nullopt;
  // The column's index is its pointer offset into def.columns, used as an index into the row's
  // values; a value that is not an int64_t, such as a null, gives nullopt.
  const int64_t* v = std::get_if<int64_t>(&values[static_cast<size_t>(c - def.columns.data())]);
  return v ? std::optional<int64_t>(*v) : std::nullopt;
}

}  // namespace

std::vector<std::string> ObjectIdColumnsOf(const std::string& table) {
  std::vector<std::string> out;
  for (const auto& [t, c] : IdColumns())
    if (t == table) out.push_back(c);
  return out;
}

IdsRead ReadIds(const std::string& path) {
  IdsRead out;
  auto db = Database::Open(Env::Default(), path);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  if (!db.ok()) return out;
  // Names as UTF-8 through the catalog the reader keeps.
  std::map<int64_t, std::string> names;
  for (const auto& e : (*db)->catalog()) names[e.id] = e.name;
  std::set<std::string> tables;
  for (const auto& [t, c] : IdColumns()) tables.insert(t);
  for (const auto& table : tables) {
    auto def = (*db)->ReadTableDef(table);
    // A table this database does not have is skipped without a test failure.
    if (!def.ok()) continue;
    auto cursor = (*db)->OpenRows(*def);
    EXPECT_TRUE(cursor.ok());
    // The loop stops on a read error or at the end of the rows; a cursor that failed to open skips
    // it.
    while (cursor.ok()) {
      auto next = (*cursor)->Next();
      EXPECT_TRUE(next.ok()) << next.status().ToString();
      if (!next.ok() || !*next) break;
      std::string row;
      for (const auto& [t, c] : IdColumns()) {
        if (t != table) continue;
        auto id = IntAt((*cursor)->row().values, *def, c);
        auto it = id ? names.find(*id) : names.end();
        // Each column becomes "name=value ": "null" for no id, "0" for 0, "-" for an id the
        // catalog lacks, otherwise the object's name.
        row += c + "=" + (!id ? "null" : *id == 0 ? "0" : it == names.end() ? "-" : it->second) + " ";
        // Null ids are left out of raw, so positions in raw need not line up with rows in named.
        if (id) out.raw[table].push_back(*id);
      }
      out.named[table].push_back(row);
    }
  }
  return out;
}

size_t DifferingIds(const IdsRead& a, const IdsRead& b) {
  size_t n = 0;
  for (const auto& [table, ids] : a.raw) {
    auto it = b.raw.find(table);
    if (it == b.raw.end()) continue;
    // Only the common prefix is compared, and tables missing from b are skipped. For [1, 2, 3]
    // against [1, 5], the count is 1.
    for (size_t i = 0; i < std::min(ids.size(), it->second.size()); ++i) n += ids[i] != it->second[i];
  }
  return n;
}

}  // namespace qdltest
