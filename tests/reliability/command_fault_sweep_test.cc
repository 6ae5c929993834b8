// Komprimieren and Reparieren as the window runs them, on the real file
// system and engine seams built on an Env that fails one operation: every
// operation of a run is failed in turn with every kind of error. The user
// sees a success message only when the command succeeded and the general
// error message when it failed; the database is as it was or the complete
// new file; a temporary file is left only where the command keeps it (the
// finished copy, when putting it in place failed).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "maintenance/texts.h"
#include "tests/reliability/command_seams.h"
#include "tests/reliability/rel_support.h"
#include "tests/support/fault_env.h"

namespace reltest {
namespace {

namespace texts = maintenance::texts;
using qdltest::Fault;
using qdltest::FaultEnv;

constexpr const char* kSweepFixture = "V1997/delTestV1997.mdb";
constexpr const auto& kFaults = qdltest::kEveryFault;

std::string Shown(const std::vector<QString>& texts) {
  std::string s;
  for (const auto& t : texts) s += "[" + t.toStdString() + "] ";
  return s;
}

// The file holds all of `content` and passes the check.
::testing::AssertionResult IsCompleteDatabase(const std::string& path, const std::string& content) {
  jet::Status sound = CheckSound(path);
  if (!sound.ok()) return ::testing::AssertionFailure() << path << " fails the check: " << sound.ToString();
  std::string now;
  jet::Status read = ContentOf(path, &now);
  if (!read.ok()) return ::testing::AssertionFailure() << read.ToString();
  if (now != content) return ::testing::AssertionFailure() << path << " does not hold the database's rows";
  return ::testing::AssertionSuccess();
}

TEST(CommandFaultSweep, KomprimierenFailingAtAnyOperation) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture(kSweepFixture, "kunden.mdb");
  const std::string temporary = dir.File("kunden.$$$");
  const std::vector<uint8_t> before = ReadAll(db);
  std::string content;
  ASSERT_TRUE(ContentOf(db, &content).ok());

  FaultEnv env(jet::Env::Default());
  uint64_t operations = 0;
  {
    CommandRun run(env, db);
    run.commands.Komprimieren();
    ASSERT_EQ(run.messages.texts, std::vector<QString>{texts::CompactionDone()}) << run.commands.LastFailure();
    operations = env.operations();
    ASSERT_TRUE(IsCompleteDatabase(db, content));
    ASSERT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"kunden.mdb"});
  }

  uint64_t replaced = 0, kept_copy = 0;
  for (Fault fault : kFaults) {
    for (uint64_t nth = 1; nth <= operations; ++nth) {
      WriteAll(db, before);
      std::filesystem::remove(temporary);
      CommandRun run(env, db);
      env.Arm(nth, fault);
      run.commands.Komprimieren();
      env.Disarm();
      SCOPED_TRACE(qdltest::DescribeFailure(env, nth, fault) + ": " + run.commands.LastFailure());
      ASSERT_TRUE(env.fired());
      // A failed operation is never swallowed: the user is told.
      ASSERT_EQ(run.messages.texts, std::vector<QString>{texts::GeneralError()}) << Shown(run.messages.texts);

      if (ReadAll(db) != before) {
        ++replaced;
        // Only the step after the rename (flushing the folder) can fail with
        // the new file already in place.
        EXPECT_TRUE(IsCompleteDatabase(db, content));
        EXPECT_FALSE(Exists(temporary));
      } else if (Exists(temporary)) {
        ++kept_copy;
        // The engine finished; putting the copy in place failed. The copy
        // is kept, and it is the complete compacted database.
        EXPECT_TRUE(IsCompleteDatabase(temporary, content));
      }
      std::vector<std::string> entries = FolderEntries(dir.path());
      entries.erase(std::remove(entries.begin(), entries.end(), "kunden.$$$"), entries.end());
      EXPECT_EQ(entries, std::vector<std::string>{"kunden.mdb"}) << "a stray file was left";
    }
  }
  const uint64_t runs = operations * std::size(kFaults);
  std::cout << "Komprimieren: " << operations << " operations x " << std::size(kFaults) << " error kinds = " << runs
            << " failed runs, general error message in each; database unchanged in " << runs - replaced
            << " (the finished copy kept as kunden.$$$ in " << kept_copy << "), the compacted database in "
            << replaced << "\n";
}

TEST(CommandFaultSweep, ReparierenAndCompactFailingAtAnyOperation) {
  ScratchDir dir;
  const std::string db = dir.CopyFixture(kSweepFixture, "kunden.mdb");
  const std::string temporary = dir.File("kunden.$$$");
  std::string content;
  ASSERT_TRUE(ContentOf(db, &content).ok());
  SpoilRowCount(db);
  const std::vector<uint8_t> damaged = ReadAll(db);

  FaultEnv env(jet::Env::Default());
  uint64_t operations = 0;
  {
    CommandRun run(env, db);
    run.commands.Reparieren();
    ASSERT_EQ(run.messages.texts,
              (std::vector<QString>{texts::RepairDone(), texts::CompactQuestion(), texts::CompactionDone()}))
        << run.commands.LastFailure();
    operations = env.operations();
    ASSERT_TRUE(IsCompleteDatabase(db, content));
  }

  uint64_t runs = 0, unchanged = 0;
  for (Fault fault : kFaults) {
    for (uint64_t nth = 1; nth <= operations; ++nth) {
      WriteAll(db, damaged);
      std::filesystem::remove(temporary);
      CommandRun run(env, db);
      env.Arm(nth, fault);
      run.commands.Reparieren();
      env.Disarm();
      SCOPED_TRACE(qdltest::DescribeFailure(env, nth, fault) + ": " + run.commands.LastFailure());
      ASSERT_TRUE(env.fired());
      const auto& seen = run.messages.texts;
      ASSERT_FALSE(seen.empty());
      ASSERT_EQ(seen.back(), texts::GeneralError()) << Shown(seen);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), texts::CompactionDone()), 0) << Shown(seen);
      EXPECT_EQ(run.pointer.now, platform::Pointer::kDefault);

      const bool repair_reported = std::find(seen.begin(), seen.end(), texts::RepairDone()) != seen.end();
      ++runs;
      if (ReadAll(db) == damaged) {
        ++unchanged;
        EXPECT_FALSE(repair_reported) << "success was reported for a repair that did not happen";
        EXPECT_FALSE(Exists(temporary));
      } else {
        EXPECT_TRUE(IsCompleteDatabase(db, content));
      }
      if (Exists(temporary)) {
        EXPECT_TRUE(IsCompleteDatabase(temporary, content));
      }
      std::vector<std::string> entries = FolderEntries(dir.path());
      entries.erase(std::remove(entries.begin(), entries.end(), "kunden.$$$"), entries.end());
      EXPECT_EQ(entries, std::vector<std::string>{"kunden.mdb"}) << "a stray file was left";
    }
  }
  std::cout << "Reparieren with compaction: " << operations << " operations x " << std::size(kFaults)
            << " error kinds = " << runs << " failed runs, general error message in each; database unchanged in "
            << unchanged << ", the complete repaired database in " << runs - unchanged << "\n";
}

}  // namespace
}  // namespace reltest
