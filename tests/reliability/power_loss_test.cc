// Power lost at any moment of Komprimieren: the command runs on an in-memory
// file system that keeps only what was flushed (file bytes up to their last
// flush, names up to their folder's last flush), is cut off at each file
// operation in turn, and then the power goes. The database's name must hold
// the old file or the complete compacted one; and once the success message
// was shown, the compacted file must survive the loss.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "jet/io/mem_env.h"
#include "maintenance/texts.h"
#include "tests/reliability/command_seams.h"
#include "tests/reliability/rel_support.h"
#include "tests/support/fault_env.h"

namespace reltest {
namespace {

namespace texts = maintenance::texts;

const std::string kDb = "/daten/kunden.mdb";

TEST(PowerLossTest, KomprimierenCutOffAtAnyOperationThenPowerLoss) {
  const std::vector<uint8_t> before = ReadAll(Fixture("V1997/delTestV1997.mdb"));
  std::string content;
  ASSERT_TRUE(ContentOf(Fixture("V1997/delTestV1997.mdb"), &content).ok());

  uint64_t operations = 0;
  {
    jet::MemEnv mem;
    mem.AddFile(kDb, before);
    qdltest::FaultEnv env(mem);
    CommandRun run(env, kDb);
    run.commands.Komprimieren();
    ASSERT_EQ(run.messages.texts, std::vector<QString>{texts::CompactionDone()}) << run.commands.LastFailure();
    operations = env.operations();
    mem.SimulateCrash();
    ASSERT_NE(mem.FileBytes(kDb), before) << "the compaction the user was told of was lost with the power";
    ASSERT_TRUE(CheckSound(mem, kDb).ok());
  }

  int old_file = 0, new_file = 0;
  for (uint64_t nth = 1; nth <= operations; ++nth) {
    jet::MemEnv mem;
    mem.AddFile(kDb, before);
    qdltest::FaultEnv env(mem);
    CommandRun run(env, kDb);
    env.Arm(nth, qdltest::Fault::kIOError);
    run.commands.Komprimieren();
    SCOPED_TRACE("cut off at operation " + std::to_string(nth) + " (" + env.trace()[nth - 1] + ")");
    mem.SimulateCrash();
    auto now = mem.FileBytes(kDb);
    ASSERT_TRUE(now.has_value()) << "the database is gone";
    if (*now == before) {
      ++old_file;
      continue;
    }
    ++new_file;
    ASSERT_TRUE(CheckSound(mem, kDb).ok());
    std::string rows;
    ASSERT_TRUE(ContentOf(mem, kDb, &rows).ok());
    ASSERT_EQ(rows, content);
  }
  std::cout << "power loss: " << operations << " cut-off points; old database after " << old_file
            << ", the complete compacted one after " << new_file << "\n";
}

}  // namespace
}  // namespace reltest
