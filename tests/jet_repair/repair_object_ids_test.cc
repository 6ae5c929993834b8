// What the repair does with the rows that name a table it removes (its
// definition page lost): permissions and navigation-pane entries naming it
// go, every other id still names its object (or, left behind by a deleted
// object, nothing); a complex column goes with its
// table; a complex column whose table stays but whose flat table (or the
// table of its complex type) is lost stops the repair, the file unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "jet/io/env.h"
#include "jet/read/database.h"
#include "jet/repair/repair.h"
#include "tests/support/object_id_names.h"
#include "tests/support/scratch_files.h"

namespace {

using namespace jet;

uint32_t TablePage(const std::string& path, const std::string& name) {
  auto db = Database::Open(Env::Default(), path);
  if (!db.ok()) return 0;
  for (const auto& t : (*db)->Tables())
    if (t.name == name) return t.table_page();
  return 0;
}

// The rows of `read` with every row that names `gone` left out (those that
// named nothing stay).
std::map<std::string, std::vector<std::string>> Without(const qdltest::IdsRead& read, const std::string& gone) {
  auto named = read.named;
  for (auto& [table, rows] : named)
    std::erase_if(rows, [&](const std::string& r) { return r.find("=" + gone + " ") != std::string::npos; });
  return named;
}

TEST(RepairObjectIdsTest, RowsNamingARemovedTableGoOthersKeepTheirObjects) {
  struct Case {
    const char* fixture;
    const char* lost;  // the table whose definition page is zeroed
  } cases[] = {
      {"V2003/testV2003.mdb", "Table1"},            // navigation pane and permissions
      {"V2010/complexDataTestV2010.accdb", "Table1"},  // and its three complex columns
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    qdltest::ScratchDir dir;
    const std::string path = dir.CopyFixture(c.fixture);
    const qdltest::IdsRead before = qdltest::ReadIds(path);
    const uint32_t page = TablePage(path, c.lost);
    ASSERT_NE(page, 0u);
    qdltest::WriteAt(path, uint64_t{page} * kJet4PageSize, std::vector<uint8_t>(kJet4PageSize, 0));
    RepairReport report;
    Status s = Repair(Env::Default(), path, &report);
    ASSERT_TRUE(s.ok()) << s.ToString();
    ASSERT_EQ(report.removed_tables.size(), 1u) << FormatRepairReport(report);
    const auto expected = Without(before, c.lost);
    ASSERT_NE(expected, before.named) << "nothing named the lost table";
    EXPECT_EQ(qdltest::ReadIds(path).named, expected);
  }
}

// The page holding the rows of `table`.
uint32_t DataPage(const std::string& path, const std::string& table) {
  auto db = Database::Open(Env::Default(), path);
  if (!db.ok()) return 0;
  auto def = (*db)->ReadTableDef(table);
  if (!def.ok()) return 0;
  auto cursor = (*db)->OpenRows(*def);
  if (!cursor.ok()) return 0;
  auto row = (*cursor)->Next();
  if (!row.ok() || !*row) return 0;
  return (*cursor)->row().data_pointer.page;
}

TEST(RepairObjectIdsTest, ComplexColumnWhoseValuesAreLostIsRefused) {
  struct Case {
    const char* what;
    std::function<uint32_t(const std::string&)> page;  // the page zeroed
  } cases[] = {
      {"the flat table of Table1.multi-value-data",
       [](const std::string& p) { return TablePage(p, "f_FCC66D28D650455480D923D1BD446BA6_multi-value-data"); }},
      {"the type of that column", [](const std::string& p) { return TablePage(p, "MSysComplexType_Text"); }},
      {"MSysComplexColumns, which leads to every flat table",
       [](const std::string& p) { return TablePage(p, "MSysComplexColumns"); }},
      {"the rows of MSysComplexColumns", [](const std::string& p) { return DataPage(p, "MSysComplexColumns"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qdltest::ScratchDir dir;
    const std::string path = dir.CopyFixture("V2010/complexDataTestV2010.accdb");
    const uint32_t page = c.page(path);
    ASSERT_NE(page, 0u);
    qdltest::WriteAt(path, uint64_t{page} * kJet4PageSize, std::vector<uint8_t>(kJet4PageSize, 0));
    const auto damaged = qdltest::ReadAll(path);
    RepairReport report;
    Status s = Repair(Env::Default(), path, &report);
    EXPECT_TRUE(s.IsNotSupported()) << s.ToString();
    EXPECT_NE(s.message().find(path), std::string::npos) << s.ToString();
    EXPECT_NE(s.message().find("complex column"), std::string::npos) << s.ToString();
    EXPECT_EQ(qdltest::ReadAll(path), damaged);
    EXPECT_EQ(qdltest::FolderEntries(dir.path()).size(), 1u);
  }
}

}  // namespace
