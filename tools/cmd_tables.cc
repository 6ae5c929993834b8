// mdbmaint tables FILE: one table name per line, in catalog order.
#include <cstdio>

#include "jet/read/database.h"
#include "tools/commands.h"
#include "tools/output.h"
#include "tools/usage.h"

namespace mdbmaint {

int RunTables(const std::vector<std::string>& args) {
  if (args.size() != 1) return WrongCall("tables", args.empty() ? "tables needs a FILE" : "tables takes one FILE");
  auto db = jet::Database::Open(jet::Env::Default(), args[0]);
  if (!db.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", db.status().ToString().c_str());
    return ExitStatusOfOpening(db.status(), args[0]);
  }
  // A damaged catalog would list some tables and silently leave out others.
  const jet::Status catalog = (*db)->CatalogStatus();
  if (!catalog.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", catalog.ToString().c_str());
    return kExitDefects;
  }
  for (const auto& t : (*db)->Tables()) std::printf("%s\n", t.name.c_str());
  if (const std::string failure = StandardOutputFailure(); !failure.empty())
    return OutputNotWritten("mdbmaint tables", "the tables of " + args[0], failure);
  return kExitOk;
}

}  // namespace mdbmaint
