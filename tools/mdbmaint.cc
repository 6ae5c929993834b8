// mdbmaint: the command-line front of the Jet engine.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands.h"

namespace {

void Usage() {
  std::fputs(
      "usage: mdbmaint tables FILE          list the tables (system tables included)\n"
      "       mdbmaint dump FILE [TABLE...]  every row as JSON Lines (default: all tables)\n"
      "       mdbmaint check [--threads N] FILE\n"
      "                                      report every inconsistency (exit 0 sound, 1 defects,\n"
      "                                      2 not readable as a Jet database)\n"
      "       mdbmaint compact SOURCE DEST   write a compacted, verified copy to DEST (must not exist)\n"
      "       mdbmaint repair FILE           repair FILE in place; prints what was found and done\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return mdbmaint::kExitUnreadable;
  }
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "tables") return mdbmaint::RunTables(args);
  if (command == "dump") return mdbmaint::RunDump(args);
  if (command == "check") return mdbmaint::RunCheck(args);
  if (command == "compact") return mdbmaint::RunCompact(args);
  if (command == "repair") return mdbmaint::RunRepair(args);
  Usage();
  return mdbmaint::kExitUnreadable;
}
