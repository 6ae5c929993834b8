// Ids that name catalog objects follow their tables when the compaction (and
// the repair, which compacts its image) renumbers them: in the navigation
// pane's tables that Access 2007 and later add to the files they open, in
// MSysComplexColumns of .accdb files, and in the permissions. Every id is
// compared as the name of the object it names (or as naming nothing), before
// and after, through the engine's reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jet/compact/compact_catalog.h"
#include "jet/compact/compact_source.h"
#include "jet/compact/object_id_keys.h"
#include "jet/compact/object_id_map.h"
#include "jet/engine.h"
#include "jet/format/page_layout.h"
#include "jet/format/row_layout.h"
#include "jet/io/pager.h"
#include "jet/read/database.h"
#include "jet/write/index_page_builder.h"
#include "jet/repair/repair.h"
#include "jet/util/bytes.h"
#include "tests/jet_compact/compact_test_util.h"
#include "tests/support/object_id_names.h"

namespace {

using namespace jet;
using namespace compacttest;
using qdltest::IdsRead;
using qdltest::ReadIds;
using qdltest::DifferingIds;

// Fixtures with navigation-pane tables (ids left behind by deleted objects
// among them) and, in .accdb files, complex columns.
const char* const kFixtures[] = {
    "V2000/indexTestV2000.mdb",          "V2003/testV2003.mdb",
    "V2003/indexTestV2003.mdb",          "password/V2003_no-password.mdb",
    "realworld/13_weirdObjectNames.mdb", "V2007/testV2007.accdb",
    "V2007/complexDataTestV2007.accdb",  "V2010/complexDataTestV2010.accdb",
    "V2010/testEmoticonsV2010.accdb",    "V2019/extDateTestV2019.accdb",
};

TEST(CompactObjectIdsTest, EveryIdNamesTheSameObjectInTheCompactedCopy) {
  for (const char* fixture : kFixtures) {
    SCOPED_TRACE(fixture);
    ScratchDir dir;
    const std::string source = dir.CopyFixture(fixture);
    const std::string copy = dir.File("copy.mdb");
    ASSERT_TRUE(CompactDatabase(Env::Default(), source, copy).ok());
    const IdsRead before = ReadIds(source), after = ReadIds(copy);
    EXPECT_EQ(after.named, before.named);
    EXPECT_GT(DifferingIds(before, after), 0u) << "no id moved: the case shows nothing";
    EXPECT_TRUE(before.named.count("MSysNavPaneGroupToObjects"));
  }
}

// The repair compacts the image it builds: a damaged file (a wrong row
// count) is repaired with its ids following as well. Both files have
// navigation-pane entries of deleted objects, which stay, naming nothing.
TEST(CompactObjectIdsTest, EveryIdNamesTheSameObjectInTheRepairedFile) {
  for (const char* fixture : {"V2003/testV2003.mdb", "V2007/testV2007.accdb"}) {
    SCOPED_TRACE(fixture);
    ScratchDir dir;
    const std::string path = dir.CopyFixture(fixture);
    const IdsRead before = ReadIds(path);
    uint32_t table_page = 0;
    {
      auto db = Database::Open(Env::Default(), path);
      ASSERT_TRUE(db.ok());
      for (const auto& e : (*db)->Tables())
        if (e.name == "Table1") table_page = e.table_page();
    }
    ASSERT_NE(table_page, 0u);
    const auto L = PageLayout::For(JetVersion::kJet4);
    WriteAt(path, uint64_t{table_page} * L.page_size + L.tdef_row_count_offset(), {0x77});
    RepairReport report;
    ASSERT_TRUE(Repair(Env::Default(), path, &report).ok());
    ASSERT_TRUE(report.repaired) << FormatRepairReport(report);
    const IdsRead after = ReadIds(path);
    EXPECT_EQ(after.named, before.named);
    EXPECT_GT(DifferingIds(before, after), 0u);
  }
}

// Makes every permission on object `from` one on `to` (an id nothing has:
// permissions left behind by a deleted table), in the rows of MSysACEs and
// in its index over ObjectId, whose entries are written anew in key order
// on pages appended to the file.
void MovePermissions(const std::string& path, int32_t from, int32_t to) {
  const auto L = PageLayout::For(JetVersion::kJet4);
  {
    auto db = Database::Open(Env::Default(), path);
    ASSERT_TRUE(db.ok());
    auto def = (*db)->ReadTableDef("MSysACEs");
    ASSERT_TRUE(def.ok());
    const ColumnDef* object = def->FindColumn("ObjectId");
    ASSERT_NE(object, nullptr);
    auto cursor = (*db)->OpenRows(*def);
    ASSERT_TRUE(cursor.ok());
    int moved = 0;
    while (*(*cursor)->Next()) {
      const RowData& row = (*cursor)->row();
      auto layout = ParseRowLayout(row.bytes, JetVersion::kJet4, def->var_column_count);
      ASSERT_TRUE(layout.ok());
      auto cell = LocateCell(row.bytes, *layout, *object);
      ASSERT_TRUE(cell.ok() && cell->present && cell->length == 4);
      if (static_cast<int32_t>(U32(row.bytes, cell->offset)) != from) continue;
      std::vector<uint8_t> id(4);
      Put32(id, 0, static_cast<uint32_t>(to));
      WriteAt(path, uint64_t{row.data_pointer.page} * L.page_size + row.offset + cell->offset, id);
      ++moved;
    }
    ASSERT_GT(moved, 0) << "no permission on object " << from;
  }
  auto file = Env::Default().OpenForRead(path);
  ASSERT_TRUE(file.ok());
  Pager pager(**file, L.page_size);
  compact::Source src(pager, L);
  auto catalog = compact::ReadCatalog(src);
  ASSERT_TRUE(catalog.ok());
  uint32_t page = 0;
  for (const auto& t : catalog->tables)
    if (t.name == "MSysACEs") page = t.page;
  auto t = src.ReadTable(page, "MSysACEs");
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->def.real_indexes.size(), 1u);
  std::vector<std::vector<uint8_t>> entries;
  ASSERT_TRUE(src.ForEachIndexEntry({"MSysACEs", "index 0", page, t->def.real_indexes[0].first_page},
                                    [&](std::span<const uint8_t> e) {
                                      entries.emplace_back(e.begin(), e.end());
                                      // An ascending Long key: flag, then big-endian with the sign bit flipped.
                                      if (U32BE(entries.back(), 1) == (static_cast<uint32_t>(from) ^ 0x80000000u))
                                        Put32BE(entries.back(), 1, static_cast<uint32_t>(to) ^ 0x80000000u);
                                      return Status::OK();
                                    }).ok());
  std::sort(entries.begin(), entries.end());
  auto out = Env::Default().OpenForWrite(path);
  ASSERT_TRUE(out.ok());
  writer::IndexTreeBuilder tree(L, page, pager.page_count(), [&](uint32_t n, std::span<const uint8_t> p) {
    return (*out)->Write(uint64_t{n} * L.page_size, p);
  });
  for (const auto& e : entries) ASSERT_TRUE(tree.Add(e).ok());
  auto root = tree.Finish();
  ASSERT_TRUE(root.ok());
  auto [pi, off] = t->Locate(t->positions.real_indexes[0].first_page_at);
  std::vector<uint8_t> b(4);
  Put32(b, 0, *root);
  ASSERT_TRUE((*out)->Write(uint64_t{t->def.pages[pi]} * L.page_size + off, b).ok());
  ASSERT_TRUE((*out)->Close().ok());
}

