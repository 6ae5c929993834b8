// mdbmaint check [--threads N] FILE: walks the whole file and lists every
// defect, one per line on standard output; what could not be verified goes
// to standard error. --threads limits the threads that read rows (default:
// one per processor core).
#include <cstdio>
#include <cstdlib>

#include "jet/check.h"
#include "jet/database.h"
#include "tools/commands.h"

namespace mdbmaint {

int RunCheck(const std::vector<std::string>& all_args) {
  std::vector<std::string> args = all_args;
  jet::CheckOptions options;
  if (args.size() == 3 && args[0] == "--threads") {
    char* end = nullptr;
    const unsigned long n = std::strtoul(args[1].c_str(), &end, 10);
    if (end == args[1].c_str() || *end != '\0' || n < 1 || n > 64) {
      std::fputs("mdbmaint: --threads takes a number from 1 to 64\n", stderr);
      return kExitUnreadable;
    }
    options.threads = static_cast<unsigned>(n);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 1) {
    std::fputs("usage: mdbmaint check [--threads N] FILE\n", stderr);
    return kExitUnreadable;
  }
  auto db = jet::Database::Open(jet::Env::Default(), args[0]);
  if (!db.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", db.status().ToString().c_str());
    return kExitUnreadable;
  }
  auto report = jet::CheckDatabase(**db, options);
  if (!report.ok()) {
    std::fprintf(stderr, "mdbmaint: %s\n", report.status().ToString().c_str());
    return kExitUnreadable;
  }
  for (const auto& note : report->notes) std::fprintf(stderr, "note: %s\n", jet::FormatNote(note).c_str());
  for (const auto& d : report->defects) std::printf("%s\n", jet::FormatDefect(d).c_str());
  std::fprintf(stderr, "%s: %u tables, %llu rows, %zu defects\n", args[0].c_str(), report->tables,
               static_cast<unsigned long long>(report->rows), report->defects.size());
  return report->sound() ? kExitOk : kExitDefects;
}

}  // namespace mdbmaint
