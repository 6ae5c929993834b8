#include "tools/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/exit_status.h"

namespace mdbmaint {

std::string StandardOutputFailure() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (flushed && !std::ferror(stdout)) return "";
  // A failure while the buffer filled up left no errno behind for us.
  return err != 0 ? std::strerror(err) : "write error";
}

int OutputNotWritten(const std::string& prefix, const std::string& what, const std::string& why,
                     const std::string& then) {
  std::fprintf(stderr, "%s: %s could not be written to standard output: %s\n", prefix.c_str(), what.c_str(),
               why.c_str());
  if (!then.empty()) std::fprintf(stderr, "%s\n", then.c_str());
  return kExitOutput;
}

}  // namespace mdbmaint
