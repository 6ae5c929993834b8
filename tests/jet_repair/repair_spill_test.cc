// Repair under a memory budget: index entries that do not fit go to a
// scratch file beside the database, and fewer pages wait to be written
// together. Whatever the budget, the repaired database is byte for byte the
// same, the report says the same, and the scratch file is gone afterwards,
// also when any file operation fails.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "jet/repair/repair.h"
#include "tests/jet_repair/damage_corpus.h"
#include "tests/jet_repair/repair_test_util.h"
#include "tests/support/fault_env.h"

namespace {

struct Outcome {
  jet::Status status;
  std::string report;
  std::vector<uint8_t> bytes;
  std::vector<std::string> files;  // left in the folder
  bool scratch_keys = false;       // an index entry scratch file was created
};

bool Created(const qdltest::FaultEnv& env, const std::string& tag) {
  for (const auto& op : env.trace())
    if (op.starts_with("create ") && op.find(tag) != std::string::npos) return true;
  return false;
}

Outcome RepairInMemory(const std::vector<uint8_t>& damaged, const jet::RepairOptions& options) {
  repairtest::MemDatabase m;
  m.env.AddFile(m.path, damaged);
  qdltest::FaultEnv env(m.env);
  jet::RepairReport report;
  Outcome o;
  o.status = jet::Repair(env, m.path, &report, options);
  o.report = jet::FormatRepairReport(report);
  o.bytes = *m.env.FileBytes(m.path);
  o.files = m.env.FileNames();
  o.scratch_keys = Created(env, ".repair-keys-");
  return o;
}

jet::RepairOptions Budget(size_t pages, size_t entries) {
  jet::RepairOptions o;
  o.page_memory_bytes = pages;
  o.index_memory_bytes = entries;
  return o;
}

// Nothing in memory (every page written at once, every row's entries
// spilled), and a little (a few pages written together, entries in runs of
// several rows).
const struct {
  const char* name;
  size_t pages, entries;
} kBudgets[] = {{"nothing in memory", 0, 0}, {"a few pages and entries", 16 * 4096, 1024}};

// Every kind of damage of a few fixtures with many rows, long values and
// indexes: the usage map cases make the salvage start tables over, the
// definition cases remove tables (and the rows that name them).
TEST(RepairSpillTest, AnyBudgetGivesTheSameRepairAndLeavesNoScratchFile) {
  for (const char* fixture : {"V2000/testV2000.mdb", "V1997/testIndexCodesV1997.mdb", "V2003/indexTestV2003.mdb"}) {
    for (const auto& c : repairtest::DamageCases(fixture, 1)) {
      SCOPED_TRACE(c.name);
      const Outcome expected = RepairInMemory(c.bytes, {});
      EXPECT_FALSE(expected.scratch_keys) << "the default budget spilled a small database";
      for (const auto& b : kBudgets) {
        SCOPED_TRACE(b.name);
        const Outcome got = RepairInMemory(c.bytes, Budget(b.pages, b.entries));
        EXPECT_EQ(got.status.ToString(), expected.status.ToString());
        EXPECT_EQ(got.report, expected.report);
        EXPECT_TRUE(got.bytes == expected.bytes) << "the repaired file differs";
        EXPECT_EQ(got.files, std::vector<std::string>{"/db/data.mdb"});
        if (expected.status.ok() && !expected.report.starts_with("The database is sound")) {
          EXPECT_TRUE(got.scratch_keys) << "no index entry was spilled";
        }
      }
    }
  }
}

// The real file system: the reader of a scratch file knows only the length
// the file had when it was opened, and the scratch file lies beside the
// database until the repair ends.
TEST(RepairSpillTest, OnDiskTheSpilledRepairMatchesAndTheFolderHoldsOnlyTheDatabase) {
  std::vector<uint8_t> damaged;
  for (auto& c : repairtest::DamageCases("V2000/testV2000.mdb", 1))
    if (c.name.ends_with("data page zeroed")) damaged = c.bytes;
  ASSERT_FALSE(damaged.empty());
  const Outcome expected = RepairInMemory(damaged, {});
  ASSERT_TRUE(expected.status.ok()) << expected.status.ToString();

  std::string pattern = (std::filesystem::temp_directory_path() / "qdl-spill-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string db = (dir / "data.mdb").string();
  std::ofstream(db, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));

  qdltest::FaultEnv env(jet::Env::Default());
  jet::RepairReport report;
  jet::Status s = jet::Repair(env, db, &report, Budget(0, 0));
  EXPECT_TRUE(s.ok()) << s.ToString();
  EXPECT_TRUE(Created(env, ".repair-keys-"));
  EXPECT_EQ(jet::FormatRepairReport(report), expected.report);
  std::ifstream in(db, std::ios::binary);
  std::vector<uint8_t> now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(now == expected.bytes) << "the repaired file differs from the one repaired in memory";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"data.mdb"});
  std::filesystem::remove_all(dir);
}

