// Reports, dumps and lists go to standard output. One that did not arrive
// there whole (a full disk, a closed pipe) is an error of its own, told on
// standard error with its own exit status, never taken for a report read.
#pragma once

#include <string>

namespace mdbmaint {

// Flushes standard output: empty when everything written to it arrived,
// else why not ("No space left on device").
std::string StandardOutputFailure();

// Says on standard error that `what` ("the report") could not be written,
// why, and `then` (what became of the database, when that matters), as
// `prefix` ("mdbmaint check"). Returns the exit status for it.
int OutputNotWritten(const std::string& prefix, const std::string& what, const std::string& why,
                     const std::string& then = "");

}  // namespace mdbmaint
