// The subcommands of mdbmaint; each returns the process exit status.
#pragma once

#include <string>
#include <vector>

namespace mdbmaint {

// Exit statuses shared by the subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDefects = 1;   // check: defects found; others: reading failed part-way
inline constexpr int kExitUnreadable = 2;  // not readable as a Jet database, or bad usage

int RunTables(const std::vector<std::string>& args);
int RunDump(const std::vector<std::string>& args);
int RunCheck(const std::vector<std::string>& args);
int RunCompact(const std::vector<std::string>& args);  // tools/mdbmaint_compact.cc
int RunRepair(const std::vector<std::string>& args);   // tools/cmd_repair.cc

}  // namespace mdbmaint
