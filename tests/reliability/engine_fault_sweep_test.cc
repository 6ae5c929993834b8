// The engine's compaction and repair, failed at every single file operation
// in turn with every kind of error: the database stays byte for byte as it
// was (or, for repair, is the complete repaired file), the engine leaves no
// file of its own behind, and the error names the file it failed on.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "jet/repair.h"
#include "tests/reliability/rel_support.h"
#include "tests/support/fault_env.h"

namespace reltest {
namespace {

using qdltest::Fault;
using qdltest::FaultEnv;

// Small, so that every operation can be failed: 32 pages with rows, deleted
// rows and indexes.
constexpr const char* kSweepFixture = "V1997/delTestV1997.mdb";
constexpr const auto& kFaults = qdltest::kEveryFault;

TEST(EngineFaultSweep, CompactionFailingAtAnyOperationLeavesTheSourceAndNoCopy) {
  ScratchDir dir;
  const std::string source = dir.CopyFixture(kSweepFixture, "kunden.mdb");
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
  std::cout << "compaction: " << operations << " operations x " << std::size(kFaults) << " error kinds = "
            << failed_runs << " failed runs, source unchanged and no copy left in each\n";
}

TEST(EngineFaultSweep, RepairFailingAtAnyOperationLeavesTheOldOrTheRepairedFile) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture(kSweepFixture, "kunden.mdb");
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
  std::cout << "repair: " << operations << " operations x " << std::size(kFaults) << " error kinds = "
            << operations * std::size(kFaults) << " failed runs; file unchanged in "
            << operations * std::size(kFaults) - replaced << ", the complete repaired file in " << replaced << "\n";
}

// Compaction in place, failed at every operation: the database is byte for
// byte the old one or its complete compacted copy (the folder flush after the
// rename failed), `replaced` says which, and no copy is left beside it.
TEST(EngineFaultSweep, CompactionInPlaceFailingAtAnyOperationLeavesTheOldOrTheCompactedFile) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture(kSweepFixture, "kunden.mdb");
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

// A sound database is never touched, also when reading it fails part-way:
// an I/O error while checking it is not damage to repair.
TEST(EngineFaultSweep, RepairOfASoundDatabaseNeverChangesItWhateverFails) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture(kSweepFixture, "kunden.mdb");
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
  std::cout << "repair of a sound database: " << operations << " operations x " << std::size(kFaults)
            << " error kinds, unchanged in each\n";
}

}  // namespace
}  // namespace reltest
