// Damaged and hostile files: loops in every chain the reader follows, and a
// sweep of byte changes over whole fixtures. Reading must end in a clear
// error naming the file (or in a result), never in a crash or a hang.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/util/bytes.h"
#include "test_files.h"

namespace jet {
namespace {

using testing::Fixture;
using testing::TempCopy;

// Opens, dumps and checks; returns the first error (OK when all went well).
Status ReadEverything(const std::string& path) {
  auto db = Database::Open(Env::Default(), path);
  if (!db.ok()) return db.status();
  std::ostringstream sink;
  Status dumped = DumpTables(**db, {}, sink);
  auto report = CheckDatabase(**db);
  if (!dumped.ok()) return dumped;
  if (!report.ok()) return report.status();
  return Status::OK();
}

TEST(DamageTest, LoopsAreDetected) {
  struct Case {
    const char* what;
    const char* says;
    std::function<void(Database&, const TempCopy&)> plant;
  } cases[] = {
      {"table definition chain pointing to itself", "loops",
       [](Database& db, const TempCopy& f) {
         auto t = db.ReadTableDef("Table1");
         f.WriteU32(uint64_t{t->page} * db.page_size() + 4, t->page);
       }},
      {"overflow row pointing to itself", "overflow",
       [](Database& db, const TempCopy& f) {
         auto t = db.ReadTableDef("Table1");
         auto cursor = db.OpenRows(*t, RowCursorOptions{false, false});
         ASSERT_TRUE((*cursor)->Next().ok());
         RowPointer p = (*cursor)->row().pointer;
         uint64_t page_at = uint64_t{p.page} * db.page_size();
         uint32_t slot_at = (db.version() == JetVersion::kJet3 ? 10 : 14) + 2 * p.row;
         uint16_t slot = U16(f.Read(page_at + slot_at, 2), 0);
         f.WriteU16(page_at + slot_at, static_cast<uint16_t>(slot | 0x4000));
         f.WriteU32(page_at + (slot & 0x1FFF), p.ToStored());
       }},
  };
  for (const char* fixture : {"V1997/testV1997.mdb", "V2000/testV2000.mdb"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(fixture) + ": " + c.what);
      TempCopy copy(fixture);
      {
        auto db = Database::Open(Env::Default(), copy.path());
        ASSERT_TRUE(db.ok());
        c.plant(**db, copy);
      }
      auto db = Database::Open(Env::Default(), copy.path());
      ASSERT_TRUE(db.ok());
      std::ostringstream sink;
      Status s = DumpTables(**db, {"Table1"}, sink);
      ASSERT_TRUE(s.IsCorruption()) << s.ToString();
      EXPECT_NE(s.message().find(copy.path()), std::string::npos) << s.ToString();
      EXPECT_NE(s.message().find(c.says), std::string::npos) << s.ToString();
      // The check reports it as a defect rather than failing.
      auto report = CheckDatabase(**db);
      ASSERT_TRUE(report.ok()) << report.status().ToString();
      EXPECT_FALSE(report->sound());
    }
  }
}

// Overwrites a few bytes at random places of every page, many times over.
// Errors are expected; what matters is that each run ends, and ends cleanly
// (the sanitizer build turns any invalid access into a failure).
TEST(DamageTest, RandomByteChangesEndInResultsOrErrors) {
  std::mt19937 rng(20261213);
  for (const char* fixture : {"V1997/test2V1997.mdb", "V2000/test2V2000.mdb", "V2000/testRefGlobalV2000.mdb"}) {
    TempCopy pristine(fixture);
    auto db = Database::Open(Env::Default(), pristine.path());
    ASSERT_TRUE(db.ok());
    const uint32_t page_size = (*db)->page_size();
    const uint32_t pages = std::min<uint32_t>((*db)->pager().page_count(), 160);
    db = Status::NotFound("closed");
    int errors = 0;
    for (uint32_t round = 0; round < 120; ++round) {
      TempCopy copy(fixture);
      uint32_t page = rng() % pages;
      for (int k = 0; k < 4; ++k) {
        uint32_t at = rng() % page_size;
        copy.Write(uint64_t{page} * page_size + at, {static_cast<uint8_t>(rng())});
      }
      Status s = ReadEverything(copy.path());
      if (!s.ok()) {
        ++errors;
        EXPECT_NE(s.message().find(copy.path()), std::string::npos) << "names the file: " << s.ToString();
      }
    }
    SUCCEED() << fixture << ": " << errors << " of 120 damaged copies were refused";
  }
}

}  // namespace
}  // namespace jet
