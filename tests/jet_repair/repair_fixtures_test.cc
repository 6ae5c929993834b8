// Repair of sound databases: left untouched unless a rebuild is asked for,
// and a forced rebuild of every fixture keeps every table and row with its
// values and passes the check.
#include <gtest/gtest.h>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/repair/repair.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/foreign_index_keys.h"
#include "tests/support/object_id_names.h"
#include "tests/support/scratch_files.h"

namespace {

using repairtest::Fixtures;
using repairtest::FixtureBytes;
using repairtest::ReadRows;

// The rows' values per table. The writer renumbers table ids, which the
// tables holding object ids hold; of those only the row count is compared
// (tests/jet_compact follows each id to the object it names).
std::map<std::string, std::vector<std::string>> ValuesOnly(const std::map<std::string, std::vector<repairtest::RowText>>& rows) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [table, list] : rows) {
    auto& v = out[table];
    for (const auto& r : list) v.push_back(qdltest::HoldsObjectIds(table) ? "row" : r.values);
  }
  return out;
}

class RepairFixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RepairFixtureTest, SoundFileIsLeftUntouched) {
  repairtest::MemDatabase m;
  auto original = FixtureBytes(GetParam());
  m.env.AddFile(m.path, original);
  auto before = m.env.Stat(m.path);
  ASSERT_TRUE(before.ok());
  jet::RepairReport report;
  ASSERT_TRUE(jet::Repair(m.env, m.path, &report).ok());
  // Keys another program wrote are not Access's: the repair writes Access's;
  // and a row count another program left wrong (tests/fixtures/README.md).
  if (qdltest::HasForeignIndexKeys(GetParam()) || GetParam() == "V2010/calcFieldTestV2010.accdb") {
    EXPECT_FALSE(report.was_sound);
    EXPECT_TRUE(report.repaired);
    return;
  }
  EXPECT_TRUE(report.was_sound);
  EXPECT_FALSE(report.repaired);
  EXPECT_EQ(m.env.FileBytes(m.path), original);
  EXPECT_EQ(m.env.Stat(m.path)->mtime_ns, before->mtime_ns);
  EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path});
}

TEST_P(RepairFixtureTest, ForcedRebuildKeepsEveryRow) {
  repairtest::MemDatabase m;
  m.env.AddFile(m.path, FixtureBytes(GetParam()));
  auto expected = ValuesOnly(ReadRows(m.env, m.path));
  jet::RepairOptions options;
  options.rebuild_sound = true;
  jet::RepairReport report;
  jet::Status s = jet::Repair(m.env, m.path, &report, options);
  ASSERT_TRUE(s.ok()) << s.ToString() << "\n" << jet::FormatRepairReport(report);
  EXPECT_TRUE(report.repaired);
  EXPECT_TRUE(report.removed_tables.empty());
  auto got = ValuesOnly(ReadRows(m.env, m.path));
  for (const auto& [table, rows] : expected) {
    ASSERT_TRUE(got.count(table)) << table;
    EXPECT_EQ(got[table].size(), rows.size()) << table;
    if (got[table].size() != rows.size()) continue;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(got[table][i], rows[i]) << table << " row " << i;
  }
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path});
}

std::vector<std::string> MdbAndAceFixtures() {
  auto out = Fixtures();
  for (auto& f : qdltest::AceFixtures()) out.push_back(std::move(f));
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RepairFixtureTest, ::testing::ValuesIn(MdbAndAceFixtures()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                           return name;
                         });

}  // namespace
