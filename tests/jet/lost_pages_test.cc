// Pages lost from a database: a file cut short at a page boundary or inside a
// page, and a catalog whose data page is zeroed, swapped away or cut off. No
// such file may pass as sound, and listing or dumping its tables must fail
// rather than print nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/repair/repair.h"
#include "test_files.h"
#include "tests/support/scratch_files.h"

namespace jet {
namespace {

using testing::Fixture;
using testing::TempCopy;

// What the reader makes of a damaged file: whether it opened, what the
// check said, and whether the catalog read whole.
struct Verdict {
  Status open;
  Status check;     // the check's own failure (I/O), when it opened
  bool sound = false;
  Status catalog;   // CatalogStatus()
  Status dump;      // DumpTables of every table
  std::string defects;
};

Verdict Judge(const std::string& path) {
  Verdict v;
  auto db = Database::Open(Env::Default(), path);
  v.open = db.status();
  if (!db.ok()) return v;
  auto report = CheckDatabase(**db);
  v.check = report.status();
  if (report.ok()) {
    v.sound = report->sound();
    for (const auto& d : report->defects) v.defects += FormatDefect(d) + "\n";
  }
  v.catalog = (*db)->CatalogStatus();
  std::ostringstream sink;
  v.dump = DumpTables(**db, {}, sink);
  return v;
}

// A file that fails to open or is refused by the check: not taken as sound.
bool Caught(const Verdict& v) { return !v.open.ok() || !v.check.ok() || !v.sound; }

// Pages Jet has in use: every page of the file its global map does not mark
// free.
std::vector<bool> PagesInUse(const std::string& path, uint32_t* page_size) {
  auto db = Database::Open(Env::Default(), path);
  EXPECT_TRUE(db.ok()) << db.status().ToString();
  if (!db.ok()) return {};
  *page_size = (*db)->page_size();
  std::vector<bool> in_use((*db)->pager().page_count(), true);
  auto global = (*db)->GlobalUsageMap();
  EXPECT_TRUE(global.ok()) << global.status().ToString();
  if (global.ok())
    for (uint32_t p : global->pages()) in_use[p] = false;
  return in_use;
}

// Every fixture cut at every page boundary that removes a page in use, and
// in the middle of the last page kept: the check finds the loss each time.
TEST(LostPagesTest, NoCutThatRemovesPagesInUsePassesAsSound) {
  uint64_t tried = 0, caught = 0, partial_tried = 0, partial_caught = 0;
  for (const auto& fixture : testing::AllMdbFixtures()) {
    SCOPED_TRACE(fixture);
    uint32_t page_size = 0;
    const std::vector<bool> in_use = PagesInUse(Fixture(fixture), &page_size);
    ASSERT_FALSE(in_use.empty());
    const uint32_t pages = static_cast<uint32_t>(in_use.size());
    TempCopy copy(fixture);
    // From the end down, so that each cut only shortens the copy further.
    bool removes_in_use = false;
    for (uint32_t keep = pages - 1; keep >= 1; --keep) {
      removes_in_use |= in_use[keep];
      if (!removes_in_use) continue;
      copy.Truncate(uint64_t{keep} * page_size + page_size / 2);
      const Verdict partial = Judge(copy.path());
      ++partial_tried;
      partial_caught += Caught(partial);
      EXPECT_TRUE(Caught(partial)) << "cut inside page " << keep << " of " << pages << " passed as sound";
      copy.Truncate(uint64_t{keep} * page_size);
      const Verdict whole = Judge(copy.path());
      ++tried;
      caught += Caught(whole);
      EXPECT_TRUE(Caught(whole)) << "cut after " << keep << " of " << pages << " pages passed as sound";
      // Open refuses only what it cannot read; nothing else goes wrong quietly.
      if (whole.open.ok()) {
        EXPECT_FALSE(whole.check.IsIOError()) << whole.check.ToString();
        if (!whole.catalog.ok()) {
          EXPECT_FALSE(whole.dump.ok()) << "dumped all tables of a damaged catalog";
        }
      }
    }
  }
  std::cout << "cuts at a page boundary removing pages in use: " << tried << " tried, " << caught
            << " found damaged; cuts inside a page: " << partial_tried << " tried, " << partial_caught
            << " found damaged\n";
}

// The pages the catalog keeps its rows on.
std::vector<uint32_t> CatalogPages(const std::string& path) {
  auto db = Database::Open(Env::Default(), path);
  EXPECT_TRUE(db.ok());
  if (!db.ok()) return {};
  auto map = (*db)->ReadUsageMap((*db)->catalog_def().used_pages, "MSysObjects");
  EXPECT_TRUE(map.ok());
  return map.ok() ? map->pages() : std::vector<uint32_t>{};
}

int RunMdbmaint(const std::string& args) {
  int rc = std::system((std::string(MDBMAINT_PATH) + " " + args + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(LostPagesTest, ALostCatalogPageIsDamageForCheckTablesAndDump) {
  struct Case {
    const char* what;
    // Damages `copy` whose catalog keeps its rows on `catalog_page`.
    std::function<void(const TempCopy&, uint32_t catalog_page, uint32_t page_size)> damage;
  } cases[] = {
      {"catalog page zeroed",
       [](const TempCopy& f, uint32_t p, uint32_t size) { f.Write(uint64_t{p} * size, std::vector<uint8_t>(size, 0)); }},
      {"catalog page swapped with the page after it",
       [](const TempCopy& f, uint32_t p, uint32_t size) {
         auto a = f.Read(uint64_t{p} * size, size), b = f.Read(uint64_t{p + 1} * size, size);
         f.Write(uint64_t{p} * size, b);
         f.Write(uint64_t{p + 1} * size, a);
       }},
      {"catalog page swapped with the page before it",
       [](const TempCopy& f, uint32_t p, uint32_t size) {
         auto a = f.Read(uint64_t{p} * size, size), b = f.Read(uint64_t{p - 1} * size, size);
         f.Write(uint64_t{p} * size, b);
         f.Write(uint64_t{p - 1} * size, a);
       }},
      {"file cut off at the catalog page", [](const TempCopy& f, uint32_t p, uint32_t size) { f.Truncate(uint64_t{p} * size); }},
  };
  for (const char* fixture : {"V1997/test2V1997.mdb", "V2000/test2V2000.mdb", "realworld/03_functionsV2000.mdb",
                              "realworld/17_testACCESS.mdb", "realworld/12_size97.mdb"}) {
    const std::vector<uint32_t> catalog_pages = CatalogPages(Fixture(fixture));
    ASSERT_FALSE(catalog_pages.empty()) << fixture;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(fixture) + ": " + c.what);
      TempCopy copy(fixture);
      uint32_t page_size = 0;
      (void)PagesInUse(copy.path(), &page_size);
      c.damage(copy, catalog_pages.front(), page_size);
      const Verdict v = Judge(copy.path());
      if (!v.open.ok()) {
        EXPECT_TRUE(v.open.IsCorruption()) << v.open.ToString();
        continue;
      }
      ASSERT_TRUE(v.check.ok()) << v.check.ToString();
      EXPECT_FALSE(v.sound) << "the check found nothing";
      EXPECT_TRUE(v.catalog.IsCorruption()) << v.catalog.ToString();
      EXPECT_NE(v.catalog.message().find(copy.path()), std::string::npos) << v.catalog.ToString();
      EXPECT_TRUE(v.dump.IsCorruption()) << v.dump.ToString();
      EXPECT_EQ(RunMdbmaint("check " + copy.path()), 1);
      EXPECT_EQ(RunMdbmaint("tables " + copy.path()), 1);
      EXPECT_EQ(RunMdbmaint("dump " + copy.path()), 1);
    }
  }
}

// A whole file with bytes more at its end: the check calls it damaged, and
// nothing else about it; the repair drops the bytes.
TEST(LostPagesTest, APartialPageAtTheEndIsADefect) {
  for (const char* fixture : {"V1997/testV1997.mdb", "V2003/testV2003.mdb"}) {
    SCOPED_TRACE(fixture);
    TempCopy copy(fixture);
    const uint64_t size = qdltest::ReadAll(copy.path()).size();
    copy.Write(size, std::vector<uint8_t>(1000, 0x5A));
    auto db = Database::Open(Env::Default(), copy.path());
    ASSERT_TRUE(db.ok());
    auto report = CheckDatabase(**db);
    ASSERT_TRUE(report.ok());
    ASSERT_EQ(report->defects.size(), 1u);
    EXPECT_EQ(report->defects[0].kind, DefectKind::kPage);
    EXPECT_NE(report->defects[0].message.find("partial page"), std::string::npos) << report->defects[0].message;
    EXPECT_EQ(RunMdbmaint("check " + copy.path()), 1);
    db = Status::NotFound("closed");
    // The repair mends what the check reports.
    RepairReport repaired;
    ASSERT_TRUE(Repair(Env::Default(), copy.path(), &repaired).ok());
    EXPECT_FALSE(repaired.was_sound);
    EXPECT_EQ(repaired.trailing_bytes_dropped, 1000u);
    EXPECT_EQ(qdltest::ReadAll(copy.path()).size() % (fixture[1] == '1' ? 2048 : 4096), 0u);
    EXPECT_EQ(RunMdbmaint("check " + copy.path()), 0);
  }
}

// A table whose data page is lost (zeroed, or cut off with the end of the
// file) is not dumped as if it were whole: the dump fails naming the table
// and the page.
TEST(LostPagesTest, ATableWithALostDataPageIsNotDumpedAsWhole) {
  for (const char* fixture : {"V1997/testV1997.mdb", "V2000/testV2000.mdb"}) {
    for (bool cut : {false, true}) {
      SCOPED_TRACE(std::string(fixture) + (cut ? ": cut off" : ": zeroed"));
      TempCopy copy(fixture);
      uint32_t page_size = 0, last = 0;
      {
        auto db = Database::Open(Env::Default(), copy.path());
        ASSERT_TRUE(db.ok());
        page_size = (*db)->page_size();
        auto def = (*db)->ReadTableDef("Table1");
        ASSERT_TRUE(def.ok());
        auto map = (*db)->ReadUsageMap(def->used_pages, "Table1");
        ASSERT_TRUE(map.ok() && !map->pages().empty());
        last = map->pages().back();
      }
      if (cut)
        copy.Truncate(uint64_t{last} * page_size);
      else
        copy.Write(uint64_t{last} * page_size, std::vector<uint8_t>(page_size, 0));
      auto db = Database::Open(Env::Default(), copy.path());
      ASSERT_TRUE(db.ok()) << db.status().ToString();
      std::ostringstream sink;
      const Status s = DumpTables(**db, {"Table1"}, sink);
      ASSERT_TRUE(s.IsCorruption()) << s.ToString();
      EXPECT_NE(s.message().find("table \"Table1\""), std::string::npos) << s.ToString();
      EXPECT_NE(s.message().find(cut ? "past the end of the file" : "page " + std::to_string(last)), std::string::npos)
          << s.ToString();
    }
  }
}

// Data pages Jet freed keep their old owner; the check tells of them in a
// note, and they are no defect.
TEST(LostPagesTest, OwnedPagesOutsideTheMapAreANoteNotADefect) {
  for (const char* fixture : {"realworld/03_functionsV2000.mdb", "realworld/08_noRoman.mdb", "realworld/10_pivot.mdb",
                              "realworld/11_reservedWordLeave.mdb"}) {
    SCOPED_TRACE(fixture);
    auto db = Database::Open(Env::Default(), Fixture(fixture));
    ASSERT_TRUE(db.ok());
    auto report = CheckDatabase(**db);
    ASSERT_TRUE(report.ok());
    EXPECT_TRUE(report->sound());
    bool noted = false;
    for (const auto& n : report->notes) noted |= n.message.find("outside its usage map") != std::string::npos;
    EXPECT_TRUE(noted);
  }
}

}  // namespace
}  // namespace jet
