// What a repair may take back beyond what the usage maps and the catalog
// say: rows on data pages outside a table's map only with evidence that they
// were live (Jet leaves freed pages with their old owner and rows behind),
// and tables whose catalog row is lost, under a name only a surviving record
// gives without doubt.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "jet/check/check.h"
#include "jet/format/data_page.h"
#include "jet/read/database.h"
#include "jet/util/bytes.h"
#include "jet/repair/recovered_names.h"
#include "jet/repair/repair.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/object_id_names.h"

namespace {

using jet::salvage::NameRecoveredTables;
using jet::salvage::Relationship;
using jet::salvage::TableShape;
using repairtest::FixtureBytes;
using repairtest::ReadRows;

// The rows of each table as sorted value strings (a multiset).
std::map<std::string, std::vector<std::string>> Multisets(const std::map<std::string, std::vector<repairtest::RowText>>& rows) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [table, list] : rows) {
    auto& v = out[table];
    for (const auto& r : list) v.push_back(r.values);
    std::sort(v.begin(), v.end());
  }
  return out;
}

// Whether every element of `part` is in `whole`, as often as it occurs.
bool SubMultiset(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

struct TablePages {
  std::string name;
  uint32_t definition = 0;
  jet::RowPointer map_row;
  std::vector<uint32_t> mapped;    // data pages its usage map names
  std::vector<uint32_t> unmapped;  // data pages naming it as owner outside the map (freed)
};

// Every table but the catalog, with its data pages, from the sound file.
// (In the real files at hand, the tables that keep freed pages are Access's
// own, such as MSysNavPaneObjectIDs.)
std::vector<TablePages> Survey(const std::vector<uint8_t>& bytes) {
  std::vector<TablePages> out;
  jet::MemEnv env;
  env.AddFile("/s.mdb", bytes);
  auto db = jet::Database::Open(env, "/s.mdb");
  if (!db.ok()) return out;
  const uint32_t ps = (*db)->page_size();
  for (const auto& e : (*db)->Tables()) {
    if (e.table_page() == 2) continue;
    auto def = (*db)->ReadTableDef(e.table_page());
    if (!def.ok()) continue;
    auto map = (*db)->ReadUsageMap(def->used_pages, e.name);
    if (!map.ok()) continue;
    TablePages t{e.name, def->page, def->used_pages, {}, {}};
    for (uint32_t p = 3; p < bytes.size() / ps; ++p) {
      std::span<const uint8_t> page(bytes.data() + static_cast<size_t>(p) * ps, ps);
      if (page[0] != 0x01 || jet::U32(page, jet::PageLayout::kOwnerOffset) != def->page) continue;
      (map->Contains(p) ? t.mapped : t.unmapped).push_back(p);
    }
    out.push_back(std::move(t));
  }
  return out;
}

void Zero(std::vector<uint8_t>& bytes, uint32_t page, uint32_t page_size) {
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(page) * page_size, page_size, 0);
}

uint32_t PageSizeOf(const std::vector<uint8_t>& bytes) { return bytes[0x14] == 0 ? 2048 : 4096; }

const jet::TableRepairReport* TableReport(const jet::RepairReport& r, const std::string& name) {
  for (const auto& t : r.tables)
    if (t.name == name) return &t;
  return nullptr;
}

// Real files whose tables keep freed data pages with old rows.
class FreedPagesTest : public ::testing::TestWithParam<std::string> {};

// Zeroing the live pages of such a table leaves the freed ones as the only
// pages naming it: their rows must not come back (the database's map of
// free pages lists those pages, and no index names their rows).
TEST_P(FreedPagesTest, RowsOfFreedPagesDoNotComeBackWhenTheLivePagesAreLost) {
  auto bytes = FixtureBytes(GetParam());
  const auto before = Multisets([&] {
    repairtest::MemDatabase s;
    s.env.AddFile(s.path, bytes);
    return ReadRows(s.env, s.path);
  }());
  int tables = 0;
  for (const auto& t : Survey(bytes)) {
    if (t.unmapped.empty() || t.mapped.empty()) continue;
    ++tables;
    SCOPED_TRACE(t.name);
    auto damaged = bytes;
    for (uint32_t p : t.mapped) Zero(damaged, p, PageSizeOf(bytes));
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, damaged);
    jet::RepairReport report;
    ASSERT_TRUE(jet::Repair(m.env, m.path, &report).ok()) << jet::FormatRepairReport(report);
    ASSERT_TRUE(report.repaired);
    const auto* tr = TableReport(report, t.name);
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(tr->rows_kept, 0u) << jet::FormatRepairReport(report);
    EXPECT_EQ(tr->rows_from_unmapped_pages, 0u);
    EXPECT_GT(tr->unproven_rows_left, 0u) << "the report says nothing of the rows left on freed pages";
    auto after = Multisets(ReadRows(m.env, m.path));
    for (const auto& [table, rows] : after) {
      if (qdltest::HoldsObjectIds(table)) continue;
      EXPECT_TRUE(SubMultiset(rows, before.at(table))) << "table " << table << " holds rows the original does not";
    }
  }
  EXPECT_GT(tables, 0) << GetParam() << " has no table with freed pages";
}

