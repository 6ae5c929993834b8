// Opens bytes as a Jet database through an in-memory Env and reads all of
// it the way the commands do: every row of every table, system tables
// included (dump), then the consistency check of the whole file. What fails must fail with a Status; the callers (the fuzz
// target and the replay of saved inputs) only care that nothing crashes,
// hangs or runs out of memory on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jet/status.h"

namespace qdlfuzz {

jet::Status ReadEverything(const uint8_t* data, size_t size);

}  // namespace qdlfuzz
