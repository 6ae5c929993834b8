// mdbmaint tables FILE: one table name per line, in catalog order.
#include <cstdio>

#include "jet/database.h"
#include "tools/commands.h"

namespace mdbmaint {

int RunTables(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: mdbmaint tables FILE\n", stderr);
    return kExitUnreadable;
  }
  auto db = jet::Database::Open(jet::Env::Default(), args[0]);
  if (!db.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", db.status().ToString().c_str());
    return kExitUnreadable;
  }
  // A damaged catalog would list some tables and silently leave out others.
  const jet::Status catalog = (*db)->CatalogStatus();
  if (!catalog.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", catalog.ToString().c_str());
    return kExitDefects;
  }
  for (const auto& t : (*db)->Tables()) std::printf("%s\n", t.name.c_str());
  return kExitOk;
}

}  // namespace mdbmaint
