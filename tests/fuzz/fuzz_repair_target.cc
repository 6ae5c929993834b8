// libFuzzer entry point: arbitrary bytes repaired in place as a Jet
// database, in memory. Repair may refuse any input, but it must keep its
// promises: a failed or needless repair leaves the file byte for byte as it
// was, a repaired file reads back clean (dump and check), and a repair that
// has to spill nearly everything to its scratch files ends the same way and
// leaves none of them behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jet/io/mem_env.h"
#include "jet/repair/repair.h"
#include "tests/fuzz/read_everything.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = "/fuzz/db.mdb";
  const std::vector<uint8_t> original(data, data + size);
  jet::MemEnv env;
  env.AddFile(path, original);

  jet::RepairReport report;
  jet::Status status = jet::Repair(env, path, &report);
  {
    jet::MemEnv small_env;
    small_env.AddFile(path, original);
    jet::RepairOptions small;
    small.page_memory_bytes = 8192;
    small.index_memory_bytes = 1024;
    jet::Status spilled = jet::Repair(small_env, path, nullptr, small);
    if (spilled.code() != status.code() || small_env.FileBytes(path) != env.FileBytes(path))
      qdlfuzz::Violation("a repair under a small memory budget ended otherwise: " + spilled.ToString() + " instead of " +
                         status.ToString());
    if (small_env.FileNames() != std::vector<std::string>{path})
      qdlfuzz::Violation("a repair under a small memory budget left files behind: " + spilled.ToString());
  }
  if (!status.ok() || !report.repaired) {
    if (env.FileBytes(path) != original)
      qdlfuzz::Violation("a repair that did not replace the file changed it; it said: " + status.ToString());
    return 0;
  }
  qdlfuzz::ReadOutcome outcome = qdlfuzz::ReadEverything(env, path);
  if (!outcome.clean()) qdlfuzz::Violation("a repaired file does not read back clean: " + outcome.Describe());
  return 0;
}