// With the usage map gone, the live pages still count: the database's map of
// free pages does not list them and their rows fit the row count, while the
// freed pages it lists stay out. Every table comes back exactly.
TEST_P(FreedPagesTest, UnreadableUsageMapBringsBackTheLiveRowsOnly) {
  auto bytes = FixtureBytes(GetParam());
  repairtest::MemDatabase s;
  s.env.AddFile(s.path, bytes);
  const auto before = Multisets(ReadRows(s.env, s.path));
  int tables = 0;
  for (const auto& t : Survey(bytes)) {
    if (t.unmapped.empty() || t.mapped.empty()) continue;
    SCOPED_TRACE(t.name);
    auto damaged = bytes;
    Zero(damaged, t.map_row.page, PageSizeOf(bytes));
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, damaged);
    jet::RepairReport report;
    ASSERT_TRUE(jet::Repair(m.env, m.path, &report).ok()) << jet::FormatRepairReport(report);
    const auto* tr = TableReport(report, t.name);
    ASSERT_NE(tr, nullptr) << jet::FormatRepairReport(report);
    EXPECT_GT(tr->rows_from_unmapped_pages, 0u) << jet::FormatRepairReport(report);
    auto after = Multisets(ReadRows(m.env, m.path));
    // Tables that hold object ids, which the rebuilt file renumbers: their count.
    if (qdltest::HoldsObjectIds(t.name))
      EXPECT_EQ(after.at(t.name).size(), before.at(t.name).size()) << jet::FormatRepairReport(report);
    else
      EXPECT_EQ(after.at(t.name), before.at(t.name)) << jet::FormatRepairReport(report);
    ++tables;
  }
  EXPECT_GT(tables, 0) << GetParam() << " has no table with freed pages";
}

INSTANTIATE_TEST_SUITE_P(RealWorld, FreedPagesTest,
                         ::testing::Values("realworld/03_functionsV2000.mdb", "realworld/08_noRoman.mdb",
                                           "realworld/10_pivot.mdb", "realworld/11_reservedWordLeave.mdb"),
                         [](const auto& info) { return std::string(info.param).substr(10, 2); });

// A table with indexes whose usage map is lost: its rows come back because
// the index entries name them, in Jet 3 and Jet 4.
class IndexEvidenceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(IndexEvidenceTest, RowsNamedByTheIndexesComeBackWithoutTheirUsageMap) {
  auto bytes = FixtureBytes(GetParam());
  repairtest::MemDatabase s;
  s.env.AddFile(s.path, bytes);
  const auto before = Multisets(ReadRows(s.env, s.path));
  auto db = jet::Database::Open(s.env, s.path);
  ASSERT_TRUE(db.ok());
  int tried = 0;
  for (const auto& t : Survey(bytes)) {
    auto def = (*db)->ReadTableDef(t.definition);
    ASSERT_TRUE(def.ok());
    if (def->real_indexes.empty() || def->row_count == 0 || t.mapped.empty()) continue;
    SCOPED_TRACE(t.name);
    ++tried;
    // The map row alone is blanked (its row's bytes), so that other tables'
    // maps on the same page stay.
    auto damaged = bytes;
    const uint32_t ps = PageSizeOf(bytes);
    std::span<const uint8_t> page(bytes.data() + static_cast<size_t>(t.map_row.page) * ps, ps);
    auto slot = jet::DataPageSlot(page, (*db)->version(), t.map_row.page, t.map_row.row, "map");
    ASSERT_TRUE(slot.ok());
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(t.map_row.page) * ps + slot->start,
              damaged.begin() + static_cast<std::ptrdiff_t>(t.map_row.page) * ps + slot->end, 0xFF);
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, damaged);
    jet::RepairReport report;
    ASSERT_TRUE(jet::Repair(m.env, m.path, &report).ok()) << jet::FormatRepairReport(report);
    if (!report.repaired) continue;  // a map that still decodes to the same pages
    auto after = Multisets(ReadRows(m.env, m.path));
    // Tables that hold object ids, which the rebuilt file renumbers: their count.
    if (qdltest::HoldsObjectIds(t.name))
      EXPECT_EQ(after.at(t.name).size(), before.at(t.name).size()) << jet::FormatRepairReport(report);
    else
      EXPECT_EQ(after.at(t.name), before.at(t.name)) << jet::FormatRepairReport(report);
  }
  EXPECT_GT(tried, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, IndexEvidenceTest,
                         ::testing::Values("V1997/indexTestV1997.mdb", "V2000/indexTestV2000.mdb",
                                           "realworld/02_charsetGBK.mdb"),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param)) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                           return name;
                         });

