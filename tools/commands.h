// The subcommands of mdbmaint; each returns the process exit status (see
// tools/exit_status.h).
#pragma once

#include <string>
#include <vector>

#include "tools/exit_status.h"

namespace mdbmaint {

int RunTables(const std::vector<std::string>& args);
int RunDump(const std::vector<std::string>& args);
int RunCheck(const std::vector<std::string>& args);
int RunCompact(const std::vector<std::string>& args);  // tools/mdbmaint_compact.cc
int RunRepair(const std::vector<std::string>& args);   // tools/cmd_repair.cc

}  // namespace mdbmaint
