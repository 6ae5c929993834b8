// mdbmaint check FILE: walks the whole file and lists every defect.
#include <cstdio>

#include "tools/commands.h"

namespace mdbmaint {

int RunCheck(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: mdbmaint check FILE\n", stderr);
    return kExitUnreadable;
  }
  std::fputs("mdbmaint: check is not available yet\n", stderr);
  return kExitUnreadable;
}

}  // namespace mdbmaint