// Two data pages of different tables swap places: each now lies outside
// its table's map. A table whose index keys still name its rows by slot
// gets them all back from the moved page; no table gains a row.
TEST_P(IndexEvidenceTest, RowsOfAPageThatMovedComeBackByTheirKeys) {
  auto bytes = FixtureBytes(GetParam());
  repairtest::MemDatabase s;
  s.env.AddFile(s.path, bytes);
  const auto before = Multisets(ReadRows(s.env, s.path));
  auto db = jet::Database::Open(s.env, s.path);
  ASSERT_TRUE(db.ok());
  const auto tables = Survey(bytes);
  int tried = 0;
  for (const auto& t : tables) {
    auto def = (*db)->ReadTableDef(t.definition);
    ASSERT_TRUE(def.ok());
    const bool keyed = std::any_of(def->real_indexes.begin(), def->real_indexes.end(),
                                   [](const jet::RealIndex& ri) { return ri.unique() && !ri.ignore_nulls(); });
    if (!keyed || t.mapped.empty() || t.name.starts_with("MSys")) continue;
    const TablePages* other = nullptr;
    for (const auto& u : tables)
      if (u.definition != t.definition && !u.mapped.empty()) other = &u;
    if (!other) continue;
    SCOPED_TRACE(t.name + " with " + other->name);
    ++tried;
    const uint32_t ps = PageSizeOf(bytes), a = t.mapped.front(), b = other->mapped.front();
    auto damaged = bytes;
    std::swap_ranges(damaged.begin() + static_cast<std::ptrdiff_t>(a) * ps,
                     damaged.begin() + static_cast<std::ptrdiff_t>(a + 1) * ps,
                     damaged.begin() + static_cast<std::ptrdiff_t>(b) * ps);
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, damaged);
    jet::RepairReport report;
    ASSERT_TRUE(jet::Repair(m.env, m.path, &report).ok()) << jet::FormatRepairReport(report);
    ASSERT_TRUE(report.repaired);
    auto after = Multisets(ReadRows(m.env, m.path));
    EXPECT_EQ(after.at(t.name), before.at(t.name)) << jet::FormatRepairReport(report);
    for (const auto& [table, rows] : after) {
      if (qdltest::HoldsObjectIds(table)) continue;
      EXPECT_TRUE(SubMultiset(rows, before.at(table))) << "table " << table << " holds rows the original does not";
    }
  }
  EXPECT_GT(tried, 0);
}

