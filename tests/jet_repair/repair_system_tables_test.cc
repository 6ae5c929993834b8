// A system table every database has (MSysACEs, MSysQueries,
// MSysRelationships) whose definition page is lost comes back empty, in the
// layout Jet gives it, under its catalog row; the report names it; nothing
// else is lost. (The damage corpus sends the same damage to both
// independent readers.)
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/repair/repair.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/object_id_names.h"

namespace {

using repairtest::FixtureBytes;
using repairtest::ReadRows;

// A definition as text: what a reader and the engine take from it (column
// numbers, types, lengths, flags, row slots; index keys, flags and kinds),
// sorted by column number and index name, so that the rebuilt one can be
// compared with the one Access wrote.
std::string Layout(const jet::TableDef& d) {
  std::ostringstream out;
  out << "type " << int{d.table_type} << ", " << d.max_columns << " column slots, " << d.var_column_count << " variable\n";
  auto columns = d.columns;
  std::sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  for (const auto& c : columns) {
    out << c.number << " " << c.name << " type " << int{c.type_code} << " length " << c.length << " flags " << int{c.flags}
        << " extra " << int{c.extra_flags};
    if (c.is_fixed())
      out << " at " << c.fixed_offset;
    else
      out << " slot " << c.var_index;
    if (c.is_text()) out << " sort " << c.sort_order;
    out << "\n";
  }
  std::vector<std::string> indexes;
  for (const auto& li : d.indexes) {
    std::ostringstream ix;
    ix << "index " << li.name << " kind " << int{li.index_type};
    if (li.real_index < d.real_indexes.size()) {
      const jet::RealIndex& ri = d.real_indexes[li.real_index];
      ix << " flags " << int{ri.flags} << " on";
      for (const auto& k : ri.columns) ix << " " << k.column_number;
    }
    indexes.push_back(ix.str());
  }
  std::sort(indexes.begin(), indexes.end());
  for (const auto& i : indexes) out << i << "\n";
  return out.str();
}

struct Original {
  std::map<std::string, uint32_t> page_of;
  std::map<std::string, std::string> layout_of;
};

Original Survey(const std::vector<uint8_t>& bytes) {
  Original o;
  jet::MemEnv env;
  env.AddFile("/s.mdb", bytes);
  auto db = jet::Database::Open(env, "/s.mdb");
  if (!db.ok()) return o;
  for (const auto& e : (*db)->Tables()) {
    auto def = (*db)->ReadTableDef(e.table_page());
    if (!def.ok()) continue;
    o.page_of[e.name] = def->page;
    o.layout_of[e.name] = Layout(*def);
  }
  return o;
}

TEST(SystemTableRebuildTest, ALostDefinitionComesBackEmptyInJetsOwnLayout) {
  for (const char* fixture : {"V1997/testV1997.mdb", "V2000/testV2000.mdb", "realworld/12_size97.mdb",
                              "realworld/03_functionsV2000.mdb"}) {
    const auto bytes = FixtureBytes(fixture);
    const Original original = Survey(bytes);
    std::map<std::string, std::vector<repairtest::RowText>> before;
    {
      repairtest::MemDatabase s;
      s.env.AddFile(s.path, bytes);
      before = ReadRows(s.env, s.path);
    }
    const uint32_t ps = bytes[0x14] == 0 ? 2048 : 4096;
    for (const std::string table : {"MSysACEs", "MSysQueries", "MSysRelationships"}) {
      SCOPED_TRACE(std::string(fixture) + ", " + table);
      ASSERT_TRUE(original.page_of.count(table));
      const uint32_t page = original.page_of.at(table);
      auto damaged = bytes;
      std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(page) * ps, ps, 0);

      repairtest::MemDatabase m;
      m.env.AddFile(m.path, damaged);
      jet::RepairReport report;
      ASSERT_TRUE(jet::Repair(m.env, m.path, &report).ok()) << jet::FormatRepairReport(report);
      ASSERT_TRUE(report.repaired) << jet::FormatRepairReport(report);
      EXPECT_TRUE(report.removed_tables.empty()) << jet::FormatRepairReport(report);
      ASSERT_EQ(report.rebuilt_tables.size(), 1u) << jet::FormatRepairReport(report);
      EXPECT_EQ(report.rebuilt_tables[0].name, table);
      EXPECT_EQ(report.rebuilt_tables[0].page, page);
      EXPECT_NE(jet::FormatRepairReport(report).find("Rebuilt system table \"" + table + "\" empty"), std::string::npos)
          << jet::FormatRepairReport(report);

      auto db = jet::Database::Open(m.env, m.path);
      ASSERT_TRUE(db.ok()) << db.status().ToString();
      auto check = jet::CheckDatabase(**db);
      ASSERT_TRUE(check.ok()) << check.status().ToString();
      for (const auto& d : check->defects) ADD_FAILURE() << "after repair: " << jet::FormatDefect(d);

      // Listed in the catalog, with the columns and indexes Access gave it.
      const Original repaired = Survey(*m.env.FileBytes(m.path));
      ASSERT_TRUE(repaired.layout_of.count(table));
      EXPECT_EQ(repaired.layout_of.at(table), original.layout_of.at(table));

      // Empty; every other table keeps its rows (those that carry table ids,
      // which the rebuilt file numbers anew, their count).
      const auto after = ReadRows(m.env, m.path);
      EXPECT_TRUE(after.count(table) == 0 || after.at(table).empty());
      for (const auto& [name, rows] : before) {
        if (name == table) continue;
        ASSERT_TRUE(after.count(name)) << name;
        if (qdltest::HoldsObjectIds(name) || name == "MSysRelationships") {
          EXPECT_EQ(after.at(name).size(), rows.size()) << name;
          continue;
        }
        auto values = [](const std::vector<repairtest::RowText>& list) {
          std::vector<std::string> v;
          for (const auto& r : list) v.push_back(r.values);
          std::sort(v.begin(), v.end());
          return v;
        };
        EXPECT_TRUE(values(after.at(name)) == values(rows)) << "table " << name << " lost or changed rows";
      }
    }
  }
}

}  // namespace