// Permissions that name no object (their table deleted), with ids among the
// tables' ids. The index over MSysACEs.ObjectId holds them in key order with
// the tables' ids; the copy renumbers the tables, and an id left behind
// either comes to sort after tables it sorted before (its entries must be
// put in their new order) or is one a moved table takes (it must not come
// to name that table). testV2003.mdb's tables have the ids 2-5, 19, 23, 24,
// 30, 32, 736, 744, 747 and 751, and get 2 to 14.
TEST(CompactObjectIdsTest, IdsNamingNothingKeepNamingNothingAndTheIndexStaysInOrder) {
  struct Case {
    const char* what;
    int32_t to;
  } cases[] = {
      {"an id between two tables' ids, passed by the renumbered ones", 700},
      {"an id a moved table takes in the copy", 9},
      {"an id below every table's", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string source = dir.CopyFixture("V2003/testV2003.mdb");
    MovePermissions(source, 736, c.to);  // Table3's
    const IdsRead before = ReadIds(source);
    ASSERT_EQ(std::count(before.named.at("MSysACEs").begin(), before.named.at("MSysACEs").end(), "ObjectId=- "), 3);
    const std::string copy = dir.File("copy.mdb");
    // The compaction checks its copy, index order included.
    Status compacted = CompactDatabase(Env::Default(), source, copy);
    ASSERT_TRUE(compacted.ok()) << compacted.ToString();
    EXPECT_EQ(ReadIds(copy).named, before.named);
  }
}

// The renumbering is one to one over all ids: moved tables take their new
// ids, ids that named nothing and are taken by a moved table take the ids
// the moved tables left, and every other id stays.
TEST(CompactObjectIdsTest, RenumberingIsOneToOne) {
  const compact::ObjectIdMap map(std::map<uint32_t, uint32_t>{{24, 8}, {30, 9}, {736, 10}, {5, 5}});
  EXPECT_EQ(map(24), 8u);
  EXPECT_EQ(map(30), 9u);
  EXPECT_EQ(map(736), 10u);
  EXPECT_EQ(map(5), 5u);
  EXPECT_EQ(map(8), 24u);
  EXPECT_EQ(map(9), 30u);
  EXPECT_EQ(map(10), 736u);
  for (uint32_t id : {0u, 2u, 11u, 700u, 0x0F000001u, 0x80000000u}) EXPECT_EQ(map(id), id);
  EXPECT_TRUE(compact::ObjectIdMap(std::map<uint32_t, uint32_t>{{5, 5}}).identity());
}

// Ids in an index key behind other key columns: found by the widths of the
// columns before them (a null is its flag alone, a descending value is
// inverted), whatever the position; behind a text column, whose width
// varies, refused.
TEST(CompactObjectIdsTest, IdsAreFoundAtAnyKeyPosition) {
  TableDef t;
  auto column = [&](const char* name, ColumnType type, uint16_t number) {
    ColumnDef c;
    c.name = name;
    c.type_code = static_cast<uint8_t>(type);
    c.number = number;
    t.columns.push_back(c);
  };
  column("GroupID", ColumnType::kLong, 0);
  column("Flag", ColumnType::kBoolean, 1);
  column("ObjectID", ColumnType::kLong, 2);
  column("Name", ColumnType::kText, 3);
  const compact::ObjectIdMap map(std::map<uint32_t, uint32_t>{{24, 8}});
  auto long_key = [](uint32_t v, bool ascending) {
    std::vector<uint8_t> k{static_cast<uint8_t>(ascending ? 0x7F : 0x80)};
    uint32_t stored = v ^ 0x80000000u;
    if (!ascending) stored = ~stored;
    for (int i = 3; i >= 0; --i) k.push_back(static_cast<uint8_t>(stored >> (8 * i)));
    return k;
  };
  const std::vector<uint8_t> pointer{0, 0, 5, 1};
  auto entry = [&](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> e;
    for (const auto& p : parts) e.insert(e.end(), p.begin(), p.end());
    e.insert(e.end(), pointer.begin(), pointer.end());
    return e;
  };
  struct Case {
    const char* what;
    std::vector<IndexColumn> columns;
    std::vector<uint8_t> before, after;
  } cases[] = {
      {"first, ascending", {{2, true}}, entry({long_key(24, true)}), entry({long_key(8, true)})},
      {"first, descending", {{2, false}}, entry({long_key(24, false)}), entry({long_key(8, false)})},
      {"behind a Long and a Yes/No", {{0, true}, {1, true}, {2, true}},
       entry({long_key(24, true), {0x7F, 0x00}, long_key(24, true)}),
       entry({long_key(24, true), {0x7F, 0x00}, long_key(8, true)})},
      {"behind a null Long", {{0, true}, {2, false}}, entry({{0x00}, long_key(24, false)}),
       entry({{0x00}, long_key(8, false)})},
      {"a null id", {{2, true}}, entry({{0x00}}), entry({{0x00}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RealIndex index;
    index.columns = c.columns;
    const compact::ObjectIdKeys keys(t, index, {2}, "index");
    ASSERT_TRUE(keys.any());
    std::vector<uint8_t> e = c.before;
    auto changed = keys.MapInEntry(e, map);
    ASSERT_TRUE(changed.ok()) << changed.status().ToString();
    EXPECT_EQ(*changed, c.before != c.after);
    EXPECT_EQ(e, c.after);
  }
  RealIndex behind_text;
  behind_text.columns = {{3, true}, {2, true}};
  const compact::ObjectIdKeys keys(t, behind_text, {2}, "table T: index 1");
  std::vector<uint8_t> e = entry({{0x7F, 'A', 'B', 0x01, 0x00}, long_key(24, true)});
  auto refused = keys.MapInEntry(e, map);
  EXPECT_TRUE(refused.status().IsNotSupported()) << refused.status().ToString();
  EXPECT_NE(refused.status().message().find("table T: index 1"), std::string::npos);
}

}  // namespace
