/*
 * Runs compaction and then repair on arbitrary bytes placed as a database in an in-memory file
 * system, aborting through Broken whenever a promise fails. The compacted copy is checked and
 * deleted before repair runs. Repair therefore works on the same source bytes, which compaction
 * must have left untouched.
 */
#include "tests/reliability/maintain_everything.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jet/check.h"
#include "jet/compact.h"
#include "jet/database.h"
#include "jet/mem_env.h"
#include "jet/repair.h"

namespace reltest {
namespace {

const std::string kDb = "/daten/kunden.mdb";
const std::string kCopy = "/daten/kunden.$$$";

// Aborts instead of returning, so the fuzzer reports a broken promise as a crash, with the promise
// and status printed first.
[[noreturn]] void Broken(const char* promise, const jet::Status& s) {
  std::fprintf(stderr, "broken promise: %s (%s)\n", promise, s.ToString().c_str());
  std::abort();
}

// False both when the file cannot be opened and when the check finds it unsound.
bool Sound(jet::Env& env, const std::string& path) {
  auto db = jet::Database::Open(env, path);
  if (!db.ok()) return false;
  auto report = jet::CheckDatabase(**db);
  return report.ok() && report->sound();
}

}  // namespace

void MaintainEverything(const uint8_t* data, size_t size) {
  // Larger inputs only slow the fuzzer down; the fixtures that seed it are
  // at most a few MiB.
  if (size > (8u << 20)) return;
  const std::vector<uint8_t> input(data, data + size);
  jet::MemEnv env;
  env.AddFile(kDb, input);

  jet::Status compacted = jet::compact::Compact(env, kDb, kCopy);
  if (env.FileBytes(kDb) != input) Broken("compaction left the source as it was", compacted);
  if (compacted.ok()) {
    if (!Sound(env, kCopy)) Broken("a compacted copy passes the check", compacted);
    (void)env.Delete(kCopy);
  } else if (env.Exists(kCopy)) {
    Broken("a failed compaction removes its copy", compacted);
  }

  jet::RepairReport report;
  jet::Status repaired = jet::Repair(env, kDb, &report);
  const bool unchanged = env.FileBytes(kDb) == input;
  if (!repaired.ok() && !unchanged) Broken("a failed repair leaves the file as it was", repaired);
  if (repaired.ok() && !unchanged && !Sound(env, kDb)) Broken("a repaired file passes the check", repaired);
  // The copy was deleted above, so the database must be the only file left.
  if (env.FileNames() != std::vector<std::string>{kDb}) Broken("repair leaves no file of its own", repaired);
}

}  // namespace reltest

// Always returns 0, so failures show only as aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reltest::MaintainEverything(data, size);
  return 0;
}
