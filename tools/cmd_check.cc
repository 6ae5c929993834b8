// mdbmaint check FILE: walks the whole file and lists every defect, one per
// line on standard output; what could not be verified goes to standard error.
#include <cstdio>

#include "jet/check.h"
#include "jet/database.h"
#include "tools/commands.h"

namespace mdbmaint {

int RunCheck(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: mdbmaint check FILE\n", stderr);
    return kExitUnreadable;
  }
  auto db = jet::Database::Open(jet::Env::Default(), args[0]);
  if (!db.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", db.status().ToString().c_str());
    return kExitUnreadable;
  }
  auto report = jet::CheckDatabase(**db);
  if (!report.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", report.status().ToString().c_str());
    return kExitUnreadable;
  }
  for (const auto& note : report->notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  for (const auto& d : report->defects) std::printf("%s\n", jet::FormatDefect(d).c_str());
  std::fprintf(stderr, "%s: %u tables, %llu rows, %zu defects\n", args[0].c_str(), report->tables,
               static_cast<unsigned long long>(report->rows), report->defects.size());
  return report->sound() ? kExitOk : kExitDefects;
}

}  // namespace mdbmaint
