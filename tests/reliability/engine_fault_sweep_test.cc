// The engine's compaction and repair, failed at every single file operation
// in turn with every kind of error: the database stays byte for byte as it
// was (or, for repair, is the complete repaired file), the engine leaves no
// file of its own behind, and the error names the file it failed on.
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
// written.
constexpr const char* kSweepFixtures[] = {"V1997/delTestV1997.mdb", "V1997/test2V1997.mdb",
                                          "realworld/51_db97-enc.mdb"};
constexpr const auto& kFaults = qdltest::kEveryFault;

TEST(EngineFaultSweep, CompactionFailingAtAnyOperationLeavesTheSourceAndNoCopy) {
  for (const char* fixture : kSweepFixtures) {
    SCOPED_TRACE(fixture);
    ScratchDir dir;
    const std::string source = dir.CopyFixture(fixture, "kunden.mdb");
    const std::string dest = dir.File("kunden.$$$");
    const std::vector<uint8_t> before = ReadAll(source);

    FaultEnv env(jet::Env::Default());
    ASSERT_TRUE(jet::CompactDatabase(env, source, dest).ok());
    const uint64_t operations = env.operations();
    std::filesystem::remove(dest);
    ASSERT_GT(operations, 10u);

    uint64_t failed_runs = 0;
    for (Fault fault : kFaults) {
      for (uint64_t nth = 1; nth <= operations; ++nth) {
        env.Arm(nth, fault);
        jet::Status s = jet::CompactDatabase(env, source, dest);
        env.Disarm();
        SCOPED_TRACE(qdltest::DescribeFailure(env, nth, fault));
        ASSERT_TRUE(env.fired());
        ASSERT_FALSE(s.ok()) << "the failure went unnoticed";
        ++failed_runs;
        EXPECT_TRUE(s.message().find(source) != std::string::npos || s.message().find(dest) != std::string::npos)
            << "the error does not name the file: " << s.ToString();
        ASSERT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"}) << s.ToString();
        ASSERT_EQ(ReadAll(source), before) << s.ToString();
      }
    }
    std::cout << fixture << ": compaction: " << operations << " operations x " << std::size(kFaults) << " error kinds = "
              << failed_runs << " failed runs, source unchanged and no copy left in each\n";
  }
}

TEST(EngineFaultSweep, RepairFailingAtAnyOperationLeavesTheOldOrTheRepairedFile) {
  for (const char* fixture : kSweepFixtures) {
    SCOPED_TRACE(fixture);
    ScratchDir dir;
    const std::string db = dir.CopyFixture(fixture, "kunden.mdb");
    std::string content;
    ASSERT_TRUE(ContentOf(db, &content).ok());
    SpoilRowCount(db);
    ASSERT_FALSE(CheckSound(db).ok());
    const std::vector<uint8_t> damaged = ReadAll(db);

    FaultEnv env(jet::Env::Default());
    ASSERT_TRUE(jet::Repair(env, db, nullptr).ok());
    const uint64_t operations = env.operations();
    ASSERT_TRUE(CheckSound(db).ok());
    std::string repaired;
    ASSERT_TRUE(ContentOf(db, &repaired).ok());
    ASSERT_EQ(repaired, content) << "the repair of a wrong row count lost or changed rows";

    uint64_t replaced = 0;
    for (Fault fault : kFaults) {
      for (uint64_t nth = 1; nth <= operations; ++nth) {
        WriteAll(db, damaged);
        env.Arm(nth, fault);
        jet::RepairReport report;
        jet::Status s = jet::Repair(env, db, &report);
        env.Disarm();
        SCOPED_TRACE(qdltest::DescribeFailure(env, nth, fault) + ": " + s.ToString());
        ASSERT_TRUE(env.fired());
        EXPECT_FALSE(s.ok()) << "a failed file operation was not reported";
        ASSERT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"});
        // The report says whether the file was replaced, also after an error.
        EXPECT_EQ(report.repaired, ReadAll(db) != damaged);
        if (ReadAll(db) == damaged) {
          ASSERT_FALSE(s.ok()) << "the repair reported success but left the damage";
          EXPECT_NE(s.message().find("kunden"), std::string::npos) << "the error does not name the file";
          continue;
        }
        // Replaced: only by the complete repaired database (a failure may
        // come after the rename, when the folder is flushed).
        ASSERT_TRUE(CheckSound(db).ok());
        std::string now;
        ASSERT_TRUE(ContentOf(db, &now).ok());
        ASSERT_EQ(now, content);
        ++replaced;
      }
    }
    std::cout << fixture << ": repair: " << operations << " operations x " << std::size(kFaults) << " error kinds = "
              << operations * std::size(kFaults) << " failed runs; file unchanged in "
              << operations * std::size(kFaults) - replaced << ", the complete repaired file in " << replaced << "\n";
  }
}

