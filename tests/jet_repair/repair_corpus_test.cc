// The damage corpus: for each damaged copy of a fixture, repair either
// succeeds - the result passes the check, reads back whole, and every row
// stored on a page the damage did not touch is there with its values - or,
// only where the header or the catalog's definition was hit, fails and
// leaves the file byte for byte as it was.
//
// By default a few fixtures with one seed each; QDL_REPAIR_CORPUS=full takes
// every fixture with three seeds. QDL_REPAIR_CORPUS_OUT=DIR keeps each
// repaired file there for the independent readers (repair_oracle_test.mjs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/repair.h"
#include "tests/jet_repair/damage_corpus.h"
#include "tests/jet_repair/repair_test_util.h"

namespace {

using repairtest::DamageCase;

std::vector<DamageCase> Corpus() {
  const char* mode = std::getenv("QDL_REPAIR_CORPUS");
  const bool full = mode && std::string(mode) == "full";
  std::vector<std::string> fixtures = full ? repairtest::Fixtures()
                                           : std::vector<std::string>{"V1997/testV1997.mdb", "V1997/overflowTestV1997.mdb",
                                                                      "V2000/testV2000.mdb", "V2000/indexTestV2000.mdb",
                                                                      "V2003/testUnicodeCompV2003.mdb"};
  std::vector<DamageCase> out;
  for (const auto& f : fixtures)
    for (uint32_t seed = 1; seed <= (full ? 3u : 1u); ++seed)
      for (auto& c : repairtest::DamageCases(f, seed)) {
        if (full) c.name += " #" + std::to_string(seed);
        out.push_back(std::move(c));
      }
  return out;
}

// Rows that carry table ids (renumbered by the writer) or name other tables
// by definition are compared elsewhere.
bool ComparedByValue(const std::string& table) {
  return table != "MSysObjects" && table != "MSysACEs" && table != "MSysRelationships";
}

void KeepForOracles(const DamageCase& c, const std::vector<uint8_t>& bytes) {
  const char* dir = std::getenv("QDL_REPAIR_CORPUS_OUT");
  if (!dir || !*dir) return;
  std::string name;
  for (char ch : c.name) name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  std::filesystem::create_directories(dir);
  std::ofstream(std::string(dir) + "/" + name + ".mdb", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class DamageCorpusTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageCorpusTest, RepairSavesWhatTheDamageDidNotTouch) {
  const DamageCase& c = GetParam();
  SCOPED_TRACE(c.name);
  repairtest::MemDatabase sound;
  sound.env.AddFile(sound.path, repairtest::FixtureBytes(c.fixture));
  const auto before = repairtest::ReadRows(sound.env, sound.path);

  repairtest::MemDatabase m;
  m.env.AddFile(m.path, c.bytes);
  jet::RepairReport report;
  jet::Status s = jet::Repair(m.env, m.path, &report);
  if (!s.ok()) {
    EXPECT_TRUE(c.may_fail) << s.ToString() << "\n" << jet::FormatRepairReport(report);
    EXPECT_EQ(m.env.FileBytes(m.path), c.bytes) << "a failed repair changed the file";
    EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path}) << "a failed repair left files behind";
    return;
  }
  EXPECT_FALSE(c.must_fail) << jet::FormatRepairReport(report);
  EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path});

  auto db = jet::Database::Open(m.env, m.path);
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  auto check = jet::CheckDatabase(**db);
  ASSERT_TRUE(check.ok()) << check.status().ToString();
  for (const auto& d : check->defects) ADD_FAILURE() << "after repair: " << jet::FormatDefect(d);

  // Nothing in a rebuilt file refers to a table that is gone: relationships
  // name tables of the catalog.
  std::set<uint32_t> tables;
  for (const auto& e : (*db)->Tables()) tables.insert(e.table_page());
  for (const auto& e : (*db)->Tables()) {
    auto def = (*db)->ReadTableDef(e.table_page());
    ASSERT_TRUE(def.ok()) << def.status().ToString();
    for (const auto& li : def->indexes) {
      if (li.related_index == -1 || !report.repaired) continue;
      EXPECT_TRUE(tables.count(li.related_table_page))
          << "table " << e.name << ", index " << li.name << " relates to page " << li.related_table_page;
    }
  }

  auto after = repairtest::ReadRows(m.env, m.path);
  for (const auto& [table, rows] : before) {
    if (!ComparedByValue(table)) continue;
    // Rows by their values apart from Memo and OLE; these must be the same,
    // or where a long value may have broken, a prefix (Memo) or null.
    std::multimap<std::string, const repairtest::RowText*> have;
    for (const auto& r : after[table]) have.emplace(r.short_values, &r);
    for (const auto& r : rows) {
      if (c.touched.count(r.page) || c.touched.count(r.slot_page)) continue;
      auto [from, to] = have.equal_range(r.short_values);
      auto match = std::find_if(from, to, [&](const auto& entry) {
        const repairtest::RowText& got = *entry.second;
        for (size_t i = 0; i < r.cells.size(); ++i) {
          if (got.cells[i] == r.cells[i]) continue;
          if (!c.long_values_may_change || r.kinds[i] == '-') return false;
          if (got.cells[i] == "null" || c.long_value_bytes_changed) continue;
          const std::string& cut = got.cells[i];
          if (r.kinds[i] == 'm' && !cut.empty() && r.cells[i].starts_with(cut.substr(0, cut.size() - 1))) continue;
          return false;
        }
        return true;
      });
      if (match == to) {
        ADD_FAILURE() << "table " << table << ": a row on untouched page " << r.page << " is missing or changed: "
                      << r.values.substr(0, 300) << "\n" << jet::FormatRepairReport(report);
        break;
      }
      have.erase(match);
    }
  }
  // Only files repair wrote: damage it cannot see (bytes changed inside a
  // Memo or OLE value leave a consistent file) stays as it was.
  if (report.repaired) KeepForOracles(c, *m.env.FileBytes(m.path));
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamageCorpusTest, ::testing::ValuesIn(Corpus()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           std::string name;
                           for (char ch : info.param.name) name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
                           return name;
                         });

}  // namespace
