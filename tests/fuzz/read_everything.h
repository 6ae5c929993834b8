// Opens a database and reads all of it the way the commands do: every row
// of every table, system tables included (dump), then the consistency check
// of the whole file. What fails must fail with a Status; the fuzz targets
// and the replay of saved inputs only care that nothing crashes, hangs or
// runs out of memory on the way, and, for databases the engine wrote
// itself, that they read back clean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jet/io/env.h"
#include "jet/util/status.h"

namespace qdlfuzz {

struct ReadOutcome {
  jet::Status status;       // the first failure of open, dump or check
  bool checked = false;     // the check walked the whole file
  size_t defects = 0;       // what the check found
  std::string first_defect;

  bool clean() const { return status.ok() && checked && defects == 0; }
  std::string Describe() const;
};

ReadOutcome ReadEverything(jet::Env& env, const std::string& path);

// The same for bytes, opened through an in-memory Env.
ReadOutcome ReadEverything(const uint8_t* data, size_t size);

// Reports a broken promise of the engine and aborts, so that the fuzzer
// keeps the input (and a replay fails).
[[noreturn]] void Violation(const std::string& what);

}  // namespace qdlfuzz
