// The catalog's own definition (MSysObjects, page 2) is Jet's: one that is
// none of Jet's layouts is reported by the check, naming the column and
// what differs, and a repair writes a lost or damaged one anew in Jet's
// layout, the catalog's rows and every table kept. (The oracle test beside
// this one has both independent readers read the same repairs.)
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jet/write/catalog_layout.h"
#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/repair/repair.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/object_id_names.h"

namespace {

using repairtest::FixtureBytes;
using repairtest::ReadRows;

// Where the column entries of the catalog's definition lie, as the format
// places them (header, then one block per real index, then the entries).
struct CatalogEntries {
  std::vector<uint8_t>& bytes;
  bool jet4;
  size_t page, first, entry_size, count;

  explicit CatalogEntries(std::vector<uint8_t>& b) : bytes(b), jet4(b[0x14] != 0) {
    page = 2 * PageSize();
    const size_t real_indexes = U16(page + (jet4 ? 51 : 31));
    first = page + (jet4 ? 63 : 43) + real_indexes * (jet4 ? 12 : 8);
    entry_size = jet4 ? 25 : 18;
    count = U16(page + (jet4 ? 45 : 25));
  }
  size_t PageSize() const { return jet4 ? 4096 : 2048; }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); }
  void Put16(size_t at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  // The entry of the column numbered `number`.
  size_t Entry(uint16_t number) const {
    for (size_t k = 0; k < count; ++k)
      if (U16(first + k * entry_size + (jet4 ? 5 : 1)) == number) return first + k * entry_size;
    ADD_FAILURE() << "no column numbered " << number;
    return first;
  }
  size_t NumberAt() const { return jet4 ? 5 : 1; }
  size_t VarIndexAt() const { return jet4 ? 7 : 3; }
  size_t FixedOffsetAt() const { return jet4 ? 21 : 14; }
  size_t LengthAt() const { return jet4 ? 23 : 16; }
};

struct Damage {
  const char* name;
  std::function<void(CatalogEntries&)> apply;
  const char* column;  // the column the check names ("" for none); null where the page is gone
};

const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      {"page zeroed", [](CatalogEntries& e) { std::fill_n(e.bytes.begin() + e.page, e.PageSize(), 0); }, nullptr},
      // Legal by Jet's general rules (numbers of deleted columns are never
      // reused), but the readers take another cell for it.
      {"LvExtra numbered 149", [](CatalogEntries& e) { e.Put16(e.Entry(16) + e.NumberAt(), 149); }, "LvExtra"},
      {"Type at fixed offset 9", [](CatalogEntries& e) { e.Put16(e.Entry(3) + e.FixedOffsetAt(), 9); }, "Type"},
      {"ForeignName in variable slot 3", [](CatalogEntries& e) { e.Put16(e.Entry(10) + e.VarIndexAt(), 3); }, "ForeignName"},
      {"Flags an Integer", [](CatalogEntries& e) { e.bytes[e.Entry(7)] = 0x03; }, "Flags"},
      {"Name 20 bytes long", [](CatalogEntries& e) { e.Put16(e.Entry(2) + e.LengthAt(), 20); }, "Name"},
      // The list of the Memo and OLE columns' usage maps ends the
      // definition (before its 0xFFFF end): its last entry made to name Name.
      {"a long value map naming Name",
       [](CatalogEntries& e) { e.Put16(e.page + e.U16(e.page + 8) - 12, 2); }, ""},
  };
  return damages;
}

const char* const kFixtures[] = {"V1997/testV1997.mdb", "V2000/testV2000.mdb", "realworld/12_size97.mdb",
                                 "realworld/10_pivot.mdb"};

