// mdbmaint compact SOURCE DESTINATION: writes a compacted, verified copy.
#include <cstdio>

#include "jet/engine.h"
#include "tools/commands.h"

namespace mdbmaint {

int RunCompact(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fputs("usage: mdbmaint compact SOURCE DESTINATION\n", stderr);
    return kExitUnreadable;
  }
  jet::Status s = jet::CompactDatabase(jet::Env::Default(), args[0], args[1]);
  if (!s.ok()) {
    std::fprintf(stderr, "mdbmaint compact: %s\n", s.ToString().c_str());
    return s.IsCorruption() || s.IsNotSupported() ? kExitUnreadable : kExitDefects;
  }
  return kExitOk;
}

}  // namespace mdbmaint
