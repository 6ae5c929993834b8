// mdbmaint dump FILE [TABLE...]: rows as JSON Lines on standard output.
#include <cstdio>
#include <iostream>

#include "jet/database.h"
#include "jet/dump.h"
#include "tools/commands.h"

namespace mdbmaint {

int RunDump(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs("usage: mdbmaint dump FILE [TABLE...]\n", stderr);
    return kExitUnreadable;
  }
  auto db = jet::Database::Open(jet::Env::Default(), args[0]);
  if (!db.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", db.status().ToString().c_str());
    return kExitUnreadable;
  }
  std::ios::sync_with_stdio(false);
  std::vector<std::string> tables(args.begin() + 1, args.end());
  jet::Status s = jet::DumpTables(**db, tables, std::cout);
  if (!s.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", s.ToString().c_str());
    return kExitDefects;
  }
  return kExitOk;
}

}  // namespace mdbmaint
