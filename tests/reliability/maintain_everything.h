// The fuzz target of the maintenance operations: arbitrary bytes taken as a
// database in an in-memory file system, compacted and repaired. Beyond not
// crashing, hanging or leaking, the operations must keep their promises; a
// broken promise aborts, so the fuzzer reports it like a crash:
// - a compaction that succeeds wrote a copy that passes the check, and the
//   source is byte for byte as it was, whatever the outcome;
// - a repair that fails leaves the file byte for byte as it was; one that
//   replaced it left a file that passes the check;
// - neither leaves a file of its own behind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reltest {

void MaintainEverything(const uint8_t* data, size_t size);

}  // namespace reltest
