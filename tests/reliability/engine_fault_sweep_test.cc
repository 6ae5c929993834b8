// The engine's writing operations, failed at every single file operation in
// turn with every kind of error, and every read of every operation failed in
// turn: the database stays byte for byte as it was (or is the complete new
// file), the engine leaves no file of its own behind, the error names the
// file it failed on, and a failed read is never taken for damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "jet/check/check.h"
#include "jet/read/database.h"
#include "jet/read/dump.h"
#include "jet/engine.h"
#include "jet/repair/repair.h"
#include "tests/reliability/rel_support.h"
#include "tests/support/fault_env.h"

namespace reltest {
namespace {

using qdltest::Fault;
using qdltest::FaultEnv;

// Small, so that every operation can be failed: 32 pages with rows, deleted
// rows and indexes (one read-ahead window of the pager), and 67 pages with
// Memo and OLE values chained over several pages (three windows, so that
// reads fail in the middle of a table and of a long value's chain), and an
// encrypted database of 44 pages, whose copies are encrypted as they are
// written; and an ACE file of 133 pages with attachment, multi-value and
// version history columns (their flat tables and MSysComplexColumns, whose
// ids follow the tables the compaction moves).
constexpr const char* kSweepFixtures[] = {"V1997/delTestV1997.mdb", "V1997/test2V1997.mdb",
                                          "realworld/51_db97-enc.mdb", "V2010/complexDataTestV2010.accdb"};
constexpr const auto& kFaults = qdltest::kEveryFault;

// Every operation that writes, as the sweep runs it. `replaced` tells
// whether the operation says it put a new file in the database's place.
struct WritingOperation {
  const char* name;
  bool damaged_first;  // the database is damaged before each run
  bool may_replace;    // a failure after the rename leaves the complete new file in place
  std::function<jet::Status(jet::Env&, const std::string& db, const std::string& copy, bool* replaced)> run;
};

const WritingOperation kWritingOperations[] = {
    {"compaction to a new file", false, false,
     [](jet::Env& env, const std::string& db, const std::string& copy, bool* replaced) {
       *replaced = false;
       return jet::CompactDatabase(env, db, copy);
     }},
    {"compaction in place", false, true,
     [](jet::Env& env, const std::string& db, const std::string&, bool* replaced) {
       return jet::CompactDatabaseInPlace(env, db, replaced);
     }},
    {"repair", true, true,
     [](jet::Env& env, const std::string& db, const std::string&, bool* replaced) {
       jet::RepairReport report;
       jet::Status s = jet::Repair(env, db, &report);
       *replaced = report.repaired;
       return s;
     }},
    // An I/O error while checking a sound database is no damage to repair.
    {"repair of a sound file", false, false,
     [](jet::Env& env, const std::string& db, const std::string&, bool* replaced) {
       jet::RepairReport report;
       jet::Status s = jet::Repair(env, db, &report);
       *replaced = report.repaired;
       return s;
     }},
};

// Each writing operation, failed at every single file operation in turn with
// every kind of error: the failure is reported naming the file, the database
// is byte for byte what it was or (after the rename, when the folder flush
// fails) the complete new file, the operation says which, and no file of
// the engine's is left beside it.
TEST(EngineFaultSweep, EveryWritingOperationFailingAtAnyStepLeavesTheOldOrTheNewFile) {
  for (const char* fixture : kSweepFixtures) {
    for (const WritingOperation& op : kWritingOperations) {
      SCOPED_TRACE(std::string(fixture) + ": " + op.name);
      ScratchDir dir;
      const std::string db = dir.CopyFixture(fixture, "kunden.mdb");
      const std::string copy = dir.File("kunden.$$$");
      std::string content;
      ASSERT_TRUE(ContentOf(db, &content).ok());
      if (op.damaged_first) {
        SpoilRowCount(db);
        ASSERT_FALSE(CheckSound(db).ok());
      }
      const std::vector<uint8_t> before = ReadAll(db);

      FaultEnv env(jet::Env::Default());
      bool replaced = false;
      ASSERT_TRUE(op.run(env, db, copy, &replaced).ok());
      const uint64_t operations = env.operations();
      ASSERT_GT(operations, 10u);
      const std::vector<uint8_t> after = ReadAll(db);
      ASSERT_EQ(replaced, op.may_replace);
      ASSERT_EQ(after != before, op.may_replace);
      if (op.damaged_first) {
        ASSERT_TRUE(CheckSound(db).ok());
        std::string repaired;
        ASSERT_TRUE(ContentOf(db, &repaired).ok());
        ASSERT_EQ(repaired, content) << "the repair of a wrong row count lost or changed rows";
      }
      std::filesystem::remove(copy);

      uint64_t new_file = 0;
      for (Fault fault : kFaults) {
        for (uint64_t nth = 1; nth <= operations; ++nth) {
          WriteAll(db, before);
          env.Arm(nth, fault);
          jet::Status s = op.run(env, db, copy, &replaced);
          env.Disarm();
          SCOPED_TRACE(qdltest::DescribeFailure(env, nth, fault) + ": " + s.ToString());
          ASSERT_TRUE(env.fired());
          ASSERT_FALSE(s.ok()) << "the failure went unnoticed";
          EXPECT_NE(s.message().find("kunden"), std::string::npos) << "the error does not name the file";
          ASSERT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"});
          const std::vector<uint8_t> now = ReadAll(db);
          ASSERT_TRUE(now == before || (op.may_replace && now == after)) << "neither the old nor the new database";
          EXPECT_EQ(replaced, now != before);
          new_file += now != before;
        }
      }
      std::cout << fixture << ": " << op.name << ": " << operations << " operations x " << std::size(kFaults)
                << " error kinds = " << operations * std::size(kFaults) << " failed runs; unchanged in "
                << operations * std::size(kFaults) - new_file << ", the complete new file in " << new_file << "\n";
    }
  }
}

// A read that fails, on whichever page and in whichever operation, comes out
// as an I/O error naming the file and the page: never as damage (which the
// check would report and a repair would rebuild). Every read of each
// operation is failed in turn.
TEST(EngineFaultSweep, AFailedReadStaysAnIOErrorNamingFileAndPage) {
  using Run = std::function<jet::Status(jet::Env&, const std::string&)>;
  auto opened = [](const std::function<jet::Status(jet::Database&)>& then) -> Run {
    return [then](jet::Env& env, const std::string& path) {
      auto db = jet::Database::Open(env, path);
      return db.ok() ? then(**db) : db.status();
    };
  };
  auto check = [](unsigned threads) {
    return [threads](jet::Database& db) {
      jet::CheckOptions options;
      options.threads = threads;
      options.parallel_min_pages = 0;
      auto report = jet::CheckDatabase(db, options);
      if (!report.ok()) return report.status();
      return report->sound() ? jet::Status::OK() : jet::Status::Corruption("defects: " + jet::FormatDefect(report->defects[0]));
    };
  };
  const struct {
    const char* name;
    Run run;
  } operations[] = {
      {"tables", opened([](jet::Database& db) { return db.CatalogStatus(); })},
      {"dump",
       opened([](jet::Database& db) {
         std::ostringstream sink;
         return jet::DumpTables(db, {}, sink);
       })},
      {"check", opened(check(1))},
      {"check on three threads", opened(check(3))},
      {"repair of a sound file", [](jet::Env& env, const std::string& path) { return jet::Repair(env, path, nullptr); }},
  };
  for (const char* fixture : {"V2000/test2V2000.mdb", "V1997/test2V1997.mdb"}) {
    ScratchDir dir;
    const std::string db = dir.CopyFixture(fixture, "kunden.mdb");
    const std::vector<uint8_t> before = ReadAll(db);
    for (const auto& op : operations) {
      SCOPED_TRACE(std::string(fixture) + ": " + op.name);
      FaultEnv env(jet::Env::Default());
      ASSERT_TRUE(op.run(env, db).ok());
      const uint64_t reads = env.operations(qdltest::Op::kRead);
      ASSERT_GT(reads, 1u);
      for (uint64_t nth = 1; nth <= reads; ++nth) {
        env.Arm(nth, Fault::kIOError, qdltest::Op::kRead);
        const jet::Status s = op.run(env, db);
        env.Disarm();
        SCOPED_TRACE("read " + std::to_string(nth) + " of " + std::to_string(reads) + " failing");
        ASSERT_TRUE(env.fired());
        EXPECT_TRUE(s.IsIOError()) << s.ToString();
        EXPECT_NE(s.message().find(db + ": "), std::string::npos) << "names no file: " << s.ToString();
        EXPECT_TRUE(std::regex_search(s.message(), std::regex(": pages? [0-9]+(:| to [0-9]+:) read"))) << "names no page: " << s.ToString();
      }
      // Each page a bad spot in turn: whatever reads it fails with an I/O
      // error; what does not read it gives its usual result.
      const uint32_t page_size = fixture[1] == '1' ? 2048 : 4096;
      const uint32_t pages = static_cast<uint32_t>(before.size() / page_size);
      uint32_t pages_read = 0;
      for (uint32_t p = 0; p < pages; ++p) {
        env.FailReadsOf(uint64_t{p} * page_size, page_size);
        const jet::Status s = op.run(env, db);
        const bool fired = env.fired();
        env.Disarm();
        SCOPED_TRACE("page " + std::to_string(p) + " failing to read");
        if (!fired) {
          EXPECT_TRUE(s.ok()) << s.ToString();
          continue;
        }
        ++pages_read;
        EXPECT_TRUE(s.IsIOError()) << s.ToString();
        EXPECT_NE(s.message().find(db + ": "), std::string::npos) << "names no file: " << s.ToString();
      }
      ASSERT_EQ(ReadAll(db), before);
      std::cout << fixture << ": " << op.name << ": each of " << reads << " reads failed in turn, and each of "
                << pages_read << " pages it reads (of " << pages << ") made unreadable: an I/O error each time\n";
    }
  }
}

}  // namespace
}  // namespace reltest
