// mdbmaint repair FILE: repairs a damaged database in place and prints what
// it found and what it did, with counts per table. A sound database is left
// as it is. Exit 0 when the file is sound or was repaired, 1 when it could
// not be repaired (it is then unchanged), 2 on bad usage.
#include <cstdio>

#include "jet/repair.h"
#include "tools/commands.h"

namespace mdbmaint {

int RunRepair(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: mdbmaint repair FILE\n", stderr);
    return kExitUnreadable;
  }
  jet::RepairReport report;
  jet::Status s = jet::Repair(jet::Env::Default(), args[0], &report);
  std::fputs(jet::FormatRepairReport(report).c_str(), stdout);
  if (!s.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\nThe file was not changed.\n", s.ToString().c_str());
    return kExitDefects;
  }
  return kExitOk;
}

}  // namespace mdbmaint
