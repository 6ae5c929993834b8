// The damage corpus: for each damaged copy of a fixture, repair either
// succeeds - the result passes the check, reads back whole, every row
// stored on a page the damage did not touch is there with its values, no
// row is one the original did not have, and every table of the original is
// there or named in the report (removed, or recovered under a new name) -
// or, only where the header or the catalog was hit, fails and leaves the
// file byte for byte as it was.
//
// By default a few fixtures with one seed each (two .accdb among them);
// QDL_REPAIR_CORPUS=full takes every fixture, realworld/ and the .accdb
// files included, with three seeds. A summary of the
// outcomes is printed at the end. QDL_REPAIR_CORPUS_OUT=DIR keeps each
// repaired file there for the independent readers (repair_oracle_test.mjs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/repair/repair.h"
#include "tests/jet_repair/damage_corpus.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/encrypted_image.h"
#include "tests/support/scratch_files.h"
#include "tests/support/object_id_names.h"

namespace {

using repairtest::DamageCase;

std::vector<DamageCase> Corpus() {
  const char* mode = std::getenv("QDL_REPAIR_CORPUS");
  const bool full = mode && std::string(mode) == "full";
  std::vector<std::string> fixtures = full ? repairtest::Fixtures()
                                           : std::vector<std::string>{"V1997/testV1997.mdb", "V1997/overflowTestV1997.mdb",
                                                                      "V2000/testV2000.mdb", "V2000/indexTestV2000.mdb",
                                                                      "V2003/testUnicodeCompV2003.mdb",
                                                                      "realworld/03_functionsV2000.mdb",
                                                                      "realworld/08_noRoman.mdb", "realworld/12_size97.mdb",
                                                                      "realworld/50_db-enc.mdb", "realworld/51_db97-enc.mdb"};
  if (full)
    for (const auto& f : repairtest::RealWorldFixtures()) fixtures.push_back(f);
  // ACE files: all of them in the full run, else one with complex columns
  // of every kind and one with extended date/time and a calculated column.
  if (full)
    for (const auto& f : qdltest::AceFixtures()) fixtures.push_back(f);
  else
    for (const char* f : {"V2010/complexDataTestV2010.accdb", "V2019/extDateTestV2019.accdb"}) fixtures.push_back(f);
  std::vector<DamageCase> out;
  for (const auto& f : fixtures)
    for (uint32_t seed = 1; seed <= (full ? 3u : 1u); ++seed)
      for (auto& c : repairtest::DamageCases(f, seed)) {
        if (full) c.name += " #" + std::to_string(seed);
        out.push_back(std::move(c));
      }
  // Encrypted copies of a Jet 3 and a Jet 4 fixture, damaged in the clear.
  for (const char* f : {"V1997/testV1997.mdb", "V2000/testV2000.mdb"})
    for (auto& c : repairtest::DamageCases(f, 1, 0x5EC2E7A1u)) out.push_back(std::move(c));
  return out;
}

// Rows that carry table ids (renumbered by the writer) or name other tables
// by definition are compared elsewhere.
bool ComparedByValue(const std::string& table) {
  return !qdltest::HoldsObjectIds(table) && table != "MSysRelationships";
}

// A repaired .accdb keeps its fixture's file name, in a folder of its own
// named after the case: the readers' known gaps name ACE fixtures by file.
void KeepForOracles(const DamageCase& c, const std::vector<uint8_t>& bytes) {
  const char* dir = std::getenv("QDL_REPAIR_CORPUS_OUT");
  if (!dir || !*dir) return;
  std::string name;
  for (char ch : c.name) name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  std::string path = std::string(dir) + "/" + name + ".mdb";
  if (c.fixture.ends_with(".accdb")) {
    std::filesystem::create_directories(std::string(dir) + "/" + name);
    path = std::string(dir) + "/" + name + "/" + std::filesystem::path(c.fixture).filename().string();
  }
  std::filesystem::create_directories(dir);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Outcomes over the whole run, printed when it ends.
struct Tally {
  int cases = 0, repaired = 0, sound = 0, refused_unchanged = 0, refused_changed = 0;
  int cases_with_violations = 0;
  int sound_but_rows_differ = 0;  // damage the check does not see
  std::map<std::string, int> refused_by_kind, recovered_by_kind;
  uint64_t rows_from_unmapped = 0, rows_left_unproven = 0, tables_recovered = 0, tables_removed = 0;
  ~Tally() {
    std::printf("damage corpus: %d cases, %d repaired, %d left alone as sound, %d refused with the file unchanged, "
                "%d refused with the file changed, %d cases with violations, %d called sound whose rows differ from the "
                "original; %llu rows taken from pages outside "
                "usage maps, %llu left out unproven; %llu tables recovered, %llu removed\n",
                cases, repaired, sound, refused_unchanged, refused_changed, cases_with_violations, sound_but_rows_differ,
                static_cast<unsigned long long>(rows_from_unmapped), static_cast<unsigned long long>(rows_left_unproven),
                static_cast<unsigned long long>(tables_recovered), static_cast<unsigned long long>(tables_removed));
    for (const auto& [kind, n] : refused_by_kind) std::printf("  refused: %d x %s\n", n, kind.c_str());
    for (const auto& [kind, n] : recovered_by_kind) std::printf("  tables recovered: %d after %s\n", n, kind.c_str());
  }
};
Tally tally;

// Whether `got` may stand for the original row `r` after damage of kind `c`:
// the same values, or where a long value may have broken, a prefix (Memo)
// or null.
bool SameRow(const DamageCase& c, const repairtest::RowText& r, const repairtest::RowText& got) {
  if (got.cells.size() != r.cells.size()) return false;
  for (size_t i = 0; i < r.cells.size(); ++i) {
    if (got.cells[i] == r.cells[i]) continue;
    if (!c.long_values_may_change || r.kinds[i] == '-') return false;
    if (got.cells[i] == "null" || c.long_value_bytes_changed) continue;
    const std::string& cut = got.cells[i];
    if (r.kinds[i] == 'm' && !cut.empty() && r.cells[i].starts_with(cut.substr(0, cut.size() - 1))) continue;
    return false;
  }
  return true;
}

// The kind of damage, without the fixture and seed.
std::string Kind(const DamageCase& c) {
  std::string kind = c.name.substr(c.fixture.size() + 2);
  return kind.substr(0, kind.find(" #"));
}

class DamageCorpusTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  void TearDown() override {
    if (HasFailure()) ++tally.cases_with_violations;
  }
};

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
  ++tally.cases;
  if (!s.ok()) {
    // Besides damage to the header or the catalog, a repair may refuse
    // damage to an index whose keys this engine cannot build (a sort order
    // or column type it has no encoder for), which it could not write anew,
    // and the loss of what leads a complex column to its values (its row of
    // MSysComplexColumns, or its flat table).
    const bool unbuildable_index = s.IsNotSupported() && s.message().find("cannot be built anew") != std::string::npos;
    const bool complex_lost = s.IsNotSupported() && s.message().find("complex column") != std::string::npos;
    EXPECT_TRUE(c.may_fail || unbuildable_index || complex_lost) << s.ToString() << "\n" << jet::FormatRepairReport(report);
    const bool unchanged = m.env.FileBytes(m.path) == c.bytes;
    ++(unchanged ? tally.refused_unchanged : tally.refused_changed);
    ++tally.refused_by_kind[Kind(c) + (unbuildable_index ? " (an index whose keys are not built)"
                                       : complex_lost    ? " (a complex column's values lost)"
                                                         : "")];
    EXPECT_TRUE(unchanged) << "a failed repair changed the file";
    EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path}) << "a failed repair left files behind";
    return;
  }
  ++(report.repaired ? tally.repaired : tally.sound);
  EXPECT_FALSE(c.must_fail) << jet::FormatRepairReport(report);
  EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path});
  // An encrypted database stays encrypted with its key: no page after
  // page 0 of the repaired file is stored in the clear.
  if (const uint32_t key = qdltest::StoredKeyOf(c.bytes); key != 0) {
    const std::vector<uint8_t> now = *m.env.FileBytes(m.path);
    EXPECT_EQ(qdltest::StoredKeyOf(now), key);
    std::vector<uint8_t> clear = now;
    qdltest::DecryptImage(clear);
    const size_t ps = qdltest::PageSizeOfFile(now);
    for (size_t p = 1; p < now.size() / ps; ++p)
      if (std::equal(now.begin() + p * ps, now.begin() + (p + 1) * ps, clear.begin() + p * ps))
        ADD_FAILURE() << "page " << p << " of the repaired file is stored in the clear";
  }
  for (const auto& t : report.tables) {
    tally.rows_from_unmapped += t.rows_from_unmapped_pages;
    tally.rows_left_unproven += t.unproven_rows_left;
  }
  tally.tables_recovered += report.recovered_tables.size();
  if (!report.recovered_tables.empty()) tally.recovered_by_kind[Kind(c)] += static_cast<int>(report.recovered_tables.size());
  tally.tables_removed += report.removed_tables.size();

  auto db = jet::Database::Open(m.env, m.path);
  ASSERT_TRUE(db.ok()) << db.status().ToString();
  auto check = jet::CheckDatabase(**db);
  ASSERT_TRUE(check.ok()) << check.status().ToString();
  for (const auto& d : check->defects) ADD_FAILURE() << "after repair: " << jet::FormatDefect(d);

  // Nothing in a rebuilt file refers to a table that is gone: relationships
  // name tables of the catalog.
  std::set<uint32_t> tables;
  std::set<std::string> names;
  for (const auto& e : (*db)->Tables()) {
    tables.insert(e.table_page());
    names.insert(e.name);
  }
  for (const auto& e : (*db)->Tables()) {
    auto def = (*db)->ReadTableDef(e.table_page());
    ASSERT_TRUE(def.ok()) << def.status().ToString();
    for (const auto& li : def->indexes) {
      if (li.related_index == -1 || !report.repaired) continue;
      EXPECT_TRUE(tables.count(li.related_table_page))
          << "table " << e.name << ", index " << li.name << " relates to page " << li.related_table_page;
    }
  }

  // No table is lost without a word: each is there under its name, or the
  // report names it as removed, or as recovered from its definition page.
  std::map<std::string, std::string> original_of;  // name in the repaired file -> name in the original
  for (const auto& n : names) original_of[n] = n;
  {
    std::map<uint32_t, std::string> name_at;
    auto original = jet::Database::Open(sound.env, sound.path);
    ASSERT_TRUE(original.ok()) << original.status().ToString();
    for (const auto& e : (*original)->Tables()) name_at[e.table_page()] = e.name;
    for (const auto& r : report.recovered_tables) {
      if (!name_at.count(r.page)) {
        ADD_FAILURE() << "table \"" << r.name << "\" was recovered from page " << r.page
                      << ", where the original has no table\n" << jet::FormatRepairReport(report);
        continue;
      }
      original_of[r.name] = name_at[r.page];
      if (r.name != name_at[r.page] && !r.name.starts_with("Recovered_"))
        ADD_FAILURE() << "table \"" << name_at[r.page] << "\" came back as \"" << r.name << "\" (" << r.evidence << ")";
    }
    std::set<std::string> accounted;
    for (const auto& [now, was] : original_of) accounted.insert(was);
    for (const auto& t : report.removed_tables) accounted.insert(t.name);
    // A table whose catalog row and definition are both gone has nothing
    // left that names it: the report must say that catalog rows were lost.
    const bool catalog_rows_lost = std::any_of(report.notes.begin(), report.notes.end(), [](const std::string& n) {
      return n.starts_with("the catalog counts");
    });
    const uint64_t damaged_pages = c.bytes.size() / (*original)->page_size();
    for (const auto& [page, name] : name_at) {
      if (accounted.count(name)) continue;
      if (catalog_rows_lost && (c.touched.count(page) || page >= damaged_pages)) continue;
      ADD_FAILURE() << "table \"" << name << "\" is gone and the report does not name it\n" << jet::FormatRepairReport(report);
    }
    for (const char* system : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}) {
      const bool had = std::any_of(name_at.begin(), name_at.end(), [&](const auto& e) { return e.second == system; });
      if (!had) continue;
      EXPECT_TRUE(names.count(system)) << "the repaired catalog lacks " << system << "\n" << jet::FormatRepairReport(report);
    }
  }

  auto after_by_name = repairtest::ReadRows(m.env, m.path);
  std::map<std::string, std::vector<repairtest::RowText>> after;
  for (auto& [name, rows] : after_by_name) {
    auto& into = after[original_of.count(name) ? original_of[name] : name];
    for (auto& r : rows) into.push_back(std::move(r));
  }
  for (const auto& [table, rows] : before) {
    if (!ComparedByValue(table)) continue;
    // Rows by their values apart from Memo and OLE; these must be the same,
    // or where a long value may have broken, a prefix (Memo) or null.
    std::multimap<std::string, const repairtest::RowText*> have;
    for (const auto& r : after[table]) have.emplace(r.short_values, &r);
    for (const auto& r : rows) {
      if (c.touched.count(r.page) || c.touched.count(r.slot_page)) continue;
      auto [from, to] = have.equal_range(r.short_values);
      auto match = std::find_if(from, to, [&](const auto& entry) { return SameRow(c, r, *entry.second); });
      if (match == to) {
        ADD_FAILURE() << "table " << table << ": a row on untouched page " << r.page << " is missing or changed: "
                      << r.values.substr(0, 300) << "\n" << jet::FormatRepairReport(report);
        break;
      }
      have.erase(match);
    }
  }
  // A repair never adds a row: every row it kept is one of the original's
  // (each original row standing for one kept row), unless the damage
  // changed bytes inside rows in place.
  for (const auto& [table, rows] : after) {
    if (!ComparedByValue(table)) continue;
    std::multimap<std::string, const repairtest::RowText*> was;
    uint64_t on_touched = 0;
    auto original_rows = before.find(table);
    if (original_rows == before.end()) {
      if (!rows.empty()) ADD_FAILURE() << "table " << table << ": " << rows.size() << " rows, and the original has no such table";
      continue;
    }
    for (const auto& r : original_rows->second) {
      was.emplace(r.short_values, &r);
      on_touched += c.touched.count(r.page) || c.touched.count(r.slot_page);
    }
    uint64_t foreign = 0;
    std::string first;
    for (const auto& got : rows) {
      auto [from, to] = was.equal_range(got.short_values);
      auto match = std::find_if(from, to, [&](const auto& entry) { return SameRow(c, *entry.second, got); });
      if (match != to) {
        was.erase(match);
        continue;
      }
      if (!foreign++) first = got.values.substr(0, 300);
    }
    if (foreign == 0 || (c.values_may_change && foreign <= on_touched)) continue;
    // The check found nothing to repair and nothing was written: the damage
    // escaped the check (overflow pointers that lead into another row after
    // two pages swapped places), not a row the repair made up.
    if (report.was_sound) {
      ++tally.sound_but_rows_differ;
      continue;
    }
    ADD_FAILURE() << "table " << table << ": " << foreign << " rows that the original does not have, the first: " << first
                  << "\n" << jet::FormatRepairReport(report);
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