// A catalog data page lost: every table whose definition survives is kept,
// under its own name where the relationships give it, the system tables
// by their columns, the others as Recovered_<page>; every row is there.
TEST(CatalogLossTest, TablesComeBackUnderTheNamesTheEvidenceGives) {
  for (const char* fixture : {"V1997/indexTestV1997.mdb", "V2003/indexTestV2003.mdb", "realworld/08_noRoman.mdb"}) {
    SCOPED_TRACE(fixture);
    auto bytes = FixtureBytes(fixture);
    repairtest::MemDatabase s;
    s.env.AddFile(s.path, bytes);
    const auto before = Multisets(ReadRows(s.env, s.path));
    std::map<uint32_t, std::string> name_at;
    {
      auto db = jet::Database::Open(s.env, s.path);
      ASSERT_TRUE(db.ok());
      for (const auto& e : (*db)->Tables()) name_at[e.table_page()] = e.name;
    }
    const uint32_t ps = PageSizeOf(bytes);
    auto damaged = bytes;
    for (uint32_t p = 3; p < bytes.size() / ps; ++p)
      if (bytes[static_cast<size_t>(p) * ps] == 0x01 && jet::U32(std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(p) * ps), 4) == 2)
        Zero(damaged, p, ps);
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, damaged);
    jet::RepairReport report;
    ASSERT_TRUE(jet::Repair(m.env, m.path, &report).ok()) << jet::FormatRepairReport(report);
    ASSERT_TRUE(report.repaired);
    auto db = jet::Database::Open(m.env, m.path);
    ASSERT_TRUE(db.ok());
    auto check = jet::CheckDatabase(**db);
    ASSERT_TRUE(check.ok());
    EXPECT_TRUE(check->sound()) << jet::FormatDefect(check->defects.front());
    std::set<std::string> names;
    for (const auto& e : (*db)->Tables()) names.insert(e.name);
    for (const char* system : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}) EXPECT_TRUE(names.count(system)) << system;

    const auto after = Multisets(ReadRows(m.env, m.path));
    for (const auto& r : report.recovered_tables) {
      ASSERT_TRUE(name_at.count(r.page)) << r.name;
      const std::string& was = name_at[r.page];
      EXPECT_FALSE(r.evidence.empty());
      if (r.name.starts_with("Recovered_"))
        EXPECT_EQ(r.name, "Recovered_" + std::to_string(r.page));
      else
        EXPECT_EQ(r.name, was) << r.evidence;
      if (qdltest::HoldsObjectIds(was) || was == "MSysRelationships") continue;
      EXPECT_EQ(after.at(r.name), before.at(was)) << was;
    }
    // Every table of the original is back, under one name or the other.
    std::set<uint32_t> recovered;
    for (const auto& r : report.recovered_tables) recovered.insert(r.page);
    for (const auto& [page, name] : name_at) EXPECT_TRUE(recovered.count(page) || names.count(name)) << name;
    if (std::string(fixture).starts_with("V")) {
      for (const char* user : {"Table1", "Table2", "Table3"}) EXPECT_TRUE(names.count(user)) << user << " lost its name";
    }
  }
}

// Naming cases on their own: one row per case.
struct NamingCase {
  const char* what;
  std::vector<TableShape> orphans;
  std::map<std::string, TableShape> known;
  std::vector<Relationship> relationships;
  std::vector<std::string> expected;  // one name per orphan
};

TEST(RecoveredNamesTest, NamesOnlyWhatTheEvidenceSettles) {
  const TableShape aces{10, {"ACM", "FInheritable", "ObjectId", "SID"}, {}, {}};
  const TableShape queries97{11, {"ObjectId", "Attribute", "Order", "Name1", "Name2", "Expression", "Flag"}, {}, {}};
  const TableShape orders{20, {"ID", "CustomerID", "Total"}, {}, {{"CustomerID", 21}}};
  const TableShape customers{21, {"ID", "Name"}, {}, {}};
  const TableShape products{22, {"ID", "Name"}, {}, {}};
  const std::vector<Relationship> orders_customers{{"Orders", "CustomerID", "Customers", "ID"}};
  const std::vector<NamingCase> cases{
      {"system tables by their columns (Jet 3 MSysQueries lacks LvExtra)", {aces, queries97}, {}, {},
       {"MSysACEs", "MSysQueries"}},
      {"a column too many is no system table",
       {{12, {"ACM", "FInheritable", "ObjectId", "SID", "Extra"}, {}, {}}}, {}, {}, {"Recovered_12"}},
      {"Access's own table by the type of its Data column, not by the names alone",
       {{13, {"ID", "Data"}, {0x04, 0x11}, {}}, {14, {"ID", "Data"}, {0x04, 0x0B}, {}}}, {}, {},
       {"MSysAccessObjects", "Recovered_14"}},
      {"a system table the catalog still has is not named twice", {aces}, {{"MSysACEs", {}}}, {}, {"Recovered_10"}},
      {"columns only one table has", {orders, customers}, {}, orders_customers, {"Orders", "Customers"}},
      {"along a relationship from a table the catalog still names", {customers, products},
       {{"Orders", orders}}, orders_customers, {"Customers", "Recovered_22"}},
      {"two tables with the columns: no name", {customers, products}, {}, {{"Customers", "Name", "", ""}},
       {"Recovered_21", "Recovered_22"}},
      {"a name the catalog holds in another case is not given", {customers}, {{"customers", {}}},
       {{"Customers", "Name", "", ""}}, {"Recovered_21"}},
      {"a recovered name that is taken gets a number", {customers}, {{"Recovered_21", {}}}, {}, {"Recovered_21_2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto names = NameRecoveredTables(c.orphans, c.known, c.relationships);
    ASSERT_EQ(names.size(), c.expected.size());
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i].page, c.orphans[i].page);
      EXPECT_EQ(names[i].name, c.expected[i]) << names[i].evidence;
    }
  }
}

}  // namespace
