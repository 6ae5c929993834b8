// libFuzzer entry point: arbitrary bytes compacted as a Jet database, in
// memory. Compaction may refuse any input, but it must keep its promises:
// the source is never changed, a failure leaves no destination behind, and
// a copy it calls good reads back clean (dump and check).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jet/engine.h"
#include "jet/io/mem_env.h"
#include "tests/fuzz/read_everything.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source = "/fuzz/source.mdb";
  const std::string copy = "/fuzz/copy.mdb";
  const std::vector<uint8_t> original(data, data + size);
  jet::MemEnv env;
  env.AddFile(source, original);

  jet::Status status = jet::CompactDatabase(env, source, copy);
  if (env.FileBytes(source) != original) qdlfuzz::Violation("compaction changed its source; it said: " + status.ToString());
  if (!status.ok()) {
    if (env.Exists(copy)) qdlfuzz::Violation("a failed compaction left its destination: " + status.ToString());
    return 0;
  }
  qdlfuzz::ReadOutcome outcome = qdlfuzz::ReadEverything(env, copy);
  if (!outcome.clean()) qdlfuzz::Violation("a compacted copy does not read back clean: " + outcome.Describe());
  return 0;
}