TEST(CatalogDefinitionTest, CheckNamesTheColumnThatIsNotJets) {
  for (const char* fixture : kFixtures) {
    for (const Damage& d : Damages()) {
      if (!d.column) continue;
      SCOPED_TRACE(std::string(fixture) + ": " + d.name);
      auto bytes = FixtureBytes(fixture);
      CatalogEntries entries(bytes);
      d.apply(entries);
      repairtest::MemDatabase m;
      m.env.AddFile(m.path, bytes);
      auto db = jet::Database::Open(m.env, m.path);
      ASSERT_TRUE(db.ok()) << db.status().ToString();
      auto check = jet::CheckDatabase(**db);
      ASSERT_TRUE(check.ok()) << check.status().ToString();
      ASSERT_FALSE(check->sound());
      const auto found = std::find_if(check->defects.begin(), check->defects.end(), [&](const jet::Defect& f) {
        return f.kind == jet::DefectKind::kCatalog && f.page == 2 && f.table == "MSysObjects" && f.column == d.column;
      });
      ASSERT_NE(found, check->defects.end()) << jet::FormatDefect(check->defects.front());
      EXPECT_NE(found->message.find("none of Jet's layouts"), std::string::npos) << found->message;
    }
  }
}

// A later Access may add columns at the end of the catalog, each with room
// of its own in the row; a column that takes the number, fixed bytes or
// variable slot of one of Jet's is damage.
TEST(CatalogDefinitionTest, ColumnsAfterJetsOwnAreAllowedWithRoomOfTheirOwn) {
  for (const char* fixture : {"V1997/testV1997.mdb", "V2000/testV2000.mdb"}) {
    SCOPED_TRACE(fixture);
    repairtest::MemDatabase m;
    m.env.AddFile(m.path, FixtureBytes(fixture));
    auto db = jet::Database::Open(m.env, m.path);
    ASSERT_TRUE(db.ok());
    const jet::TableDef jets = (*db)->catalog_def();
    ASSERT_TRUE(jet::CatalogLayoutDifferences(jets).empty());

    auto with = [&](jet::ColumnDef c, bool long_value_map) {
      jet::TableDef d = jets;
      c.definition_index = static_cast<uint16_t>(d.columns.size());
      d.columns.push_back(c);
      d.max_columns = static_cast<uint16_t>(d.max_columns + 1);
      if (!c.is_fixed()) d.var_column_count = static_cast<uint16_t>(d.var_column_count + 1);
      if (long_value_map) d.column_maps.push_back({c.number, {}, {}});
      return jet::CatalogLayoutDifferences(d);
    };
    jet::ColumnDef memo;
    memo.name = "LvLater";
    memo.type_code = static_cast<uint8_t>(jet::ColumnType::kOle);
    memo.number = 17;
    memo.var_index = 11;
    memo.flags = 0x12;
    EXPECT_TRUE(with(memo, true).empty());
    jet::ColumnDef fixed;
    fixed.name = "Later";
    fixed.type_code = static_cast<uint8_t>(jet::ColumnType::kLong);
    fixed.number = 17;
    fixed.fixed_offset = 30;
    fixed.length = 4;
    fixed.flags = 0x13;
    EXPECT_TRUE(with(fixed, false).empty());

    const struct {
      const char* what;
      std::function<void(jet::ColumnDef&)> change;
      bool map;
    } misfits[] = {
        {"its variable slot is ForeignName's", [](jet::ColumnDef& c) { c.var_index = 4; }, true},
        {"its number is DateUpdate's", [](jet::ColumnDef& c) { c.number = 5; }, true},
    };
    for (const auto& m2 : misfits) {
      jet::ColumnDef c = memo;
      m2.change(c);
      EXPECT_FALSE(with(c, m2.map).empty()) << m2.what;
    }
    jet::ColumnDef inside = fixed;
    inside.fixed_offset = 26;  // Flags' bytes
    EXPECT_FALSE(with(inside, false).empty());
  }
}