namespace {

// With the catalog's rows lost as well, nothing names the table: it comes
// back on a page of its own, with a catalog row like the other system
// tables' (the parent and flags Jet gives them). Its permissions named its
// old page, which nothing is any more: they go (and do not hold up the
// renumbering of the tables' ids in the permissions kept).
TEST(SystemTableRebuildTest, ATableNeitherCatalogNorDefinitionNamesComesBackWithACatalogRow) {
  for (const char* fixture : {"V1997/testV1997.mdb", "V2000/testV2000.mdb", "V2003/testV2003.mdb",
                              "realworld/12_size97.mdb", "realworld/10_pivot.mdb"}) {
    const auto bytes = FixtureBytes(fixture);
    const Original original = Survey(bytes);
    const uint32_t ps = bytes[0x14] == 0 ? 2048 : 4096;
    for (const std::string table : {"MSysACEs", "MSysQueries", "MSysRelationships"}) {
      SCOPED_TRACE(std::string(fixture) + ", " + table);
      auto damaged = bytes;
      for (uint32_t p = 3; p < bytes.size() / ps; ++p) {
        const size_t at = static_cast<size_t>(p) * ps;
        if (bytes[at] == 0x01 && bytes[at + 4] == 2 && bytes[at + 5] == 0 && bytes[at + 6] == 0 && bytes[at + 7] == 0)
          std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), ps, 0);  // the catalog's data pages
      }
      std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(original.page_of.at(table)) * ps, ps, 0);

      repairtest::MemDatabase m;
      m.env.AddFile(m.path, damaged);
      jet::RepairReport report;
      ASSERT_TRUE(jet::Repair(m.env, m.path, &report).ok()) << jet::FormatRepairReport(report);
      ASSERT_EQ(report.rebuilt_tables.size(), 1u) << jet::FormatRepairReport(report);
      EXPECT_EQ(report.rebuilt_tables[0].name, table);
      EXPECT_GE(report.rebuilt_tables[0].page, bytes.size() / ps) << "the new definition lies past the damaged file";

      auto db = jet::Database::Open(m.env, m.path);
      ASSERT_TRUE(db.ok()) << db.status().ToString();
      auto check = jet::CheckDatabase(**db);
      ASSERT_TRUE(check.ok()) << check.status().ToString();
      for (const auto& d : check->defects) ADD_FAILURE() << "after repair: " << jet::FormatDefect(d);
      const jet::CatalogEntry* rebuilt = nullptr;
      const jet::CatalogEntry* catalog = nullptr;
      const auto entries = (*db)->Tables();
      for (const auto& e : entries) {
        if (e.name == table) rebuilt = &e;
        if (e.name == "MSysObjects") catalog = &e;
      }
      ASSERT_NE(rebuilt, nullptr);
      ASSERT_NE(catalog, nullptr);
      EXPECT_EQ(rebuilt->parent_id, catalog->parent_id);
      EXPECT_EQ(rebuilt->flags, catalog->flags);
      const Original repaired = Survey(*m.env.FileBytes(m.path));
      EXPECT_EQ(repaired.layout_of.at(table), original.layout_of.at(table));
    }
  }
}

}  // namespace