// Each file operation of a spilling repair failed in turn: the database is
// the old file or the repaired one, no scratch file or copy stays, and a
// failure of a scratch file's operation names that file. The same for an
// encrypted copy of the database, whose scratch files are encrypted.
void SweepSpillingRepair(uint32_t key) {
  std::vector<uint8_t> damaged;
  for (auto& c : repairtest::DamageCases("V1997/delTestV1997.mdb", 1, key))
    if (c.name.ends_with("data page zeroed") || c.name.ends_with("data page zeroed (encrypted)")) damaged = c.bytes;
  ASSERT_FALSE(damaged.empty());
  const jet::RepairOptions options = Budget(4 * 2048, 256);
  const Outcome clean = RepairInMemory(damaged, options);
  ASSERT_TRUE(clean.status.ok()) << clean.status.ToString();
  ASSERT_TRUE(clean.scratch_keys);

  repairtest::MemDatabase counting;
  counting.env.AddFile(counting.path, damaged);
  qdltest::FaultEnv count_env(counting.env);
  ASSERT_TRUE(jet::Repair(count_env, counting.path, nullptr, options).ok());
  const uint64_t operations = count_env.operations();

  uint64_t scratch_failures = 0;
  for (qdltest::Fault fault : {qdltest::Fault::kIOError, qdltest::Fault::kShortWrite}) {
    for (uint64_t n = 1; n <= operations; ++n) {
      repairtest::MemDatabase m;
      m.env.AddFile(m.path, damaged);
      qdltest::FaultEnv env(m.env);
      env.Arm(n, fault);
      jet::Status s = jet::Repair(env, m.path, nullptr, options);
      const std::string op = n <= env.trace().size() ? env.trace()[n - 1] : "?";
      SCOPED_TRACE(std::string(qdltest::FaultName(fault)) + " at operation " + std::to_string(n) + " (" + op + "): " + s.ToString());
      ASSERT_TRUE(env.fired());
      const auto now = m.env.FileBytes(m.path);
      EXPECT_TRUE(now == damaged || now == clean.bytes);
      if (now == damaged) {
        EXPECT_FALSE(s.ok());
      }
      EXPECT_EQ(m.env.FileNames(), std::vector<std::string>{m.path});
      const size_t space = op.find(' ');
      const std::string file = space == std::string::npos ? "" : op.substr(space + 1);
      // (A scratch file that fails to close is removed all the same.)
      const bool scratch = file.find(".repair-keys-") != std::string::npos;
      if (scratch && !op.starts_with("close ")) {
        ++scratch_failures;
        EXPECT_FALSE(s.ok());
        EXPECT_NE(s.message().find(file), std::string::npos) << "the error does not name the scratch file";
      }
    }
  }
  EXPECT_GT(scratch_failures, 0u);
  std::cout << "repair spilling to its scratch file" << (key ? " (encrypted)" : "") << ": " << operations
            << " operations x 2 error kinds, " << scratch_failures
            << " of the failures on a scratch file; no scratch file or copy left in any\n";
}

TEST(RepairSpillTest, AFailingOperationLeavesNoScratchFileAndNamesIt) {
  for (const uint32_t key : {0u, 0x5EC2E7A1u}) {
    SCOPED_TRACE(key ? "encrypted" : "not encrypted");
    SweepSpillingRepair(key);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
