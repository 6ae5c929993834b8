// libFuzzer entry point: arbitrary bytes opened and fully read as a Jet
// database (see read_everything.h).
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/read_everything.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qdlfuzz::ReadEverything(data, size);
  return 0;
}