TEST(CatalogDefinitionTest, ALostOrDamagedDefinitionIsRebuiltInJetsLayoutWithEveryRow) {
  for (const char* fixture : kFixtures) {
    const auto original = FixtureBytes(fixture);
    std::map<std::string, std::vector<repairtest::RowText>> before;
    {
      repairtest::MemDatabase s;
      s.env.AddFile(s.path, original);
      before = ReadRows(s.env, s.path);
    }
    for (const Damage& d : Damages()) {
      SCOPED_TRACE(std::string(fixture) + ": " + d.name);
      auto bytes = original;
      CatalogEntries entries(bytes);
      d.apply(entries);
      repairtest::MemDatabase m;
      m.env.AddFile(m.path, bytes);
      jet::RepairReport report;
      ASSERT_TRUE(jet::Repair(m.env, m.path, &report).ok()) << jet::FormatRepairReport(report);
      const std::string text = jet::FormatRepairReport(report);
      ASSERT_TRUE(report.repaired) << text;
      EXPECT_FALSE(report.catalog_definition_rebuilt.empty()) << text;
      EXPECT_NE(text.find("Rebuilt the catalog's definition (MSysObjects, page 2)"), std::string::npos) << text;
      EXPECT_TRUE(report.removed_tables.empty()) << text;
      EXPECT_TRUE(report.rebuilt_tables.empty()) << text;

      auto db = jet::Database::Open(m.env, m.path);
      ASSERT_TRUE(db.ok()) << db.status().ToString();
      auto check = jet::CheckDatabase(**db);
      ASSERT_TRUE(check.ok()) << check.status().ToString();
      for (const auto& f : check->defects) ADD_FAILURE() << "after repair: " << jet::FormatDefect(f);

      // Every table with the rows it had; the tables that hold table ids
      // (which the rebuilt file numbers anew) with as many rows.
      const auto after = ReadRows(m.env, m.path);
      EXPECT_EQ(after.size(), before.size());
      for (const auto& [name, rows] : before) {
        ASSERT_TRUE(after.count(name)) << name;
        if (qdltest::HoldsObjectIds(name)) {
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

// With its usage map lost with it, the catalog's rows are those on its data
// pages that the database does not count as free: a freed page Jet left
// with the catalog as owner brings back no row.
TEST(CatalogDefinitionTest, AFreedPageOfTheCatalogGivesNoRowsWhenItsDefinitionIsLost) {
  for (const char* fixture : {"V1997/testV1997.mdb", "V2000/test2V2000.mdb"}) {
    SCOPED_TRACE(fixture);
    auto bytes = FixtureBytes(fixture);
    const size_t ps = bytes[0x14] == 0 ? 2048 : 4096;
    repairtest::MemDatabase probe;
    probe.env.AddFile(probe.path, bytes);
    auto db = jet::Database::Open(probe.env, probe.path);
    ASSERT_TRUE(db.ok());
    auto free_map = (*db)->GlobalUsageMap();
    ASSERT_TRUE(free_map.ok()) << free_map.status().ToString();
    uint32_t freed = 0;
    for (uint32_t p : free_map->pages())
      if (p > 2 && p < bytes.size() / ps) freed = p;
    ASSERT_NE(freed, 0u) << "the fixture has no free page inside the file";
    uint32_t catalog_page = 0;
    for (size_t p = 3; p < bytes.size() / ps && !catalog_page; ++p)
      if (bytes[p * ps] == 0x01 && bytes[p * ps + 4] == 2 && bytes[p * ps + 5] == 0) catalog_page = static_cast<uint32_t>(p);
    ASSERT_NE(catalog_page, 0u);
    // A copy of a catalog data page, left as Jet leaves the pages it frees,
    // and the catalog's definition gone.
    std::copy_n(bytes.begin() + catalog_page * ps, ps, bytes.begin() + freed * ps);
    std::fill_n(bytes.begin() + 2 * ps, ps, 0);

    repairtest::MemDatabase m;
    m.env.AddFile(m.path, bytes);
    jet::RepairReport report;
    ASSERT_TRUE(jet::Repair(m.env, m.path, &report).ok()) << jet::FormatRepairReport(report);
    auto repaired = jet::Database::Open(m.env, m.path);
    ASSERT_TRUE(repaired.ok());
    EXPECT_EQ((*repaired)->catalog().size(), (*db)->catalog().size()) << jet::FormatRepairReport(report);
  }
}

}  // namespace