// Compaction in place, failed at every operation: the database is byte for
// byte the old one or its complete compacted copy (the folder flush after the
// rename failed), `replaced` says which, and no copy is left beside it.
TEST(EngineFaultSweep, CompactionInPlaceFailingAtAnyOperationLeavesTheOldOrTheCompactedFile) {
  for (const char* fixture : kSweepFixtures) {
    SCOPED_TRACE(fixture);
    ScratchDir dir;
    const std::string db = dir.CopyFixture(fixture, "kunden.mdb");
    const std::vector<uint8_t> before = ReadAll(db);
    std::string content;
    ASSERT_TRUE(ContentOf(db, &content).ok());

    FaultEnv env(jet::Env::Default());
    bool replaced = false;
    ASSERT_TRUE(jet::CompactDatabaseInPlace(env, db, &replaced).ok());
    ASSERT_TRUE(replaced);
    const uint64_t operations = env.operations();
    const std::vector<uint8_t> compacted = ReadAll(db);
    ASSERT_LT(compacted.size(), before.size());

    uint64_t new_file = 0;
    for (Fault fault : kFaults) {
      for (uint64_t nth = 1; nth <= operations; ++nth) {
        WriteAll(db, before);
        env.Arm(nth, fault);
        jet::Status s = jet::CompactDatabaseInPlace(env, db, &replaced);
        env.Disarm();
        SCOPED_TRACE(qdltest::DescribeFailure(env, nth, fault) + ": " + s.ToString());
        ASSERT_TRUE(env.fired());
        EXPECT_FALSE(s.ok()) << "a failed file operation was not reported";
        EXPECT_NE(s.message().find("kunden"), std::string::npos) << "the error does not name the file";
        ASSERT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"});
        const std::vector<uint8_t> now = ReadAll(db);
        ASSERT_TRUE(now == before || now == compacted) << "neither the old nor the compacted database";
        EXPECT_EQ(replaced, now == compacted);
        new_file += now == compacted;
      }
    }
    std::cout << "compaction in place: " << operations << " operations x " << std::size(kFaults) << " error kinds = "
              << operations * std::size(kFaults) << " failed runs; unchanged in "
              << operations * std::size(kFaults) - new_file << ", the compacted file in " << new_file << "\n";
  }
}

// A sound database is never touched, also when reading it fails part-way:
// an I/O error while checking it is not damage to repair.
TEST(EngineFaultSweep, RepairOfASoundDatabaseNeverChangesItWhateverFails) {
  for (const char* fixture : kSweepFixtures) {
    SCOPED_TRACE(fixture);
    ScratchDir dir;
    const std::string db = dir.CopyFixture(fixture, "kunden.mdb");
    const std::vector<uint8_t> before = ReadAll(db);
    FaultEnv env(jet::Env::Default());
    jet::RepairReport report;
    ASSERT_TRUE(jet::Repair(env, db, &report).ok());
    ASSERT_TRUE(report.was_sound);
    const uint64_t operations = env.operations();

    for (Fault fault : kFaults) {
      for (uint64_t nth = 1; nth <= operations; ++nth) {
        env.Arm(nth, fault);
        jet::Status s = jet::Repair(env, db, nullptr);
        env.Disarm();
        SCOPED_TRACE(qdltest::DescribeFailure(env, nth, fault) + ": " + s.ToString());
        ASSERT_TRUE(env.fired());
        ASSERT_EQ(ReadAll(db), before);
        ASSERT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"});
        EXPECT_FALSE(s.ok()) << "a failed file operation was not reported";
      }
    }
    std::cout << fixture << ": repair of a sound database: " << operations << " operations x " << std::size(kFaults)
              << " error kinds, unchanged in each\n";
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
